// SPDX-License-Identifier: MIT
#include "DeviceJob.h"

#include "MainThreadQueue.h"
#include "hid/HIDDevice.h"

#include <system_error>

using Result = RunOutcome::Result;
using Phase = RunOutcome::Phase;

// Runs the handshake and download for one device and reports them twice: to the run's trace, when
// there is one, and to the face through the main-thread queue. A face either calls the phases one
// at a time, where each outcome is delivered as it comes, or runs both in one call, where phase
// outcomes are held back and one final outcome is delivered. The nested event forwarder makes that
// choice by a flag, and it records an outcome in the trace before posting it.
const char kStoppedBeforeDownload[] = "Stopped before the download; the device was not written";

// The run's events, handed on to the face's queue. Runs on the job's thread.
class DeviceJob::Forward : public IJobEvents {
public:
    // outcomes: each phase's outcome as it comes; otherwise the caller
    // delivers the final one.
    Forward(DeviceJob &job, bool outcomes)
        : m_events(job.m_events), m_queue(job.m_queue), m_pTrace(job.m_options.trace),
          m_bOutcomes(outcomes) {}

    // The posted call captures the face's events rather than this: the forwarder is a local of the
    // phase and may be gone when the call runs. The line is copied for the same reason.
    void Log(const Message &line) override {
        IJobEvents &events = m_events;
        m_queue.Post([&events, line] { events.Log(line); });
    }
    void Progress(const DownloadProgress &progress) override {
        // Recorded before the filter below, so the trace gets the block count even from reports
        // the face never sees.
        if (m_pTrace)
            m_pTrace->Blocks(progress.blocks);
        const long long thousandths = static_cast<long long>(progress.thousandths);
        const int percent = progress.Percent();
        // Drops reports that would show the same figures, sparing the queue; the -1 starting
        // values let the first one through.
        if (thousandths == m_lastThousandths && percent == m_lastPercent)
            return;
        m_lastThousandths = thousandths;
        m_lastPercent = percent;
        IJobEvents &events = m_events;
        m_queue.Post([&events, progress] { events.Progress(progress); });
    }
    void DownloadStarted() override {
        IJobEvents &events = m_events;
        m_queue.Post([&events] { events.DownloadStarted(); });
    }
    void Finishing() override {
        IJobEvents &events = m_events;
        m_queue.Post([&events] { events.Finishing(); });
    }
    void Settled() override {
        IJobEvents &events = m_events;
        m_queue.Post([&events] { events.Settled(); });
    }
    void Outcome(const RunOutcome &outcome) override {
        if (!m_bOutcomes)
            return;
        // Kept before the face hears: what it shows is on disk by then.
        if (m_pTrace)
            m_pTrace->Phase(outcome);
        Post(outcome);
    }
    // A whole run's final outcome.
    void Deliver(const RunOutcome &outcome) {
        if (m_pTrace)
            m_pTrace->End(outcome);
        Post(outcome);
    }

private:
    void Post(const RunOutcome &outcome) {
        IJobEvents &events = m_events;
        m_queue.Post([&events, outcome] { events.Outcome(outcome); });
    }

    IJobEvents &m_events;
    MainThreadQueue &m_queue;
    RunTrace *const m_pTrace;
    const bool m_bOutcomes;
    long long m_lastThousandths = -1;
    int m_lastPercent = -1;
};

DeviceJob::DeviceJob(HidBackend &backend, const UpdatePair &pair, HidDeviceInfo device,
                     JobOptions options, IJobEvents &events, MainThreadQueue &queue)
    : m_backend(backend), m_pair(pair), m_device(std::move(device)), m_options(options),
      m_events(events), m_queue(queue) {}

bool DeviceJob::Open(CHIDDevice &channel, Phase phase) {
    const bool opened = OpenChannel(channel, m_pair.config, m_device);
    // Opened by ids, only the channel knows which device the run is on.
    if (m_options.trace)
        m_options.trace->Begin(opened ? *channel.info(0) : m_device);
    if (opened)
        return true;
    Forward events(*this, true);
    ReportNoDevice(channel, m_pair.config, phase, events);
    return false;
}

RunOutcome DeviceJob::Handshake(CHIDDevice &channel) {
    // Keeps the row that Open began, and begins one only if none is open.
    if (m_options.trace)
        m_options.trace->Continue(m_device);
    Forward events(*this, true);
    return ::Handshake(channel, m_pair, events);
}

namespace {

DownloadOptions DownloadOptionsOf(const JobOptions &options) {
    DownloadOptions download;
    download.settleTime = options.settleTime;
    download.stop = options.stop;
    return download;
}

} // namespace

RunOutcome DeviceJob::Download() {
    // After a separate handshake this continues the same row, so both phases end up in one run.
    if (m_options.trace)
        m_options.trace->Continue(m_device);
    Forward events(*this, true);
    CHIDDevice channel(m_backend, m_options.diagnostics);
    return RunDownload(channel, m_pair, m_device, DownloadOptionsOf(m_options), events);
}

RunOutcome DeviceJob::Run() {
    if (m_options.trace)
        m_options.trace->Begin(m_device);
    // With false, the outcomes the two phases raise are dropped; Deliver sends the final one at
    // the end.
    Forward events(*this, false);
    CHIDDevice channel(m_backend, m_options.diagnostics);
    RunOutcome outcome = RunHandshake(channel, m_pair, m_device, events, m_options.end);
    // A skipped handshake counts as done too, but only a completed one goes on to the download.
    const bool handshaken =
        outcome.result == Result::Completed || outcome.result == Result::Skipped;
    // Saved now, because the download's outcome replaces this one, and the stop branch clears its
    // version.
    const std::string before = outcome.version;
    // With Always, the handshake has taken the device out of upgrade mode, so its outcome is
    // already the final one.
    if (outcome.result == Result::Completed && m_options.end != EndAfterHandshake::Always) {
        // Catches a stop requested between the phases, before a download is announced.
        if (m_options.stop != nullptr && m_options.stop->load()) {
            outcome.phase = Phase::Download;
            outcome.result = Result::Stopped;
            outcome.message = Message(kStoppedBeforeDownload);
            outcome.version.clear();
        } else {
            events.DownloadStarted();
            outcome = RunDownload(channel, m_pair, m_device, DownloadOptionsOf(m_options), events);
        }
    }
    outcome.handshaken = handshaken;
    if (handshaken)
        outcome.versionBefore = before;
    events.Deliver(outcome);
    return outcome;
}

bool DeviceJob::Start(Worker &worker, const StartThread &start, std::function<void()> body,
                      Phase phase) {
    try {
        worker.Start(start, std::move(body));
        return true;
    } catch (const std::system_error &e) {
        // Only a thread that could not be started is turned into an outcome; the body never ran,
        // so the phase's outcome must be made here.
        RunOutcome outcome;
        outcome.phase = phase;
        outcome.result = Result::CannotStart;
        //: %1: the system's reason.
        outcome.message =
            Message::Marked(QT_TRANSLATE_NOOP("Core", "Can't start the download: %1"), {e.what()});
        if (m_options.trace)
            m_options.trace->Phase(outcome);
        IJobEvents &events = m_events;
        // One posted call for all three, so no other queued call can come between them.
        m_queue.Post([&events, outcome] {
            events.Settled();
            events.Log(outcome.message);
            events.Outcome(outcome);
        });
        return false;
    }
}
