// SPDX-License-Identifier: MIT
#pragma once

#include "hid/HidBackend.h"
#include "protocol/JobEvents.h"

#include <mutex>
#include <string>

// What a face knows of its runs before any starts: the same for each.
struct RunFacts {
    std::string program;      // "updater-cli", "Updater"
    std::string version;      // the program's
    std::string command;      // "update", "version", "window"
    std::string station;      // the service's instance; empty outside one
    std::string pairVersion;  // Updater.xml's version
    std::string imageVersion; // the version the image installs; empty: unknown
    std::string xmlSha256;    // of Updater.xml as loaded
    std::string binSha256;    // of Updater.bin as loaded
};

// One run as it begins.
struct RunBegin {
    RunFacts facts;
    HidDeviceInfo device;
    std::string recordFile;
    std::string captureFile;
};

// Where runs are kept: a row when a run begins, completed when it ends, so
// that one cut short stays begun. Called from the job's threads.
class IRunHistory {
public:
    virtual ~IRunHistory() = default;
    // The row's key; 0 when it could not be kept.
    virtual long long Begin(const RunBegin &run) = 0;
    virtual void End(long long key, const RunOutcome &outcome, long long blocks) = 0;
};

// A face's run as its history sees it, across the phases a face may run one
// at a time (the window's handshake, then its download): begun by the first,
// ended by the one that decides the outcome.
class RunTrace {
public:
    RunTrace(IRunHistory &history, RunBegin run) : m_history(history), m_run(std::move(run)) {}

    // A run begins on device; one still open (a handshake never followed by
    // its download) ends first with the handshake's outcome.
    void Begin(const HidDeviceInfo &device);
    // Begins unless a run is open.
    void Continue(const HidDeviceInfo &device);
    void Blocks(long long blocks);
    // A phase's outcome: a completed handshake leaves the run open for its
    // download; anything else ends it.
    void Phase(const RunOutcome &outcome);
    // The run's final outcome.
    void End(const RunOutcome &outcome);

private:
    void EndLocked(const RunOutcome &outcome);

    IRunHistory &m_history;
    RunBegin m_run;
    std::mutex m_mutex; // the phases of one run may come from different threads
    bool m_bOpen = false;
    long long m_key = 0;
    long long m_blocks = 0;
    RunOutcome m_handshake; // a completed handshake's, while the run is open
};
