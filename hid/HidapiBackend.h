// SPDX-License-Identifier: MIT
#pragma once

#include "HidBackend.h"

#include <vector>

// An unnumbered report goes out with report number 0 as its first byte.
std::vector<unsigned char> NumberedOutputReport(const unsigned char *data, int length);

// The real backend on hidapi (hidraw on Linux; hidapi's own backends elsewhere).
class HidapiBackend : public HidBackend {
public:
    std::vector<HidDeviceInfo> Enumerate(int vendorId, int productId) override;
    std::unique_ptr<HidConnection> Open(const HidDeviceInfo &device, std::string &error) override;
    std::unique_ptr<HotPlugWatch> WatchDevices(DevicesChanged changed) override;
};
