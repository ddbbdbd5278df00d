// SPDX-License-Identifier: MIT
#pragma once

#include "KernelDevice.h"

#include <string>

namespace sim {

// A HID device this process serves through Linux's /dev/uhid, with the
// device's report descriptor: vendor page 0xFF00, one 32-byte input and one
// 32-byte output report, no report ids. Needs the uhid module, and root or
// write access to /dev/uhid.
class UhidDevice : public KernelDevice {
public:
    // The longest serial number the kernel keeps.
    static constexpr size_t kMaxSerial = 63;

    UhidDevice() = default;
    ~UhidDevice() override; // removes the device
    UhidDevice(const UhidDevice &) = delete;
    UhidDevice &operator=(const UhidDevice &) = delete;

    // Creates the device as a USB one; name is what the kernel logs, serial
    // what the host reads. Empty when done, else why not.
    std::string Create(const std::string &name, int vendorId, int productId,
                       const std::string &serial = std::string());
    void Unplug() override;

    int fd() const override { return m_fd; }
    // An output report comes with its report number first, as the host wrote
    // it. Requests the device does not serve are refused on the way.
    Event Read(std::vector<unsigned char> &report) override;
    // A USB device sees the 32 bytes only: hidapi's leading report number 0
    // must be there, and is not part of the frame.
    const unsigned char *Frame(const std::vector<unsigned char> &report) const override;
    bool Input(const unsigned char *data, size_t size) override;
    std::string Where() const override { return "through /dev/uhid"; }

private:
    int m_fd = -1;
    bool m_bCreated = false;
};

} // namespace sim
