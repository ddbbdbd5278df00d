// SPDX-License-Identifier: MIT
#pragma once

#include "WaitClock.h"

#include <memory>
#include <string>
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
    virtual ~HidConnection() = default;
    // Writes one unnumbered output report (the report's data, without a report
    // number) synchronously. Returns the length written, or -1.
    virtual int Write(const unsigned char *data, int length) = 0;
    // Takes the oldest input report received since the device was opened,
    // waiting up to timeoutMs (0: do not wait) on the backend's Clock(). Returns the
    // number of bytes stored (at most capacity; the rest of the report is
    // lost), 0 on time-out, -1 when the device is gone.
    virtual int Read(unsigned char *buffer, int capacity, int timeoutMs) = 0;
};

class HidBackend {
public:
    virtual ~HidBackend() = default;
    // Devices present with the given ids (0 matches any), in the platform's order.
    virtual std::vector<HidDeviceInfo> Enumerate(int vendorId, int productId) = 0;
    // Null with the system's reason in error when the device cannot be opened.
    virtual std::unique_ptr<HidConnection> Open(const HidDeviceInfo &device,
                                                std::string &error) = 0;
    // The clock that its connections' read time-outs run on.
    virtual WaitClock &Clock() { return WaitClock::Steady(); }
};
