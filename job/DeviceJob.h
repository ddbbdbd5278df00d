// SPDX-License-Identifier: MIT
#pragma once

#include "hid/Capture.h"
#include "hid/HidBackend.h"
#include "pair/Pair.h"
#include "protocol/Session.h"
#include "protocol/UpdateReport.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

class CHIDDevice;
class MainThreadQueue;

// What a job tells the face that runs it: on the face's main thread, in the
// order it happened.
class IJobEvents {
public:
    virtual ~IJobEvents() = default;
    virtual void Log(const std::string &line) = 0;
    // At every thousandth of the whole and every whole percent of the blocks.
    virtual void Progress(const DownloadProgress &progress) { (void)progress; }
    // The download begins (Run only: Download's caller knows).
    virtual void DownloadStarted() {}
    // The end command was accepted: the wait for the device's restart begins.
    virtual void Finishing() {}
    // Nothing more goes to the device; the final line and the outcome follow.
    virtual void Settled() {}
    virtual void Outcome(const RunOutcome &outcome) = 0;
};

struct JobOptions {
    // Whether the handshake takes the device out of upgrade mode again.
    EndAfterHandshake end = EndAfterHandshake::Never;
    std::chrono::milliseconds settleTime{3000}; // between the end command and completion
    // Checked between exchanges: once set, the run ends there as Stopped.
    const std::atomic<bool> *stop = nullptr;
    FILE *diagnostics = stdout; // the channels' diagnostic lines; nullptr drops them
    bool owedReplyWait = true;  // tests only: see DownloadOptions
    // Every channel of the job is captured into it (nullptr: none); it
    // outlives the job's calls.
    capture::Writer *capture = nullptr;
};

// One device's run, the same for every face: the handshake and the download
// on the device a face names, each phase on a channel of its own, events
// handed to the face's main thread through one queue. The face chooses the
// thread each phase runs on; events raised on the queue's own thread are
// handled at once. backend, pair, events and queue outlive the job's calls
// and the events they post.
class DeviceJob {
public:
    // devicePath: the node the device was listed at, opened without looking
    // at any other; empty: the first device with the pair's ids.
    DeviceJob(HidBackend &backend, const UpdatePair &pair, std::string devicePath,
              JobOptions options, IJobEvents &events, MainThreadQueue &queue);

    // Opens channel on the job's device. Without one, delivers the outcome
    // NoDevice for phase, then the lines that explain it; false.
    bool Open(CHIDDevice &channel, RunOutcome::Phase phase);
    // The handshake on an open channel; delivers its outcome.
    RunOutcome Handshake(CHIDDevice &channel);
    // The download on a channel of its own; delivers its outcome.
    RunOutcome Download();
    // The handshake, then the download when the device stays in upgrade mode
    // for one; delivers only the final outcome, after every other event, with
    // the version the handshake read.
    RunOutcome Run();

private:
    class Report;

    HidBackend &m_backend;
    const UpdatePair &m_pair;
    std::string m_path;
    JobOptions m_options;
    IJobEvents &m_events;
    MainThreadQueue &m_queue;
};

extern const char kStoppedBeforeDownload[];

// A capture's first line as a face knows it: program ("updater-cli 1.0"),
// the pair's version and files, the time now; the device's part is empty.
capture::Header CaptureHeader(const std::string &program, const UpdatePair &pair);
