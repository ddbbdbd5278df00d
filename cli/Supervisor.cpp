// SPDX-License-Identifier: MIT
#include "Supervisor.h"

#include "Record.h"
#include "ServiceNotify.h"
#include "job/DeviceJob.h"
#include "text/StrFmt.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <csignal>
#include <system_error>
#include <thread>

namespace cli {

namespace {

constexpr qint64 kConfirmMs = 5000; // a second Ctrl-C within this stops
constexpr int kTickMs = 50;
constexpr int kTicksPerRedraw = 4;

Ending EndingOf(RunOutcome::Result result) {
    switch (result) {
    case RunOutcome::Result::Completed:
        return Ending::Completed;
    case RunOutcome::Result::Stopped:
        return Ending::Interrupted;
    case RunOutcome::Result::Skipped:
        return Ending::Skipped;
    case RunOutcome::Result::NoDevice:
        return Ending::NoDevice;
    case RunOutcome::Result::Failed:
        break;
    }
    return Ending::Failed;
}

} // namespace

struct Supervisor::DeviceRun {
    HidDeviceInfo info;
    DeviceView view;
    LiveRun::Stage stage = LiveRun::Stage::Handshake;
    long long blocks = 0; // accepted data blocks
    int percent = -1;
    std::atomic<bool> stop{false};
    std::unique_ptr<Events> events;
    std::thread thread;
    QElapsedTimer clock;
    qint64 downloadStartMs = -1;
    std::unique_ptr<Record> record;           // with --log-dir
    std::unique_ptr<capture::Writer> capture; // with --capture
};

// A run's events, as they reach the main thread.
class Supervisor::Events : public IJobEvents {
public:
    Events(Supervisor &supervisor, DeviceRun &run) : m_sup(supervisor), m_run(run) {}
    void Log(const std::string &text) override {
        const QString line = QString::fromStdString(text);
        m_sup.m_command.output.Log(m_run.view, line);
        if (m_run.record && !line.isEmpty())
            m_run.record->Line(line);
    }
    void DownloadStarted() override {
        m_run.stage = LiveRun::Stage::Download;
        m_run.downloadStartMs = m_run.clock.elapsed();
        m_sup.m_command.output.Phase(m_run.view, "download");
    }
    void Finishing() override {
        m_run.stage = LiveRun::Stage::Finishing;
        m_sup.m_command.output.Phase(m_run.view, "finishing");
        m_sup.Redraw();
    }
    void Progress(const DownloadProgress &progress) override {
        m_run.blocks = progress.blocks;
        const int percent =
            progress.totalBlocks > 0 ? int(progress.blocks * 100 / progress.totalBlocks) : 100;
        if (percent == m_run.percent)
            return;
        m_run.percent = percent;
        m_sup.m_command.output.Progress(m_run.view, m_sup.FiguresOf(m_run));
        m_sup.Redraw(); // at least once a percent, whatever the timer does
    }
    void Outcome(const RunOutcome &outcome) override {
        RunResult result;
        result.ending = EndingOf(outcome.result);
        result.code = outcome.result == RunOutcome::Result::Failed ? outcome.code : 0;
        if (outcome.result == RunOutcome::Result::Completed)
            result.version = QString::fromStdString(outcome.version);
        result.message = QString::fromStdString(outcome.message);
        if (outcome.handshaken)
            result.versionBefore = QString::fromStdString(outcome.versionBefore);
        const Command &command = m_sup.m_command;
        if (command.installs.known)
            result.imageVersion = QString::fromStdString(command.installs.text);
        result.showImageVersion = m_sup.m_end == EndAfterHandshake::Always &&
                                  outcome.result == RunOutcome::Result::Completed;
        m_sup.OnFinished(m_run, result);
    }

private:
    Supervisor &m_sup;
    DeviceRun &m_run;
};

Supervisor::Supervisor(Command &command, EndAfterHandshake end)
    : m_command(command), m_end(end), m_iTotalBlocks(TotalBlocks(command.pair.config)) {
    m_tick.setInterval(kTickMs);
    connect(&m_tick, &QTimer::timeout, this, [this] { Tick(); });
}

Supervisor::~Supervisor() {
    // Only after an error that ended the command early: stop and wait.
    for (const auto &run : m_runs) {
        run->stop = true;
        if (run->thread.joinable())
            run->thread.join();
    }
}

void Supervisor::Start(const HidDeviceInfo &info) {
    const Options &options = m_command.options;
    auto run = std::make_unique<DeviceRun>();
    DeviceRun &r = *run;
    r.info = info;
    r.view = {QString::fromStdString(info.path), QString::fromStdString(info.serial),
              QString::fromStdString(info.port)};
    r.clock.start();
    r.events = std::make_unique<Events>(*this, r);
    ++m_iStarted;
    const QDateTime start = QDateTime::currentDateTimeUtc();
    if (!options.logDir.isEmpty()) {
        r.record = std::make_unique<Record>();
        const QString name = RecordName(start, m_iStarted, r.view.serial, r.view.port, r.view.path);
        // One that cannot be made is said when the run ends.
        if (r.record->Open(QDir(options.logDir).filePath(name)))
            r.record->Head(m_end == EndAfterHandshake::Always ? "version" : "update",
                           QString::fromStdString(m_command.pair.resources),
                           QString::fromStdString(version::Label(m_command.installs)), r.view);
    }
    if (!options.captureDir.isEmpty()) {
        capture::Header header = CaptureHeader("updater-cli " UPDATER_VERSION, m_command.pair);
        header.serial = info.serial;
        header.port = info.port;
        r.capture = std::make_unique<capture::Writer>(header);
        const QString name = RecordName(start, m_iStarted, r.view.serial, r.view.port, r.view.path,
                                        ".capture.jsonl");
        // One that cannot be made is said when the run ends.
        r.capture->Open(QFile::encodeName(QDir(options.captureDir).filePath(name)).toStdString());
    }
    m_command.output.Phase(r.view, "handshake");
    JobOptions job;
    job.capture = r.capture.get();
    job.end = m_end;
    job.settleTime = m_command.env.settleTime;
    job.stop = &r.stop;
    job.diagnostics = m_command.Diagnostics();
    try {
        r.thread = std::thread([this, &r, job] {
            DeviceJob(*m_command.env.backend, m_command.pair, r.info.path, job, *r.events, m_queue)
                .Run();
        });
    } catch (const std::system_error &e) {
        const QString text =
            QString::fromStdString(StrFmt::Format("Can't start the download: %s", e.what()));
        m_command.output.Log(r.view, text);
        if (r.record)
            r.record->Line(text);
        RunResult result;
        result.ending = Ending::CannotStart;
        result.message = text;
        // Said at once; the command goes on with the other devices.
        Close(r, result);
        m_command.output.Result(r.view, result);
        if (runEnded)
            runEnded(info.path, false);
        TellService();
        return;
    }
    m_runs.push_back(std::move(run));
    TellService();
}

void Supervisor::Ready() {
    NotifyService("READY=1\nSTATUS=" + Output::RunningText(m_counts, int(m_runs.size())));
}

void Supervisor::TellService() {
    if (m_command.options.station)
        NotifyService("STATUS=" + Output::RunningText(m_counts, int(m_runs.size())));
}

Figures Supervisor::FiguresOf(const DeviceRun &run) const {
    Figures f;
    f.blocks = run.blocks;
    f.totalBlocks = m_iTotalBlocks;
    const qint64 ms = run.downloadStartMs >= 0 ? run.clock.elapsed() - run.downloadStartMs : 0;
    if (ms > 0 && run.blocks > 0) {
        f.bytesPerSecond = run.blocks * 16.0 * 1000 / double(ms);
        f.secondsLeft = (m_iTotalBlocks - run.blocks) * 16.0 / f.bytesPerSecond;
    }
    return f;
}

void Supervisor::Close(DeviceRun &run, const RunResult &result) {
    m_counts.Add(result.ending);
    if (run.record && !run.record->End(result)) {
        // The device's run is told as it went; the missing proof fails the command.
        m_bRecordFailed = true;
        m_command.output.Warning("Can't keep the record: " + run.record->Error(), {run.view.path});
    }
    if (run.capture && !run.capture->Close()) {
        m_bRecordFailed = true;
        m_command.output.Warning("Can't keep the capture: " +
                                     QString::fromStdString(run.capture->Error()),
                                 {run.view.path});
    }
}

void Supervisor::OnFinished(DeviceRun &run, RunResult result) {
    if (run.thread.joinable())
        run.thread.join();
    result.seconds = run.clock.elapsed() / 1000.0;
    Close(run, result);
    // Kept until the end: the call under way belongs to it.
    std::unique_ptr<DeviceRun> ended;
    for (auto it = m_runs.begin(); it != m_runs.end(); ++it)
        if (it->get() == &run) {
            ended = std::move(*it);
            m_runs.erase(it);
            break;
        }
    Redraw(); // its live line goes before its result line comes
    m_command.output.Result(run.view, result);
    if (m_command.options.station && !m_command.options.json && !m_command.output.Live())
        m_command.output.Notice(Output::StationText(m_counts, int(m_runs.size())));
    TellService();
    if (runEnded)
        runEnded(run.info.path,
                 result.ending == Ending::Completed || result.ending == Ending::Skipped);
    CheckDone();
}

void Supervisor::Redraw() {
    if (!m_command.output.Live())
        return;
    std::vector<LiveRun> live;
    for (const auto &run : m_runs)
        live.push_back({run->view, run->stage, FiguresOf(*run)});
    m_command.output.ShowRunning(live, m_command.options.station && !m_bDone
                                           ? Output::StationText(m_counts, int(m_runs.size()))
                                           : QString());
}

void Supervisor::Tick() {
    Interrupts *interrupts = m_command.env.interrupts;
    for (int signal; (signal = interrupts ? interrupts->Take() : 0) != 0;)
        OnInterrupt(signal);
    if (++m_iTicks % kTicksPerRedraw == 0)
        Redraw();
}

void Supervisor::OnInterrupt(int signal) {
    if (m_bStopping || m_bDone)
        return;
    QStringList downloading;
    for (const auto &run : m_runs)
        if (run->stage != LiveRun::Stage::Handshake)
            downloading << run->view.path;
    const bool confirmed = m_warnedAt.isValid() && m_warnedAt.elapsed() <= kConfirmMs;
    if (signal == SIGINT && !downloading.isEmpty() && !confirmed) {
        m_warnedAt.start();
        m_command.output.Warning(
            QString("Download in progress on %1: stopping now leaves %2 needing a "
                    "new update. Press Ctrl-C again within 5 seconds to stop.")
                .arg(downloading.join(", "),
                     downloading.size() == 1 ? "that device" : "those devices"),
            downloading);
        return;
    }
    Stop();
}

void Supervisor::Stop() {
    m_bStopping = true;
    if (m_command.options.station)
        NotifyService("STOPPING=1");
    if (!m_runs.empty())
        m_command.output.Notice("Stopping: the running exchanges end, then the channels close");
    for (const auto &run : m_runs)
        run->stop = true;
    CheckDone();
}

void Supervisor::SetWaiting(bool waiting) {
    m_bWaiting = waiting;
}

int Supervisor::Status() const {
    if (m_counts.interrupted > 0)
        return kStatusInterrupted;
    // Stopped before every chosen device was done.
    if (m_bStopping && !m_command.options.station &&
        (m_iStarted == 0 || m_counts.completed + m_counts.skipped < m_iStarted))
        return kStatusInterrupted;
    return m_counts.failed > 0 || m_bRecordFailed ? kStatusFailed : kStatusCompleted;
}

void Supervisor::CheckDone() {
    if (m_bDone || !m_runs.empty() || (m_bWaiting && !m_bStopping))
        return;
    if (m_command.options.station && !m_bStopping)
        return;
    const int status = Status();
    m_command.output.ShowRunning({}, QString());
    if (m_command.options.json || m_command.options.station || m_iStarted > 1)
        m_command.output.Summary(m_counts, status);
    Finish(status);
}

void Supervisor::Finish(int status) {
    m_bDone = true;
    m_iStatus = status;
    m_tick.stop();
    m_loop.exit();
}

int Supervisor::Exec() {
    CheckDone();
    if (!m_bDone) {
        m_tick.start();
        m_loop.exec();
    }
    return m_iStatus;
}

} // namespace cli
