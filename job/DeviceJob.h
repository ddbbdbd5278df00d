// SPDX-License-Identifier: MIT
#pragma once

#include "RunHistory.h"
#include "Worker.h"
#include "hid/HidBackend.h"
#include "pair/Pair.h"
#include "protocol/JobEvents.h"
#include "protocol/Session.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

class CHIDDevice;
class MainThreadQueue;

struct JobOptions {
    // Whether the handshake takes the device out of upgrade mode again.
    EndAfterHandshake end = EndAfterHandshake::Never;
    std::chrono::milliseconds settleTime{3000}; // between the end command and completion
    // Checked between exchanges: once set, the run ends there as Stopped.
    const std::atomic<bool> *stop = nullptr;
    FILE *diagnostics = stdout; // the channels' diagnostic lines; nullptr drops them
    // The run's row in the history, kept across the phases a face runs one
    // at a time; nullptr keeps none.
    RunTrace *trace = nullptr;
};

// One device's run, the same for every face: the handshake and the download
// on the device a face names, each phase on a channel of its own, events
// handed to the face's main thread through one queue. The face chooses the
// thread each phase runs on; events raised on the queue's own thread are
// handled at once. backend, pair, events and queue outlive the job's calls
// and the events they post.
class DeviceJob {
public:
    // device: as the enumeration that found it listed it, opened at its node
    // without looking at any other; with an empty path, the first device
    // with the pair's ids.
    DeviceJob(HidBackend &backend, const UpdatePair &pair, HidDeviceInfo device, JobOptions options,
              IJobEvents &events, MainThreadQueue &queue);

    // Opens channel on the job's device, and the run's row begins on the
    // device it opened. Without one, delivers the outcome NoDevice for phase,
    // then the lines that explain it; false.
    bool Open(CHIDDevice &channel, RunOutcome::Phase phase);
    // The handshake on an open channel; delivers its outcome.
    RunOutcome Handshake(CHIDDevice &channel);
    // The download on a channel of its own; delivers its outcome.
    RunOutcome Download();
    // The handshake, then the download when the device stays in upgrade mode
    // for one; delivers only the final outcome, after every other event, with
    // the version the handshake read.
    RunOutcome Run();
    // Runs body on worker, its thread made by start. When no thread can be
    // started, delivers Settled, the line "Can't start the download: ..."
    // and the outcome CannotStart for phase (at once on the queue's thread),
    // and returns false.
    bool Start(Worker &worker, const StartThread &start, std::function<void()> body,
               RunOutcome::Phase phase);

    const HidDeviceInfo &Device() const { return m_device; }

private:
    class Forward;

    HidBackend &m_backend;
    const UpdatePair &m_pair;
    HidDeviceInfo m_device;
    JobOptions m_options;
    IJobEvents &m_events;
    MainThreadQueue &m_queue;
};

extern const char kStoppedBeforeDownload[];
