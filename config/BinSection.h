// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

// One section of the firmware image as Updater.xml describes it. Offsets are
// into the image file; mcuStartAddr is the device address of the first byte.
struct BinSection {
    int32_t binStartAddr = 0;
    int32_t size = 0;
    int32_t mcuStartAddr = 0;
    int32_t vidAddr = 0;
    int32_t pidAddr = 0;
    int32_t verAddr = 0;
    int32_t verLen = 0;
    int32_t checksumAddr = 0;
};
