// SPDX-License-Identifier: MIT
#pragma once

#include "hid/HidBackend.h"

#include <string>
#include <utility>

// A device named by its node alone, for tests that open one directly.
inline HidDeviceInfo Node(std::string path) {
    HidDeviceInfo device;
    device.path = std::move(path);
    return device;
}
