// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace sim {

// The device's HID report descriptor: vendor page 0xFF00, one 32-byte input
// and one 32-byte output report, no report ids.
inline constexpr unsigned char kReportDescriptor[] = {
    0x06, 0x00, 0xFF, // Usage Page (Vendor 0xFF00)
    0x09, 0x01,       // Usage (1)
    0xA1, 0x01,       // Collection (Application)
    0x09, 0x02,       //   Usage (2)
    0x15, 0x00,       //   Logical Minimum (0)
    0x26, 0xFF, 0x00, //   Logical Maximum (255)
    0x75, 0x08,       //   Report Size (8)
    0x95, 0x20,       //   Report Count (32)
    0x81, 0x02,       //   Input (Data, Variable, Absolute)
    0x09, 0x03,       //   Usage (3)
    0x91, 0x02,       //   Output (Data, Variable, Absolute)
    0xC0,             // End Collection
};

// A device this process serves through the kernel (uhid, or a USB gadget):
// what the serving loop needs of either.
class KernelDevice {
public:
    virtual ~KernelDevice() = default;

    // Readable (poll) when the kernel has an event for the device.
    virtual int fd() const = 0;
    enum class Event { Output, Other, Failed };
    // Takes the next event; an output report's bytes go into report, as they
    // reached the device.
    virtual Event Read(std::vector<unsigned char> &report) = 0;
    // The frame inside an output report, or null when the report is not one
    // a correct host sends: the host's fault.
    virtual const unsigned char *Frame(const std::vector<unsigned char> &report) const = 0;
    // Sends an input report.
    virtual bool Input(const unsigned char *data, size_t size) = 0;
    // The host sees the device unplugged.
    virtual void Unplug() = 0;
    // How the host reaches it, for a person: "through /dev/uhid".
    virtual std::string Where() const = 0;
};

} // namespace sim
