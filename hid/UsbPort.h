// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// The USB port a device node hangs off, as the kernel names it ("1-2.3":
// bus, then the port at each hub); empty for a node with no USB device above
// it (uhid, Bluetooth), a path that is not a device node, or a build that
// cannot tell. It takes GlobalStateLock: the caller must not hold it.
std::string UsbPortOf(const std::string &devicePath);
