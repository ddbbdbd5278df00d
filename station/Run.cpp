// SPDX-License-Identifier: MIT
#include "Run.h"

#include "Status.h"
#include "protocol/Results.h"

namespace station {

// Turns what the runs report into the text, counts and exit status shown to the user. A RunResult
// wraps the outcome and answers with a null string where a version was not learned, so callers can
// tell that apart and print "unknown". Counts gathers the endings through Add, and ExitStatus
// weighs them with the rest of the Tally.
DeviceView DeviceView::Of(const HidDeviceInfo &device) {
    return {QString::fromStdString(device.path), QString::fromStdString(device.serial),
            QString::fromStdString(device.port)};
}

const char *ResultWord(RunOutcome::Result result) {
    return results::Of(result).word;
}

QString RunResult::Version() const {
    return outcome.result == RunOutcome::Result::Completed ? QString::fromStdString(outcome.version)
                                                           : QString();
}

QString RunResult::VersionBefore() const {
    return outcome.handshaken ? QString::fromStdString(outcome.versionBefore) : QString();
}

QString CodeText(const RunResult &result) {
    return QString::fromStdString(results::Code(result.outcome));
}

// There is no default case: an ending added to the enum would be counted nowhere until it gets a
// case here.
void Counts::Add(RunOutcome::Result result) {
    switch (result) {
    case RunOutcome::Result::Completed:
        ++completed;
        break;
    case RunOutcome::Result::Skipped:
        ++skipped;
        break;
    case RunOutcome::Result::Stopped:
        ++interrupted;
        break;
    case RunOutcome::Result::Failed:
    case RunOutcome::Result::NoDevice:
    case RunOutcome::Result::CannotStart:
        ++failed;
        break;
    }
}

QString Counts::SummaryText() const {
    QString text = QString("Summary: %1 completed, %2 failed").arg(completed).arg(failed);
    if (skipped > 0)
        text += QString(", %1 skipped").arg(skipped);
    if (interrupted > 0)
        text += QString(", %1 interrupted").arg(interrupted);
    return text;
}

QString Counts::StationText(int running) const {
    return "Station: " + RunningText(running);
}

QString Counts::RunningText(int running) const {
    return QString("%1 completed, %2 failed, %3 skipped; %4 running")
        .arg(completed)
        .arg(failed)
        .arg(skipped)
        .arg(running);
}

QString Counts::StoppedText() const {
    return QString("Stopped: %1 completed, %2 failed, %3 skipped, %4 interrupted")
        .arg(completed)
        .arg(failed)
        .arg(skipped)
        .arg(interrupted);
}

int ExitStatus(const Tally &tally) {
    const Counts &counts = tally.counts;
    const bool failed = counts.failed > 0 || tally.filesFailed;
    // Checked before the interrupted runs: with 1 failed and 2 interrupted, a station returns
    // kStatusFailed and any other mode kStatusInterrupted.
    if (tally.station && failed)
        return kStatusFailed;
    if (counts.interrupted > 0)
        return kStatusInterrupted;
    // A stop before the first run needs its own test, as 0 < 0 is false. Failed runs do not count
    // as done: of 3 started, 1 completed, 1 skipped and 1 failed give 2 < 3, so interrupted wins
    // over failed.
    if (tally.stopped && !tally.station &&
        (tally.started == 0 || counts.completed + counts.skipped < tally.started))
        return kStatusInterrupted;
    return failed ? kStatusFailed : kStatusCompleted;
}

} // namespace station
