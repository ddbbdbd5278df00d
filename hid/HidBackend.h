// SPDX-License-Identifier: MIT
#pragma once

#include "WaitClock.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The seam under CHIDDevice: the few operations a platform or a simulation
// must offer. CHIDDevice keeps every rule (matching, index, diagnostics).

struct HidDeviceInfo {
    std::string path; // unique per device for the backend
    int vendorId = 0;
    int productId = 0;
    int usagePage = 0;
    int usage = 0;
    // The device's strings as UTF-8; empty when it has none.
    std::string serial;
    std::string manufacturer;
    std::string product;
    // The USB port the device is plugged into ("1-2.3"); empty when unknown.
    std::string port;
};

class HidConnection {
public:
    explicit HidConnection(HidDeviceInfo device) : m_device(std::move(device)) {}
    virtual ~HidConnection() = default;
    // The device this was opened for, as its enumeration listed it: who the
    // traffic is with stays with the handle, not with a list beside it.
    const HidDeviceInfo &Info() const { return m_device; }
    // Writes one unnumbered output report (the report's data, without a report
    // number) synchronously. Returns the length written, or -1.
    virtual int Write(const unsigned char *data, int length) = 0;
    // Takes the oldest input report received since the device was opened,
    // waiting up to timeoutMs (0: do not wait) on the backend's Clock(). Returns the
    // number of bytes stored (at most capacity; the rest of the report is
    // lost), 0 on time-out, -1 when the device is gone.
    virtual int Read(unsigned char *buffer, int capacity, int timeoutMs) = 0;
    // The opened device's own vendor and product id; false when they cannot
    // be read.
    virtual bool Ids(int &vendorId, int &productId) = 0;

private:
    HidDeviceInfo m_device;
};

// Told whenever a device may have appeared or gone; gone holds the paths of
// the devices removed since the last call (none for an arrival). A path can
// come back at once for another device: only this tells the two apart.
using DevicesChanged = std::function<void(const std::vector<std::string> &gone)>;

// Reports arrivals and removals for as long as it lives.
class HotPlugWatch {
public:
    virtual ~HotPlugWatch() = default;
};

class HidBackend {
public:
    virtual ~HidBackend() = default;
    // Devices present with the given ids (0 matches any), in the platform's order.
    virtual std::vector<HidDeviceInfo> Enumerate(int vendorId, int productId) = 0;
    // The device Enumerate listed, opened at its path without looking at any
    // other; the connection keeps device as its Info(). Null when it cannot
    // be: error holds the system's reason, or is empty when no device is there.
    virtual std::unique_ptr<HidConnection> Open(const HidDeviceInfo &device,
                                                std::string &error) = 0;
    // Calls changed, on any thread, whenever a device may have appeared or
    // gone, until the watch is destroyed (which waits for a call under way).
    // Null when this backend cannot tell: its user enumerates from time to time.
    virtual std::unique_ptr<HotPlugWatch> WatchDevices(DevicesChanged changed) {
        (void)changed;
        return nullptr;
    }
    // The clock that its connections' read time-outs run on.
    virtual WaitClock &Clock() { return WaitClock::Steady(); }
};
