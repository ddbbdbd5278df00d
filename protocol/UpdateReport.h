// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// How one device's run ended.
struct RunOutcome {
    enum class Phase { Handshake, Download };
    enum class Result { Completed, Failed, NoDevice, Stopped, Skipped };
    Phase phase = Phase::Handshake;
    Result result = Result::Failed;
    std::string message; // the final text: completion, the error, or the stop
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
};

// What a run reports, as it happens; each face maps it to what it shows.
// The window carries every call of its download worker out on the GUI
// thread, in the order made, without blocking the caller.
class IUpdateReport {
public:
    virtual ~IUpdateReport() = default;
    virtual void WriteLog(const char *text) = 0;
    virtual void Progress(const DownloadProgress &progress) = 0;
    // The end command was accepted: the wait for the device's restart begins.
    virtual void Finishing() {}
    // The outcome is decided: nothing more goes to the device. Its final line
    // and Finished follow.
    virtual void Settled() = 0;
    // The outcome. The lines that explain a missing device follow it.
    virtual void Finished(const RunOutcome &outcome) = 0;
};
