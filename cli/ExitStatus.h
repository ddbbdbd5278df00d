// SPDX-License-Identifier: MIT
#pragma once

#include "station/Status.h"

#include <QString>

namespace cli {

// An exit status and what it means, in one line.
struct ExitStatusMeaning {
    int status;
    const char *meaning;
};

// Every status updater-cli exits with: --help says them from here, so the
// numbers it shows are the ones the program returns.
inline constexpr ExitStatusMeaning kExitStatuses[] = {
    {station::kStatusCompleted, "every chosen device completed or was skipped"},
    {station::kStatusFailed, "a device failed, or a record or capture could not be written"},
    {station::kStatusUsage, "usage error, several devices match and none was chosen, or --log-dir "
                            "or --capture cannot be written"},
    {station::kStatusPairRefused, "Updater.xml and Updater.bin were refused"},
    {station::kStatusNoDevice, "no matching device (within the time given to --wait)"},
    {station::kStatusInterrupted, "stopped by SIGINT or SIGTERM"},
};

// --help's "Exit status:" section, without a newline at its end: the numbers
// in a column of their own, each meaning wrapped beside its number so that no
// line is wider than width.
QString ExitStatusSection(int width);

} // namespace cli
