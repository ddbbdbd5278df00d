// SPDX-License-Identifier: MIT
#pragma once

// The pair the stored captures (tests/captures/) were made with: two
// sections, 7 data blocks, so that a capture stays small. Recording and
// replaying must use the same pair, in-process and in the kernel test.

#include "Fixtures.h"

inline UpdaterConfig CaptureConfig() {
    return SampleConfig({Section(0, 40, 0x8000, 2), Section(48, 64, 0x9000, 1)}, 112);
}

inline CBinBuffer CaptureImage(const UpdaterConfig &config) {
    CBinBuffer image = SampleImage(config);
    SetImageVersion(config, image, {0x01, 0x03, 0x01});
    return image;
}

// A stored capture's name and the faults updater-sim is given to record it.
struct CaptureScenario {
    const char *name;
    const char *faults; // updater-sim's --fault texts, ';' between them
};

inline std::vector<CaptureScenario> CaptureScenarios() {
    return {
        {"normal-download", ""},
        {"refused-block", "refuse,command=0xc2,address=0x8010"},
        {"garbled-reply-retried", "garbage,command=0xc2,address=0x8010,times=1"},
        // Twice after the host's time-out of 1000 ms.
        {"late-replies", "late,command=0xc2,address=0x8020,times=2,delay=1500"},
        {"device-gone", "vanish,command=0xc2,address=0x9010"},
    };
}
