// SPDX-License-Identifier: MIT
#include "DeviceJob.h"

#include "MainThreadQueue.h"
#include "hid/HIDDevice.h"
#include "pair/Version.h"

#include <QDateTime>

using Result = RunOutcome::Result;
using Phase = RunOutcome::Phase;

const char kStoppedBeforeDownload[] = "Stopped before the download; the device was not written";

// The core's reports, posted to the face as events. Runs on the job's thread.
class DeviceJob::Report : public IUpdateReport {
public:
    // deliverOutcomes: each phase's outcome as it is reported; otherwise the
    // caller delivers the final one.
    Report(DeviceJob &job, bool deliverOutcomes)
        : m_events(job.m_events), m_queue(job.m_queue), m_bDeliver(deliverOutcomes) {}

    void WriteLog(const char *text) override {
        IJobEvents &events = m_events;
        m_queue.Post([&events, line = std::string(text)] { events.Log(line); });
    }
    void Progress(const DownloadProgress &progress) override {
        const long long thousandths = static_cast<long long>(progress.thousandths);
        const long long percent =
            progress.totalBlocks > 0 ? progress.blocks * 100 / progress.totalBlocks : 100;
        if (thousandths == m_lastThousandths && percent == m_lastPercent)
            return;
        m_lastThousandths = thousandths;
        m_lastPercent = percent;
        IJobEvents &events = m_events;
        m_queue.Post([&events, progress] { events.Progress(progress); });
    }
    void Finishing() override {
        IJobEvents &events = m_events;
        m_queue.Post([&events] { events.Finishing(); });
    }
    void Settled() override {
        IJobEvents &events = m_events;
        m_queue.Post([&events] { events.Settled(); });
    }
    void Finished(const RunOutcome &outcome) override {
        if (m_bDeliver)
            Deliver(outcome);
    }
    void Deliver(const RunOutcome &outcome) {
        IJobEvents &events = m_events;
        m_queue.Post([&events, outcome] { events.Outcome(outcome); });
    }

private:
    IJobEvents &m_events;
    MainThreadQueue &m_queue;
    const bool m_bDeliver;
    long long m_lastThousandths = -1;
    long long m_lastPercent = -1;
};

DeviceJob::DeviceJob(HidBackend &backend, const UpdatePair &pair, std::string devicePath,
                     JobOptions options, IJobEvents &events, MainThreadQueue &queue)
    : m_backend(backend), m_pair(pair), m_path(std::move(devicePath)), m_options(options),
      m_events(events), m_queue(queue) {}

bool DeviceJob::Open(CHIDDevice &channel, Phase phase) {
    Report report(*this, true);
    channel.SetCapture(m_options.capture);
    return OpenDevice(channel, m_pair.config, m_path, phase, report);
}

RunOutcome DeviceJob::Handshake(CHIDDevice &channel) {
    Report report(*this, true);
    return ::Handshake(channel, m_pair, report);
}

namespace {

DownloadOptions DownloadOptionsOf(const JobOptions &options) {
    DownloadOptions download;
    download.settleTime = options.settleTime;
    download.stop = options.stop;
    download.owedReplyWait = options.owedReplyWait;
    return download;
}

} // namespace

RunOutcome DeviceJob::Download() {
    Report report(*this, true);
    CHIDDevice channel(m_backend, m_options.diagnostics);
    channel.SetCapture(m_options.capture);
    return RunDownload(channel, m_pair, m_path, DownloadOptionsOf(m_options), report);
}

RunOutcome DeviceJob::Run() {
    Report report(*this, false);
    CHIDDevice channel(m_backend, m_options.diagnostics);
    channel.SetCapture(m_options.capture);
    RunOutcome outcome = RunHandshake(channel, m_pair, m_path, report, m_options.end);
    const bool handshaken =
        outcome.result == Result::Completed || outcome.result == Result::Skipped;
    const std::string before = outcome.version;
    if (outcome.result == Result::Completed && m_options.end != EndAfterHandshake::Always) {
        if (m_options.stop != nullptr && m_options.stop->load()) {
            outcome.phase = Phase::Download;
            outcome.result = Result::Stopped;
            outcome.message = kStoppedBeforeDownload;
            outcome.version.clear();
        } else {
            IJobEvents &events = m_events;
            m_queue.Post([&events] { events.DownloadStarted(); });
            outcome = RunDownload(channel, m_pair, m_path, DownloadOptionsOf(m_options), report);
        }
    }
    outcome.handshaken = handshaken;
    if (handshaken)
        outcome.versionBefore = before;
    report.Deliver(outcome);
    return outcome;
}

capture::Header CaptureHeader(const std::string &program, const UpdatePair &pair) {
    capture::Header header;
    header.program = program;
    header.pairVersion = version::Label(version::OfImage(pair.image, pair.config.m_vecSections));
    const std::string folder = pair.resources.empty() ? "" : pair.resources + "/";
    header.config = folder + "Updater.xml";
    header.image = folder + "Updater.bin";
    header.time = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
    return header;
}
