// SPDX-License-Identifier: MIT
#pragma once

#include "DeviceModel.h"
#include "KernelDevice.h"
#include "Responder.h"
#include "UsbGadget.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace sim {

// Plugs a device for the host to find: a USB gadget, or else a uhid one
// (named after identity.product; it has no other strings nor endpoints).
// Null with the reason in error when it cannot be plugged.
std::unique_ptr<KernelDevice> PlugKernelDevice(bool gadget, const UsbGadget::Identity &identity,
                                               std::string &error);

// Serves the model on a kernel device until stopFd turns readable, the
// kernel fails the device, or the model vanishes (which unplugs the device).
// Returns one line per output report received: "<microseconds> <hex>" (on
// the monotonic clock, CLOCK_MONOTONIC), or
// "host-fault <hex>" for a report a correct host would not send.
std::vector<std::string> Serve(KernelDevice &device, DeviceModel &model, int stopFd,
                               std::chrono::microseconds latency);

// As above, each frame answered by respond. A kernel device cannot fail the
// host's write, and one that vanishes still sends what was due by then.
std::vector<std::string> Serve(KernelDevice &device, Responder &respond, int stopFd);
// A model served on a kernel device from a thread of its own: many devices
// in one process, for the kernel test and benchmark.
class ServedDevice {
public:
    // Plugs the device and serves model on it; error() says why it could not.
    ServedDevice(bool gadget, const UsbGadget::Identity &identity, DeviceModel model,
                 std::chrono::microseconds latency = {});
    ~ServedDevice();
    ServedDevice(const ServedDevice &) = delete;
    ServedDevice &operator=(const ServedDevice &) = delete;

    const std::string &error() const { return m_error; }
    // Unplugs the device and returns what Serve recorded; the model is then
    // the device's last state.
    const std::vector<std::string> &Stop();
    const DeviceModel &model() const { return m_model; }

private:
    std::string m_error;
    std::unique_ptr<KernelDevice> m_device;
    DeviceModel m_model;
    int m_stop[2] = {-1, -1};
    std::thread m_thread;
    std::vector<std::string> m_record;
};

} // namespace sim
