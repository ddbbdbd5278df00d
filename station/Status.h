// SPDX-License-Identifier: MIT
#pragma once

namespace station {

// Exit statuses of a station's runs and of updater-cli; each means one thing.
enum Status {
    kStatusCompleted = 0,   // every chosen device completed
    kStatusFailed = 1,      // a device failed
    kStatusUsage = 2,       // usage error, or several devices and no choice
    kStatusPairRefused = 3, // Updater.xml and Updater.bin refused
    kStatusNoDevice = 4,    // no matching device (in time)
    kStatusInterrupted = 130,
};

} // namespace station
