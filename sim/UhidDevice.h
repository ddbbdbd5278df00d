// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace sim {

// A HID device this process serves through Linux's /dev/uhid, with the
// device's report descriptor: vendor page 0xFF00, one 32-byte input and one
// 32-byte output report, no report ids. Needs the uhid module, and root or
// write access to /dev/uhid.
class UhidDevice {
public:
    // The longest serial number the kernel keeps.
    static constexpr size_t kMaxSerial = 63;

    UhidDevice() = default;
    ~UhidDevice(); // removes the device
    UhidDevice(const UhidDevice &) = delete;
    UhidDevice &operator=(const UhidDevice &) = delete;

    // Creates the device as a USB one; name is what the kernel logs, serial
    // what the host reads. Empty when done, else why not.
    std::string Create(const std::string &name, int vendorId, int productId,
                       const std::string &serial = std::string());
    // The host sees the device unplugged.
    void Destroy();

    // Readable (poll) when the kernel has an event for the device.
    int fd() const { return m_fd; }
    enum class Event { Output, Other, Failed };
    // Takes the next event; an output report's bytes go into report (the
    // report number first, as the host wrote them). Requests the device does
    // not serve are refused on the way.
    Event Read(std::vector<unsigned char> &report);
    // Sends an input report.
    bool Input(const unsigned char *data, size_t size);

private:
    int m_fd = -1;
    bool m_bCreated = false;
};

} // namespace sim
