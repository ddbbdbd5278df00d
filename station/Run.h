// SPDX-License-Identifier: MIT
#pragma once

#include "hid/HidBackend.h"
#include "protocol/JobEvents.h"

#include <QString>

#include <vector>

namespace station {

// A device as the faces name it.
struct DeviceView {
    QString path;
    QString serial;
    QString port; // the USB port path; empty when unknown

    static DeviceView Of(const HidDeviceInfo &device);
};

// Where a run stands while it runs.
enum class Stage { Handshake, Download, Finishing };

// Where a download stands, with its speed.
struct Figures : DownloadProgress {
    double bytesPerSecond = 0; // 0: not known yet
    double secondsLeft = -1;   // < 0: not known yet
};

// How one device's run ended.
struct RunResult {
    RunOutcome outcome;
    // The version the pair installs ("01.03.01"); null when it is unknown.
    QString imageVersion;
    bool showImageVersion = false; // text: named after the message (version)
    double seconds = 0;

    RunOutcome::Result Ending() const { return outcome.result; }
    QString Message() const { return QString::fromStdString(outcome.message.English()); }
    // Completed: the device's version; null otherwise.
    QString Version() const;
    // What the handshake read; null when it did not.
    QString VersionBefore() const;
    // The final message's own number ("...(1087)"); 0 when it has none.
    int Code() const { return outcome.result == RunOutcome::Result::Failed ? outcome.code : 0; }
};

// "completed", "skipped", "failed" or "interrupted" (stopped).
const char *ResultWord(RunOutcome::Result result);
// The final message's number, or the name of an ending whose message has
// none: completed, skipped, interrupted, no-device, cannot-start.
QString CodeText(const RunResult &result);

// The running count of the results.
struct Counts {
    int completed = 0;
    int failed = 0;
    int skipped = 0;
    int interrupted = 0;
    void Add(RunOutcome::Result result);

    // "Summary: 3 completed, 1 failed", the skipped and interrupted when there are any.
    QString SummaryText() const;
    // A station's running count: "Station: 3 completed, 1 failed, 0 skipped; 2 running".
    QString StationText(int running) const;
    // The same without "Station: ".
    QString RunningText(int running) const;
    // A station's last status: "Stopped: 3 completed, 1 failed, 0 skipped, 1 interrupted"
    QString StoppedText() const;
};

// One device's run as the station keeps it and every face reads it.
struct Run {
    int number = 0; // in the station, from 1
    HidDeviceInfo info;
    DeviceView device;
    Stage stage = Stage::Handshake;
    Figures figures; // Download
    // Had a thread of its own: one that could not start never ran.
    bool began = false;
    bool ended = false;
    RunResult result; // once ended
};

// The station as a whole: what decides its exit status, and its runs.
struct Tally {
    Counts counts;
    int started = 0;                  // runs started
    bool stopped = false;             // Ctrl-C or SIGTERM stopped it
    bool station = false;             // station mode: runs until stopped
    bool filesFailed = false;         // a record or capture could not be kept
    std::vector<const Run *> running; // in start order
};

// Interrupted when a run was stopped, or when a stop came before every chosen
// device was done (never for a station); else failed when a run failed or its
// files could not be kept; else completed. A station is only ever ended by a
// stop, so there a failure comes before what the stop interrupted.
int ExitStatus(const Tally &tally);

} // namespace station
