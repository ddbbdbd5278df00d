// SPDX-License-Identifier: MIT
#include "Station.h"

#include "RunFiles.h"
#include "ServiceNotify.h"
#include "Status.h"
#include "history/Facts.h"
#include "history/Store.h"
#include "job/DeviceJob.h"
#include "text/StrFmt.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

namespace station {

namespace {

// Runs a job per device, each on its own worker, and steers them all from the main thread. Run
// opens the history and the forwarder, lets the DeviceSource name the first devices, starts them
// and then sits in the event loop. A job reports through its Events object, which updates the run
// and passes the news to the listeners. OnFinished takes a finished run out of m_runs, and
// CheckDone ends the loop once that list is empty and nothing more is awaited. The timer polls the
// interrupts and redraws the figures.
constexpr qint64 kConfirmMs = 5000; // a second Ctrl-C within this stops
constexpr int kTickMs = 50;
// Interrupts are polled on every tick, but the live lines are redrawn on every fourth: 4 * 50 ms =
// 200 ms.
constexpr int kTicksPerRedraw = 4;

// What a service that may not open the pair's device is told to run.
QString ServiceRuleText(const Settings &settings, const Pair &pair) {
    // Made absolute because the command is run from some other folder. cleanPath also drops a
    // trailing slash, without which the suffix test below could miss:
    // "/opt/Updater.app/Contents/Resources/" ends up as "/opt/Updater.app".
    QString bundle =
        QDir::cleanPath(QFileInfo(settings.bundle.isEmpty() ? settings.resources : settings.bundle)
                            .absoluteFilePath());
    if (bundle.endsWith(".app/Contents/Resources"))
        bundle.chop(int(strlen("/Contents/Resources")));
    const std::string rule =
        StrFmt::Format("/etc/udev/rules.d/70-updater-%04x-%04x.rules",
                       unsigned(pair.files.config.m_iVid), unsigned(pair.files.config.m_iPid));
    return QString("As a service, updater-cli opens devices through its group updater; "
                   "let the group open them with: updater-bundle udev-rule --group updater "
                   "%1 | sudo tee %2, then plug the device in again")
        .arg(bundle, QString::fromStdString(rule));
}

bool RefusedAccess(const Message &text) {
    // The message is recognised by its template, taken from an OpenFailureText with empty
    // arguments, and by the system's EACCES wording in its second value. The size is tested first
    // so that values[1] exists.
    return text.source == OpenFailureText({}, {}).source && text.values.size() == 2 &&
           text.values[1].find(strerror(EACCES)) != std::string::npos;
}

} // namespace

// What the station needs beyond the Run that listeners see. The job holds references and pointers
// into this object, so it must stay at one address and outlive the worker's thread.
struct Station::DeviceRun : Run {
    // Below any real percentage, so the first progress event is shown even at 0 percent.
    int percent = -1;
    // Atomic because the main thread sets it while the job reads it through JobOptions::stop.
    std::atomic<bool> stop{false};
    std::unique_ptr<Events> events;
    std::unique_ptr<RunFiles> files;
    std::unique_ptr<RunTrace> trace;
    Worker worker;
    QElapsedTimer clock;
    qint64 downloadStartMs = -1;
};

// A run's events, as they reach the main thread.
class Station::Events : public IJobEvents {
public:
    Events(Station &station, DeviceRun &run) : m_station(station), m_run(run) {}
    void Log(const Message &text) override {
        Say(text);
        if (m_station.m_settings.service && RefusedAccess(text))
            Say(Message(ServiceRuleText(m_station.m_settings, m_station.m_pair).toStdString()));
    }
    void DownloadStarted() override {
        m_run.stage = Stage::Download;
        // The speed is measured from here, so that the handshake's time does not lower it.
        m_run.downloadStartMs = m_run.clock.elapsed();
        m_station.m_listeners.Staged(m_run);
    }
    void Finishing() override {
        m_run.stage = Stage::Finishing;
        m_station.m_listeners.Staged(m_run);
        m_station.Redraw();
    }
    void Progress(const DownloadProgress &progress) override {
        // Stored before the early return, so the timer's redraw works with the newest count even
        // while the percentage stands still.
        m_run.figures.blocks = progress.blocks;
        const int percent = progress.Percent();
        if (percent == m_run.percent)
            return;
        m_run.percent = percent;
        m_station.UpdateFigures(m_run);
        m_station.m_listeners.Progress(m_run);
        m_station.Redraw(); // at least once a percent, whatever the timer does
    }
    void Outcome(const RunOutcome &outcome) override {
        RunResult result;
        result.outcome = outcome;
        const Pair &pair = m_station.m_pair;
        if (pair.installs.known)
            result.imageVersion = QString::fromStdString(pair.installs.text);
        result.showImageVersion = m_station.m_settings.end == EndAfterHandshake::Always &&
                                  outcome.result == RunOutcome::Result::Completed;
        // Must stay the last statement: for a run that had started, OnFinished destroys the
        // DeviceRun and with it this Events object.
        m_station.OnFinished(m_run, result);
    }

private:
    void Say(const Message &text) {
        m_run.files->Line(QString::fromStdString(text.English()));
        m_station.m_listeners.Log(m_run, text);
    }

