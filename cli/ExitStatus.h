// SPDX-License-Identifier: MIT
#pragma once

#include "Output.h"

namespace cli {

// What decides the exit status of a command that ran devices.
struct RunTally {
    Counts counts;
    int started = 0;          // runs started
    bool stopped = false;     // Ctrl-C or SIGTERM stopped the command
    bool station = false;     // station mode: runs until stopped
    bool filesFailed = false; // a record or capture could not be kept
};

// Interrupted when a run was stopped, or when a stop came before every chosen
// device was done (never for a station); else failed when a run failed or its
// files could not be kept; else completed. A station is only ever ended by a
// stop, so there a failure comes before what the stop interrupted.
int ExitStatus(const RunTally &tally);

} // namespace cli
