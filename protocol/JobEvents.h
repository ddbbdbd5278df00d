// SPDX-License-Identifier: MIT
#pragma once

#include "text/Message.h"

#include <string>

// How one device's run ended.
struct RunOutcome {
    enum class Phase { Handshake, Download };
    enum class Result { Completed, Failed, NoDevice, Stopped, Skipped, CannotStart };
    Phase phase = Phase::Handshake;
    Result result = Result::Failed;
    Message message;     // the final text: completion, the error, or the stop
    std::string version; // Completed, Skipped: the version the device reported
    // Failed: the number the final message carries ("...(1087)"); 0 for the
    // outcomes whose message has none.
    int code = 0;
    // A whole run's: whether the handshake read the device's version, and
    // that version.
    bool handshaken = false;
    std::string versionBefore;
};

// Where a download stands after an accepted data block.
struct DownloadProgress {
    long long blocks = 0;      // data blocks accepted
    long long totalBlocks = 0; // in the whole image
    double thousandths = 0;    // of the whole, each section an equal share
    // Whole percent of the blocks; 100 when there are none.
    int Percent() const { return totalBlocks > 0 ? int(blocks * 100LL / totalBlocks) : 100; }
};

// What one device's run tells the face that runs it, as it happens. Through
// a DeviceJob: on the face's main thread, in the order it happened.
class IJobEvents {
public:
    virtual ~IJobEvents() = default;
    virtual void Log(const Message &line) = 0;
    // After every accepted data block; a job hands on only those that move
    // the thousandths or the percent.
    virtual void Progress(const DownloadProgress &progress) { (void)progress; }
    // The download begins (a whole run only: a face that starts the download
    // itself knows).
    virtual void DownloadStarted() {}
    // The end command was accepted: the wait for the device's restart begins.
    virtual void Finishing() {}
    // The outcome is decided: nothing more goes to the device. The final line
    // and the outcome follow.
    virtual void Settled() {}
    // A phase's outcome; the lines that explain a missing device follow it.
    // A whole run delivers only its final outcome, after every other event.
    virtual void Outcome(const RunOutcome &outcome) = 0;
};
