// SPDX-License-Identifier: MIT
#include "UsbPort.h"

// No way to ask where a device is plugged in here: every port is unknown,
// which the output already shows as no port.
std::string UsbPortOf(const std::string &) {
    return std::string();
}
