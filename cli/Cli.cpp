// SPDX-License-Identifier: MIT
#include "Cli.h"

#include "Choice.h"
#include "Options.h"
#include "Output.h"
#include "Record.h"
#include "config/Bundle.h"
#include "config/StrFmt.h"
#include "hid/HIDDevice.h"
#include "hid/HidapiBackend.h"
#ifdef UPDATER_LINUX
#include "hid/HotPlug.h"
#endif
#include "pair/Pair.h"
#include "pair/Version.h"
#include "protocol/CallQueue.h"
#include "protocol/Session.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

namespace cli {

static_assert(std::atomic<unsigned>::is_always_lock_free, "Raise runs in a signal handler");

void Interrupts::Raise(int signal) noexcept {
    if (signal == SIGTERM)
        ++m_raisedTerm;
    else
        ++m_raisedInt;
}

int Interrupts::Take() {
    if (m_raisedTerm.load() != m_takenTerm) {
        ++m_takenTerm;
        return SIGTERM;
    }
    if (m_raisedInt.load() != m_takenInt) {
        ++m_takenInt;
        return SIGINT;
    }
    return 0;
}

namespace {

const char kStoppedBeforeDownload[] = "Stopped before the download; the device was not written";
constexpr qint64 kConfirmMs = 5000; // a second Ctrl-C within this stops
constexpr int kTickMs = 50;
constexpr int kTicksPerRedraw = 4;

enum Phase { kHandshake, kDownload, kFinishing };

// One device's handshake and download, on a thread of its own.
struct DeviceRun {
    HidDeviceInfo info;
    DeviceView view;
    std::atomic<int> phase{kHandshake};
    std::atomic<long long> blocks{0}; // accepted data blocks
    std::atomic<bool> stop{false};
    std::thread thread;
    // Main thread only.
    QElapsedTimer clock;
    qint64 downloadStartMs = -1;
    std::unique_ptr<Record> record; // with --log-dir
};

// Collects the log lines of work done on the main thread (the open check).
class LinesReport : public IUpdateReport {
public:
    void WriteLog(const char *text) override { lines << QString::fromUtf8(text); }
    void Progress(const DownloadProgress &) override {}
    void Settled() override {}
    void Finished(const RunOutcome &) override {}
    QStringList lines;
};

class Runner : public QObject {
public:
    Runner(const Options &options, Environment &environment, Output &output)
        : m_options(options), m_env(environment), m_output(output) {}
    ~Runner() override {
        m_wakeNotifier.reset();
        for (int fd : m_wake)
            if (fd >= 0)
                ::close(fd);
    }

    int Exec();

private:
    // The worker's view of the run; its calls reach the main thread queued,
    // in the order made, and may run after the report is gone.
    class Report : public IUpdateReport {
    public:
        Report(Runner &runner, DeviceRun &run) : m_runner(runner), m_run(run) {}
        void WriteLog(const char *text) override {
            Runner &runner = m_runner;
            DeviceRun &run = m_run;
            const QString line = QString::fromUtf8(text);
            runner.Post([&runner, &run, line] {
                runner.m_output.Log(run.view, line);
                if (run.record && !line.isEmpty())
                    run.record->Line(line);
            });
        }
        void Settled() override {}
        void Finished(const RunOutcome &) override {}
        void Finishing() override {
            m_run.phase = kFinishing;
            Runner &runner = m_runner;
            DeviceRun &run = m_run;
            runner.Post([&runner, &run] {
                runner.m_output.Phase(run.view, "finishing");
                runner.Redraw();
            });
        }
        void Progress(const DownloadProgress &progress) override {
            m_run.blocks = progress.blocks;
            const int percent =
                progress.totalBlocks > 0 ? int(progress.blocks * 100 / progress.totalBlocks) : 100;
            if (percent == m_iPercent)
                return;
            m_iPercent = percent;
            Runner &runner = m_runner;
            DeviceRun &run = m_run;
            const long long blocks = progress.blocks;
            runner.Post([&runner, &run, blocks] { runner.OnProgress(run, blocks); });
        }

    private:
        Runner &m_runner;
        DeviceRun &m_run;
        int m_iPercent = -1;
    };