    Station &m_station;
    DeviceRun &m_run;
};

Station::Station(const Settings &settings, const Pair &pair, HidBackend &backend)
    : m_settings(settings), m_pair(pair), m_backend(backend) {
    m_tally.station = settings.station;
    m_tick.setInterval(kTickMs);
    connect(&m_tick, &QTimer::timeout, this, [this] { Tick(); });
}

Station::~Station() {
    // The source was given *this and the forwarder's callbacks capture this, so both go while the
    // station's members are still whole.
    m_source.reset();
    m_pForwarder.reset();
    // Only after an error that ended the station early: stop and wait.
    for (const auto &run : m_runs) {
        // Set before the join, which would otherwise wait for the whole run to take its course.
        run->stop = true;
        run->worker.Join();
    }
}

// Device runs go on without a history that cannot be kept: said once.
void Station::OpenHistory() {
    if (m_settings.historyFile.isEmpty())
        return;
    std::string problem;
    m_history =
        history::Store::Open(QFile::encodeName(m_settings.historyFile).toStdString(), problem);
    if (!m_history) {
        m_listeners.Warning("Can't keep the run history in " + QString::fromStdString(problem), {});
        return;
    }
    // Worked out once; Start copies these facts into the history entry of each run.
    m_facts = history::FactsOf(m_settings.program.toStdString(), UPDATER_VERSION,
                               m_settings.CommandWord(), m_pair.files);
    m_facts.station = m_settings.stationName.toStdString();
}

void Station::StartForwarder() {
    // Relies on OpenHistory having run: without a store there is nothing to forward.
    if (!m_settings.station || !m_history || m_settings.lineDb.isEmpty())
        return;
    // Each callback posts a copy of its argument to m_queue, so the later handling does not depend
    // on a reference the forwarder may have dropped.
    m_pForwarder = std::make_unique<history::Forwarder>(
        m_history->Path(), m_settings.lineDb.toStdString(),
        [this](const history::Forwarder::State &state) {
            m_queue.Post([this, state] { OnForwarderState(state); });
        },
        [this](const std::string &notice) {
            m_queue.Post([this, notice] {
                m_listeners.Warning("The line's database says: " + QString::fromStdString(notice),
                                    {});
            });
        },
        m_settings.lineRetry, m_settings.lineLimits);
}

int Station::Run() {
    OpenHistory();
    StartForwarder();
    m_listeners.Begin(m_settings, m_pair);
    m_source = std::make_unique<DeviceSource>(m_settings, m_pair, m_backend, *this, m_listeners);
    for (const HidDeviceInfo &device : m_source->Begin())
        Start(device);
    if (m_settings.station)
        Ready();
    // Everything may be over already, for instance when no chosen device could start. An exit
    // asked of the loop before exec is lost, so m_bDone has to be tested or exec would not return.
    CheckDone();
    if (!m_bDone) {
        m_tick.start();
        m_loop.exec();
    }
    return m_iStatus;
}

void Station::OnForwarderState(const history::Forwarder::State &state) {
    // Said once an outage: its reason may change as the server goes down,
    // comes up and refuses, while the backlog shows in the status.
    const bool failing = !m_forwarderState.problem.empty();
    // The old problem is read before it is overwritten, as the change between the two decides what
    // is said. Going from none to "refused" warns, from "refused" to "timed out" says nothing, and
    // back to none gives the notice.
    m_forwarderState = state;
    if (!failing && !state.problem.empty())
        m_listeners.Warning("The line's database has not taken the latest runs, which wait here: " +
                                QString::fromStdString(state.problem),
                            {});
    else if (failing && state.problem.empty())
        m_listeners.Notice("The line's database takes runs again");
    TellService();
}

void Station::Start(const HidDeviceInfo &info) {
    auto run = std::make_unique<DeviceRun>();
    // The object is on the heap, so r and the pointers taken from it stay valid when the
    // unique_ptr moves into m_runs.
    DeviceRun &r = *run;
    // Counted before the start is tried, so a run that cannot start still has a number and counts
    // as started in ExitStatus.
    r.number = ++m_tally.started;
    r.info = info;
    r.device = DeviceView::Of(info);
    r.figures.totalBlocks = TotalBlocks(m_pair.files.config);
    r.clock.start();
    r.events = std::make_unique<Events>(*this, r);
    r.files = std::make_unique<RunFiles>(m_settings, m_pair, m_backend, info,
                                         QDateTime::currentDateTimeUtc(), r.number);
    // Told before the job exists, so listeners know the run before its first log line or ending.
    m_listeners.Started(r);
    JobOptions options;
    options.end = m_settings.end;
    options.settleTime = m_settings.settleTime;
    options.stop = &r.stop;
    options.diagnostics = m_settings.diagnostics;
    if (m_history) {
        RunBegin begin;
        begin.facts = m_facts;
        begin.device = info;
        begin.recordFile = QFile::encodeName(r.files->RecordPath()).toStdString();
        begin.captureFile = QFile::encodeName(r.files->CapturePath()).toStdString();
        r.trace = std::make_unique<RunTrace>(*m_history, std::move(begin));
        options.trace = r.trace.get();
    }
    // The thread's function takes a copy of the job, so this local may go when Start returns.
    DeviceJob job(r.files->Backend(), m_pair.files, info, options, *r.events, m_queue);
    // One that cannot start has ended by the time this returns (OnFinished).
    if (!job.Start(
            r.worker, m_settings.startThread, [job]() mutable { job.Run(); },
            RunOutcome::Phase::Handshake))
        return;
    r.began = true;
    m_runs.push_back(std::move(run));
    // A plain pointer into m_runs: OnFinished must take it out before the run is destroyed.
    m_tally.running.push_back(&r);
    if (m_pForwarder)
        m_pForwarder->Wake();
    TellService();
}

void Station::Ready() {
    NotifyService("READY=1\nSTATUS=" + m_tally.counts.RunningText(int(m_runs.size())));
}

void Station::TellService() {
    if (!m_settings.station)
        return;
    QString status = m_tally.counts.RunningText(int(m_runs.size()));
    if (m_pForwarder) {
        // A negative backlog means that the history could not be read. With 12 runs waiting the
        // status reads "3 completed, 1 failed, 0 skipped; 2 running; 12 runs waiting for the
        // line's database".
        if (m_forwarderState.backlog > 0)
            status +=
                QString("; %1 runs waiting for the line's database").arg(m_forwarderState.backlog);
        else if (m_forwarderState.backlog < 0)
            status += "; the history cannot be read: nothing goes to the line's database";
        else if (!m_forwarderState.problem.empty())
            status += "; the line's database not reached";
    }
    NotifyService("STATUS=" + status);
}

void Station::UpdateFigures(DeviceRun &run) const {
    Figures &f = run.figures;
    const qint64 ms = run.downloadStartMs >= 0 ? run.clock.elapsed() - run.downloadStartMs : 0;
    // Both are divisors in the end, so the figures keep their "not known yet" values until time
    // has passed and a block is done.
    if (ms > 0 && f.blocks > 0) {
        // A block is 16 bytes. 1000 of 3000 blocks in 4000 ms give 4000 bytes per second, and the
        // remaining 2000 blocks 8 seconds.
        f.bytesPerSecond = f.blocks * 16.0 * 1000 / double(ms);
        f.secondsLeft = (f.totalBlocks - f.blocks) * 16.0 / f.bytesPerSecond;
    }
}

void Station::SayHistoryProblem() {
    if (!m_history || m_bHistoryProblemSaid)
        return;
    const std::string problem = m_history->Problem();
    if (problem.empty())
        return;
    m_bHistoryProblemSaid = true;
    m_listeners.Warning("Can't keep the run history in " + QString::fromStdString(problem), {});
}

void Station::OnFinished(DeviceRun &run, RunResult result) {
    // The thread has to be over before the objects it uses are closed and destroyed below.
    run.worker.Join();
    // A run that never started had no thread, no time and no live line, and
    // the station goes on with the other devices.
    const auto at =
        std::find_if(m_runs.begin(), m_runs.end(),
                     [&run](const std::unique_ptr<DeviceRun> &r) { return r.get() == &run; });
    const bool ran = at != m_runs.end();
    result.seconds = ran ? run.clock.elapsed() / 1000.0 : 0;
    // Counted first, so that the listeners and the service status below already include this run.
    m_tally.counts.Add(result.Ending());
    for (const QString &problem : run.files->End(result)) {
        // The device's run is told as it went; the missing proof fails the station.
        m_tally.filesFailed = true;
        m_listeners.Warning(problem, {run.device.path});
    }
    SayHistoryProblem();
    // Kept until the end: the call under way belongs to it.
    std::unique_ptr<DeviceRun> ended;
    if (ran) {
        ended = std::move(*at);
        m_runs.erase(at);
        // Start put the run into both lists, so the search finds it; erase must not be given
        // end().
        m_tally.running.erase(
            std::find(m_tally.running.begin(), m_tally.running.end(), ended.get()));
        Redraw(); // its live line goes before its result line comes
    }
    run.ended = true;
    run.result = result;
    // The source first: a device it finds gone at the end left during the run.
    if (m_source)
        m_source->RunEnded(run.info.path, result.Ending() == RunOutcome::Result::Completed ||
                                              result.Ending() == RunOutcome::Result::Skipped);
    m_listeners.Ended(run, m_tally);
    if (m_pForwarder)
        m_pForwarder->Wake();
    TellService();
    // A run that could not start leaves this to the caller. With two devices of which the first
    // cannot start, m_runs is empty here, and a check would end the station before the second was
    // tried.
    if (ran)
        CheckDone();
}

void Station::Redraw() {
    // The speed and the time left move between percents too.
    for (const auto &run : m_runs)
        UpdateFigures(*run);
    m_listeners.Running(m_tally, false);
}

void Station::Tick() {
    Interrupts *interrupts = m_settings.interrupts;
    // Takes every waiting request in one tick. Without an Interrupts object the value is 0 and the
    // loop does not run.
    for (int signal; (signal = interrupts ? interrupts->Take() : 0) != 0;)
        Interrupt(signal);
    if (++m_iTicks % kTicksPerRedraw == 0)
        Redraw();
}

void Station::Interrupt(int signal) {
    if (m_bStopping || m_bDone)
        return;
    // Finishing counts as downloading too: just the handshake can be broken off without a warning.
    QStringList downloading;
    for (const auto &run : m_runs)
        if (run->stage != Stage::Handshake)
            downloading << run->device.path;
    const bool confirmed = m_warnedAt.isValid() && m_warnedAt.elapsed() <= kConfirmMs;
    // SIGTERM, a confirmed Ctrl-C and a stop with no download under way go straight to Stop. A
    // Ctrl-C 4 seconds after the warning confirms it; one after 6 seconds warns again and opens a
    // new 5 second window.
    if (signal == SIGINT && !downloading.isEmpty() && !confirmed) {
        m_warnedAt.start();
        m_listeners.Warning(QString("Download in progress on %1: stopping now leaves %2 needing a "
                                    "new update. Press Ctrl-C again within 5 seconds to stop.")
                                .arg(downloading.join(", "),
                                     downloading.size() == 1 ? "that device" : "those devices"),
                            downloading);
        return;
    }
    Stop();
}

void Station::Stop() {
    // Set before CheckDone, which would otherwise keep a station, or a wait for devices, going.
    m_bStopping = true;
    if (m_settings.station)
        NotifyService("STOPPING=1");
    if (!m_runs.empty())
        m_listeners.Notice("Stopping: the running exchanges end, then the channels close");
    // This just asks. Each run still ends through OnFinished, and the last one's CheckDone
    // finishes the station; with no runs the call below does.
    for (const auto &run : m_runs)
        run->stop = true;
    CheckDone();
}

void Station::CheckDone() {
    if (m_bDone || !m_runs.empty() || (m_bWaiting && !m_bStopping))
        return;
    if (m_settings.station && !m_bStopping)
        return;
    // ExitStatus reads this flag, so it is set first.
    m_tally.stopped = m_bStopping;
    const int status = ExitStatus(m_tally);
    m_listeners.Running(m_tally, true);
    if (m_settings.station)
        NotifyService("STATUS=" + m_tally.counts.StoppedText());
    m_listeners.Summary(m_tally, status);
    Finish(status);
}

void Station::Finish(int status) {
    // From here on CheckDone and Interrupt return at once, so the summary is given a single time.
    m_bDone = true;
    m_iStatus = status;
    m_tick.stop();
    m_loop.exit();
}

} // namespace station
