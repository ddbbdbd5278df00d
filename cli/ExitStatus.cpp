// SPDX-License-Identifier: MIT
#include "ExitStatus.h"

#include "Options.h"

namespace cli {

int ExitStatus(const RunTally &tally) {
    const Counts &counts = tally.counts;
    const bool failed = counts.failed > 0 || tally.filesFailed;
    if (tally.station && failed)
        return kStatusFailed;
    if (counts.interrupted > 0)
        return kStatusInterrupted;
    if (tally.stopped && !tally.station &&
        (tally.started == 0 || counts.completed + counts.skipped < tally.started))
        return kStatusInterrupted;
    return failed ? kStatusFailed : kStatusCompleted;
}

} // namespace cli