    // Hands call to the main thread, after every call posted before it. The
    // queue has a lock of its own and a pipe wakes the event loop, so that
    // ThreadSanitizer sees each hand-over (Qt's own queue locks inside Qt).
    void Post(std::function<void()> call) {
        m_posted.Push(std::move(call));
        const char byte = 1;
        if (write(m_wake[1], &byte, 1) < 0) {
            // Full: a wake-up is pending already.
        }
    }
    void RunPosted();
    bool OpenWakePipe();

    HidBackend &Backend() const { return *m_env.backend; }
    FILE *Diagnostics() const { return m_options.verbose ? stderr : nullptr; }
    bool LoadPair();
    int List();
    std::vector<HidDeviceInfo> Enumerate();
    void Choose();
    void StationPoll();
    void StartRun(const HidDeviceInfo &info);
    void Work(DeviceRun &run);
    Figures FiguresOf(const DeviceRun &run, long long blocks) const;
    void OnProgress(DeviceRun &run, long long blocks);
    void OnFinished(DeviceRun *run, RunResult result);
    void OpenRecord(DeviceRun &run);
    void CloseRecord(DeviceRun &run, const RunResult &result);
    bool WatchHotPlug();
    void Tick();
    void Redraw();
    void OnInterrupt(int signal);
    void Stop();
    void CheckDone();
    void Finish(int status);
    int Status() const;

    const Options &m_options;
    Environment &m_env;
    Output &m_output;
    UpdatePair m_pair;
    version::ImageVersion m_installs;
    int m_iVid = 0, m_iPid = 0;
    long long m_iTotalBlocks = 0;

    QEventLoop m_loop;
    QTimer m_tick;
    QTimer m_poll;
    int m_iTicks = 0;
    bool m_bDone = false;
    int m_iStatus = kStatusCompleted;
    bool m_bWaiting = false;
    QElapsedTimer m_waitClock;
    bool m_bStopping = false;
    QElapsedTimer m_warnedAt;

    CallQueue m_posted;
    int m_wake[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> m_wakeNotifier;
    // Arrivals and removals as the system reports them; polling without.
#ifdef UPDATER_LINUX
    HotPlugMonitor m_hotPlug;
#endif
    std::unique_ptr<QSocketNotifier> m_hotPlugNotifier;

    std::list<std::unique_ptr<DeviceRun>> m_runs; // running, in start order
    std::map<std::string, bool> m_handled;        // station: path -> its run has ended
    int m_iStarted = 0;
    Counts m_counts;
    bool m_bRecordFailed = false;
};

bool Runner::OpenWakePipe() {
    if (pipe(m_wake) != 0)
        return false;
    for (int fd : m_wake) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    m_wakeNotifier = std::make_unique<QSocketNotifier>(m_wake[0], QSocketNotifier::Read);
    connect(m_wakeNotifier.get(), &QSocketNotifier::activated, this, [this] { RunPosted(); });
    return true;
}

void Runner::RunPosted() {
    char bytes[64];
    while (read(m_wake[0], bytes, sizeof bytes) > 0) {
    }
    while (m_posted.RunOne()) {
    }
}

bool Runner::LoadPair() {
    const std::string resources =
        m_options.bundle.isEmpty()
            ? m_env.resources.toStdString()
            : BundleResources(QFile::encodeName(m_options.bundle).toStdString());
    PairRefusal refusal;
    if (!::LoadPair(resources, m_pair, refusal)) {
        QStringList details;
        for (const std::string &line : refusal.details)
            details << QString::fromStdString(line);
        m_output.Error(QString::fromStdString(refusal.message), kStatusPairRefused, details);
        return false;
    }
    m_iTotalBlocks = TotalBlocks(m_pair.config);
    m_installs = version::OfImage(m_pair.image, m_pair.config.m_vecSections);
    return true;
}

std::vector<HidDeviceInfo> Runner::Enumerate() {
    CHIDDevice channel(Backend(), Diagnostics());
    return channel.enumerate(m_iVid, m_iPid, 0, 0);
}

int Runner::List() {
    if (!m_pair.resources.empty())
        m_output.Notice(
            QString::fromStdString("This update installs " + version::Label(m_installs)));
    const std::vector<HidDeviceInfo> found = Enumerate();
    for (const HidDeviceInfo &device : found) {
        CHIDDevice probe(Backend(), Diagnostics());
        const bool opened = probe.open(device.path, m_iVid, m_iPid) == 1;
        LinesReport report;
        LogOpenFailures(probe, report);
        probe.close(0);
        m_output.Device(device, true, opened,
                        report.lines.isEmpty() ? QString("can't be opened") : report.lines[0]);
    }
    if (found.empty()) {
        m_output.Error(
            kNoDevice, kStatusNoDevice,
            {QString::fromStdString(StrFmt::Format("No device with USB ids %04x:%04x",
                                                   unsigned(m_iVid), unsigned(m_iPid)))});
        return kStatusNoDevice;
    }
    return kStatusCompleted;
}

void Runner::Choose() {
    Choice choice = ChooseDevices(Enumerate(), m_options.devices, m_options.serials,
                                  m_options.ports, m_options.all);
    if (!choice.error.isEmpty()) {
        m_output.Error(choice.error, kStatusUsage, choice.details);
        return Finish(kStatusUsage);
    }
    const std::vector<HidDeviceInfo> &chosen = choice.chosen;
    QStringList &missing = choice.missing;
    if (!chosen.empty() && missing.isEmpty()) {
        m_bWaiting = false;
        m_poll.stop();
        m_output.SetSeveral(chosen.size() > 1);
        for (const HidDeviceInfo &device : chosen)
            StartRun(device);
        return CheckDone();
    }
    const bool timeUp =
        m_options.waitSeconds >= 0 && m_waitClock.elapsed() >= m_options.waitSeconds * 1000;
    if (!m_options.wait || timeUp) {
        if (missing.isEmpty())
            missing << QString::fromStdString(StrFmt::Format("No device with USB ids %04x:%04x",
                                                             unsigned(m_iVid), unsigned(m_iPid)));
        m_output.Error(kNoDevice, kStatusNoDevice, missing);
        return Finish(kStatusNoDevice);
    }
    if (!m_bWaiting) {
        m_bWaiting = true;
        m_output.Notice(QString::fromStdString(StrFmt::Format(
            "Waiting for a device with USB ids %04x:%04x...", unsigned(m_iVid), unsigned(m_iPid))));
    }
    if (m_poll.isActive())
        return;
    if (!m_hotPlugNotifier) {
        m_poll.start();
    } else if (m_options.waitSeconds >= 0) { // arrivals come as events: only the limit is timed
        m_poll.setSingleShot(true);
        m_poll.setTimerType(Qt::PreciseTimer);
        m_poll.start(std::max(1, int(m_options.waitSeconds * 1000) - int(m_waitClock.elapsed())));
    }
}

bool Runner::WatchHotPlug() {
#ifndef UPDATER_LINUX
    return false; // no arrival events here: polling
#else
    // Only the system's own devices make events.
    if (dynamic_cast<HidapiBackend *>(&Backend()) == nullptr || !m_hotPlug.Start())
        return false;
    m_hotPlugNotifier = std::make_unique<QSocketNotifier>(m_hotPlug.fd(), QSocketNotifier::Read);
    connect(m_hotPlugNotifier.get(), &QSocketNotifier::activated, this, [this] {
        if (!m_hotPlug.Drain() || m_bDone)
            return;
        if (m_options.station)
            StationPoll();
        else if (m_bWaiting)
            Choose();
    });
    return true;
#endif
}

void Runner::StationPoll() {
    if (m_bStopping)
        return;
    std::set<std::string> present;
    for (const HidDeviceInfo &device : Enumerate()) {
        present.insert(device.path);
        if (m_handled.emplace(device.path, false).second)
            StartRun(device);
    }
    // Gone since its run ended: updated again when it comes back.
    for (auto it = m_handled.begin(); it != m_handled.end();)
        it = it->second && !present.count(it->first) ? m_handled.erase(it) : std::next(it);
}

void Runner::StartRun(const HidDeviceInfo &info) {
    auto run = std::make_unique<DeviceRun>();
    run->info = info;
    run->view = {QString::fromStdString(info.path), QString::fromStdString(info.serial),
                 QString::fromStdString(info.port)};
    run->clock.start();
    ++m_iStarted;
    OpenRecord(*run);
    m_output.Phase(run->view, "handshake");
    DeviceRun &r = *run;
    try {
        run->thread = std::thread([this, &r] { Work(r); });
    } catch (const std::system_error &e) {
        const QString text =
            QString::fromStdString(StrFmt::Format("Can't start the download: %s", e.what()));
        m_output.Log(r.view, text);
        RunResult result;
        result.message = text;
        result.codeName = "cannot-start";
        if (r.record)
            r.record->Line(text);
        CloseRecord(r, result);
        m_output.Result(r.view, result);
        ++m_counts.failed;
        m_handled[info.path] = true;
        return;
    }
    m_runs.push_back(std::move(run));
}

void Runner::Work(DeviceRun &run) {
    Report report(*this, run);
    CHIDDevice channel(Backend(), Diagnostics());
    const bool update = m_options.command == Options::Command::Update;
    const EndAfterHandshake end = !update           ? EndAfterHandshake::Always
                                  : m_options.force ? EndAfterHandshake::Never
                                                    : EndAfterHandshake::WhenCurrent;
    RunOutcome outcome = RunHandshake(channel, m_pair, run.info.path, report, end);
    const bool connected = outcome.result == RunOutcome::Result::Completed;
    const bool handshaken = connected || outcome.result == RunOutcome::Result::Skipped;
    const QString before = handshaken ? QString::fromStdString(outcome.version) : QString();
    if (connected && update) {
        if (run.stop) {
            outcome.result = RunOutcome::Result::Stopped;
            outcome.message = kStoppedBeforeDownload;
            outcome.version.clear();
        } else {
            run.phase = kDownload;
            Post([this, &run] {
                run.downloadStartMs = run.clock.elapsed();
                m_output.Phase(run.view, "download");
            });
            DownloadOptions options;
            options.settleTime = m_env.settleTime;
            options.stop = &run.stop;
            outcome = RunDownload(channel, m_pair, run.info.path, options, report);
        }
    }
    RunResult result;
    switch (outcome.result) {
    case RunOutcome::Result::Completed:
        result.result = result.codeName = "completed";
        result.version = QString::fromStdString(outcome.version);
        break;
    case RunOutcome::Result::Stopped:
        result.result = result.codeName = "interrupted";
        break;
    case RunOutcome::Result::Skipped:
        result.result = result.codeName = "skipped";
        break;
    case RunOutcome::Result::Failed:
        result.result = "failed";
        result.code = outcome.code;
        break;
    case RunOutcome::Result::NoDevice:
        result.result = "failed";
        result.codeName = "no-device";
        break;
    }
    result.message = QString::fromStdString(outcome.message);
    result.versionBefore = before;
    if (m_installs.known)
        result.imageVersion = QString::fromStdString(m_installs.text);
    result.showImageVersion = !update && connected;
    Post([this, &run, result] { OnFinished(&run, result); });
}

Figures Runner::FiguresOf(const DeviceRun &run, long long blocks) const {
    Figures f;
    f.blocks = blocks;
    f.totalBlocks = m_iTotalBlocks;
    const qint64 ms = run.downloadStartMs >= 0 ? run.clock.elapsed() - run.downloadStartMs : 0;
    if (ms > 0 && blocks > 0) {
        f.bytesPerSecond = blocks * 16.0 * 1000 / double(ms);
        f.secondsLeft = (m_iTotalBlocks - blocks) * 16.0 / f.bytesPerSecond;
    }
    return f;
}

void Runner::OnProgress(DeviceRun &run, long long blocks) {
    m_output.Progress(run.view, FiguresOf(run, blocks));
    Redraw(); // at least once a percent, whatever the timer does
}

void Runner::OnFinished(DeviceRun *run, RunResult result) {
    run->thread.join();
    result.seconds = run->clock.elapsed() / 1000.0;
    const QLatin1String r(result.result);
    if (r == QLatin1String("completed"))
        ++m_counts.completed;
    else if (r == QLatin1String("interrupted"))
        ++m_counts.interrupted;
    else if (r == QLatin1String("skipped"))
        ++m_counts.skipped;
    else
        ++m_counts.failed;
    const auto handled = m_handled.find(run->info.path);
    if (handled != m_handled.end())
        handled->second = true;
    CloseRecord(*run, result);
    const DeviceView view = run->view;
    m_runs.remove_if([run](const std::unique_ptr<DeviceRun> &r) { return r.get() == run; });
    Redraw(); // its live line goes before its result line comes
    m_output.Result(view, result);
    if (m_options.station && !m_options.json && !m_output.Live())
        m_output.Notice(Output::StationText(m_counts, int(m_runs.size())));
    CheckDone();
}

void Runner::OpenRecord(DeviceRun &run) {
    if (m_options.logDir.isEmpty())
        return;
    run.record = std::make_unique<Record>();
    Record &record = *run.record;
    const QString name = RecordName(QDateTime::currentDateTimeUtc(), m_iStarted, run.view.serial,
                                    run.view.port, run.view.path);
    if (!record.Open(QDir(m_options.logDir).filePath(name)))
        return; // said when the run ends
    record.Line(QString("updater-cli %1 %2")
                    .arg(UPDATER_VERSION,
                         m_options.command == Options::Command::Update ? "update" : "version"));
    record.Line("pair: " + QString::fromStdString(m_pair.resources));
    record.Line("pair version: " + QString::fromStdString(version::Label(m_installs)));
    record.Line(QString("device: %1 serial %2 port %3")
                    .arg(run.view.path, run.view.serial.isEmpty() ? "-" : run.view.serial,
                         run.view.port.isEmpty() ? "-" : run.view.port));
}

void Runner::CloseRecord(DeviceRun &run, const RunResult &result) {
    if (!run.record)
        return;
    Record &record = *run.record;
    const bool skipped = QLatin1String(result.result) == QLatin1String("skipped");
    const QString after = !result.version.isNull() ? result.version
                          : skipped                ? result.versionBefore
                                                   : QString();
    record.Line("device version before: " +
                (result.versionBefore.isNull() ? "unknown" : 'v' + result.versionBefore));
    record.Line("device version after: " + (after.isNull() ? "unknown" : 'v' + after));
    record.Line(QString("result: %1, code %2: %3")
                    .arg(result.result,
                         result.code != 0 ? QString::number(result.code) : QString(result.codeName),
                         result.message));
    if (record.Close())
        return;
    // The device's run is told as it went; the missing proof fails the command.
    m_bRecordFailed = true;
    m_output.Warning("Can't keep the record: " + record.Error(), {run.view.path});
}

void Runner::Tick() {
    for (int signal; (signal = m_env.interrupts ? m_env.interrupts->Take() : 0) != 0;)
        OnInterrupt(signal);
    if (++m_iTicks % kTicksPerRedraw == 0)
        Redraw();
}

void Runner::Redraw() {
    if (!m_output.Live())
        return;
    QStringList live;
    for (const auto &run : m_runs) {
        const Figures f = FiguresOf(*run, run->blocks);
        live << (run->phase == kFinishing
                     ? Output::FinishingLine(run->view)
                     : Output::LiveLine(run->view, run->phase == kDownload ? &f : nullptr));
    }
    if (m_options.station && !m_bDone)
        live << Output::StationText(m_counts, int(m_runs.size()));
    m_output.SetLive(live);
}

void Runner::OnInterrupt(int signal) {
    if (m_bStopping || m_bDone)
        return;
    QStringList downloading;
    for (const auto &run : m_runs)
        if (run->phase != kHandshake)
            downloading << run->view.path;
    const bool confirmed = m_warnedAt.isValid() && m_warnedAt.elapsed() <= kConfirmMs;
    if (signal == SIGINT && !downloading.isEmpty() && !confirmed) {
        m_warnedAt.start();
        m_output.Warning(QString("Download in progress on %1: stopping now leaves %2 needing a "
                                 "new update. Press Ctrl-C again within 5 seconds to stop.")
                             .arg(downloading.join(", "),
                                  downloading.size() == 1 ? "that device" : "those devices"),
                         downloading);
        return;
    }
    Stop();
}

void Runner::Stop() {
    m_bStopping = true;
    m_poll.stop();
    if (!m_runs.empty())
        m_output.Notice("Stopping: the running exchanges end, then the channels close");
    for (const auto &run : m_runs)
        run->stop = true;
    CheckDone();
}

int Runner::Status() const {
    if (m_counts.interrupted > 0)
        return kStatusInterrupted;
    // Stopped before every chosen device was done.
    if (m_bStopping && !m_options.station &&
        (m_iStarted == 0 || m_counts.completed + m_counts.skipped < m_iStarted))
        return kStatusInterrupted;
    return m_counts.failed > 0 || m_bRecordFailed ? kStatusFailed : kStatusCompleted;
}

void Runner::CheckDone() {
    if (m_bDone || !m_runs.empty() || (m_bWaiting && !m_bStopping))
        return;
    if (m_options.station && !m_bStopping)
        return;
    const int status = Status();
    m_output.SetLive({});
    if (m_options.json || m_options.station || m_iStarted > 1)
        m_output.Summary(m_counts, status);
    Finish(status);
}

void Runner::Finish(int status) {
    m_bDone = true;
    m_iStatus = status;
    m_tick.stop();
    m_poll.stop();
    m_loop.exit();
}

int Runner::Exec() {
    // Before anything is sent: a run without its record is not wanted.
    QString reason;
    if (!m_options.logDir.isEmpty() && !CheckRecordDir(m_options.logDir, reason)) {
        m_output.Error(QString("Can't write records to %1: %2").arg(m_options.logDir, reason),
                       kStatusUsage);
        return kStatusUsage;
    }
    const bool needPair =
        m_options.command != Options::Command::List || !m_options.vid || !m_options.pid;
    if (needPair && !LoadPair())
        return kStatusPairRefused;
    m_iVid = m_options.vid ? m_options.vid : m_pair.config.m_iVid;
    m_iPid = m_options.pid ? m_options.pid : m_pair.config.m_iPid;
    if (m_options.command == Options::Command::List)
        return List();
    if (!OpenWakePipe()) {
        m_output.Error(QString("Can't start: %1").arg(strerror(errno)), kStatusFailed);
        return kStatusFailed;
    }

    m_tick.setInterval(kTickMs);
    connect(&m_tick, &QTimer::timeout, this, [this] { Tick(); });
    m_poll.setInterval(int(m_env.pollInterval.count()));
    m_waitClock.start();
    // Listening before the first look: nothing plugged in between is missed.
    const bool hotPlug = WatchHotPlug();
    if (m_options.station) {
        m_output.SetSeveral(true);
        m_output.Notice(QString::fromStdString(
            StrFmt::Format("Station: every device with USB ids %04x:%04x is updated as it "
                           "appears; Ctrl-C ends",
                           unsigned(m_iVid), unsigned(m_iPid))));
        connect(&m_poll, &QTimer::timeout, this, [this] { StationPoll(); });
        if (!hotPlug)
            m_poll.start();
        StationPoll();
    } else {
        connect(&m_poll, &QTimer::timeout, this, [this] { Choose(); });
        Choose();
    }
    if (!m_bDone) {
        m_tick.start();
        m_loop.exec();
    }
    return m_iStatus;
}

} // namespace

bool LiveLines(bool isTerminal, const QByteArray &term, const QByteArray &noColor) {
    return isTerminal && term != "dumb" && noColor.isEmpty();
}

int RunCli(const QStringList &arguments, Environment &environment) {
    Options options;
    const Parsed parsed = ParseOptions(arguments, options);
    if (!parsed.run) {
        (parsed.status == kStatusCompleted ? environment.out : environment.err)
            ->write(parsed.text.toUtf8());
        return parsed.status;
    }
    const Output::Mode mode = options.json           ? Output::Mode::Json
                              : environment.terminal ? Output::Mode::Terminal
                                                     : Output::Mode::Plain;
    const std::unique_ptr<Output> output = Output::Make(*environment.out, *environment.err, mode);
    output->SetQuiet(options.quiet);
    Runner runner(options, environment, *output);
    return runner.Exec();
}

} // namespace cli
