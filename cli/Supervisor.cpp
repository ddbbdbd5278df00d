// SPDX-License-Identifier: MIT
#include "Supervisor.h"

#include "DeviceSource.h"
#include "RunFiles.h"
#include "RunWatch.h"
#include "ServiceNotify.h"

#include <QDateTime>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

namespace cli {

namespace {

// Runs one job per device, each on its own thread, and turns their endings into one exit status.
// The device source calls Start for a device; the job's events come back to the main thread, where
// Events updates the DeviceRun and passes them to the output, the record and the watch. OnFinished
// takes the run out of m_runs, and CheckDone ends the event loop once nothing is left to wait for.
// A timer polls for signals and redraws the live lines. Apart from the stop flag, which the job
// reads, a DeviceRun's state is handled on the main thread.
constexpr qint64 kConfirmMs = 5000; // a second Ctrl-C within this stops
constexpr int kTickMs = 50;
// With 50 ms ticks the live lines are redrawn every 200 ms, while signals are looked for on every
// tick.
constexpr int kTicksPerRedraw = 4;

} // namespace

// Each run is held by a unique_ptr, so its address stays the same while m_runs grows and shrinks.
// Events keeps a reference to it and the job a pointer to its stop flag, so it must outlive its
// thread.
struct Supervisor::DeviceRun {
    int number = 0; // in the command, from 1
    HidDeviceInfo info;
    DeviceView view;
    LiveRun::Stage stage = LiveRun::Stage::Handshake;
    long long blocks = 0; // accepted data blocks
    // Starts at -1 so that a first report of 0 percent differs from it and is shown.
    int percent = -1;
    std::atomic<bool> stop{false};
    std::unique_ptr<Events> events;
    std::unique_ptr<RunFiles> files;
    std::unique_ptr<RunTrace> trace;
    std::thread thread;
    QElapsedTimer clock;
    // On the run's clock; negative until the download starts, which FiguresOf takes as no speed
    // yet.
    qint64 downloadStartMs = -1;
};

// A run's events, as they reach the main thread.
class Supervisor::Events : public IJobEvents {
public:
    Events(Supervisor &supervisor, DeviceRun &run) : m_sup(supervisor), m_run(run) {}
    // The output and the record get the English text, the watch the message itself so that it can
    // translate it. A service that is refused access to a device gets one more line, with the rule
    // text.
    void Log(const Message &text) override {
        Line(QString::fromStdString(text.English()));
        if (RunWatch *watch = m_sup.m_command.env.watch)
            watch->Log(m_run.number, text);
        if (m_sup.m_command.env.service && RefusedAccess(text))
            Line(m_sup.m_command.ServiceRuleText());
    }
    void DownloadStarted() override {
        m_run.stage = LiveRun::Stage::Download;
        m_run.downloadStartMs = m_run.clock.elapsed();
        m_sup.m_command.output.Phase(m_run.view, "download");
        m_sup.Watch(m_run);
    }
    void Finishing() override {
        m_run.stage = LiveRun::Stage::Finishing;
        m_sup.m_command.output.Phase(m_run.view, "finishing");
        m_sup.Watch(m_run);
        m_sup.Redraw();
    }
    void Progress(const DownloadProgress &progress) override {
        // Stored before the early return, so a timed redraw works with the latest block count even
        // while the percentage stands still.
        m_run.blocks = progress.blocks;
        const int percent = progress.Percent();
        if (percent == m_run.percent)
            return;
        m_run.percent = percent;
        m_sup.m_command.output.Progress(m_run.view, m_sup.FiguresOf(m_run));
        if (RunWatch *watch = m_sup.m_command.env.watch)
            watch->Progress(m_run.number, m_sup.FiguresOf(m_run));
        m_sup.Redraw(); // at least once a percent, whatever the timer does
    }
    void Outcome(const RunOutcome &outcome) override {
        RunResult result;
        result.outcome = outcome;
        const Command &command = m_sup.m_command;
        if (command.installs.known)
            result.imageVersion = QString::fromStdString(command.installs.text);
        // The image's version is shown only for a completed run that ends after the handshake, the
        // version command's case.
        result.showImageVersion = m_sup.m_end == EndAfterHandshake::Always &&
                                  outcome.result == RunOutcome::Result::Completed;
        // This must stay the last statement: for a run in m_runs, OnFinished destroys the run and
        // with it this Events object.
        m_sup.OnFinished(m_run, result);
    }

private:
    void Line(const QString &line) {
        m_sup.m_command.output.Log(m_run.view, line);
        m_run.files->Line(line);
    }
    static bool RefusedAccess(const Message &text) {
        // The message is recognised by its untranslated template, taken from one made with empty
        // values, so rewording the template does not break the match. The second value is then
        // searched for the system's text for EACCES.
        return text.source == OpenFailureText({}, {}).source && text.values.size() == 2 &&
               text.values[1].find(strerror(EACCES)) != std::string::npos;
    }

    Supervisor &m_sup;
    DeviceRun &m_run;
};

Supervisor::Supervisor(Command &command, EndAfterHandshake end)
    : m_command(command), m_end(end), m_iTotalBlocks(TotalBlocks(command.pair.config)) {
    m_tick.setInterval(kTickMs);
    connect(&m_tick, &QTimer::timeout, this, [this] { Tick(); });
    // Runs are forwarded only by a station that keeps a history and has a line database set.
    // Elsewhere m_pForwarder stays null, which is why each use tests it.
    if (m_command.options.station && m_command.history && !m_command.env.lineDb.isEmpty())
        m_pForwarder = std::make_unique<history::Forwarder>(
            m_command.history->Path(), m_command.env.lineDb.toStdString(),
            [this](const history::Forwarder::State &state) {
                // Both callbacks copy what they were given and post it, so OnLine and the output
                // are used on the main thread only.
                m_queue.Post([this, state] { OnLine(state); });
            },
            [this](const std::string &notice) {
                m_queue.Post([this, notice] {
                    m_command.output.Warning(
                        "The line's database says: " + QString::fromStdString(notice), {});
                });
            },
            m_command.env.lineRetry, m_command.env.lineLimits);
}

void Supervisor::OnLine(const history::Forwarder::State &state) {
    // Said once an outage: its reason may change as the server goes down,
    // comes up and refuses, while the backlog shows in the status.
    const bool failing = !m_line.problem.empty();
    // The old problem is read before this line replaces it, since only a change between none and
    // some is told. Going from none to "refused" warns, from "refused" to "timeout" says nothing,
    // and back to none gives the notice.
    m_line = state;
    if (!failing && !state.problem.empty())
        m_command.output.Warning(
            "The line's database has not taken the latest runs, which wait here: " +
                QString::fromStdString(state.problem),
            {});
    else if (failing && state.problem.empty())
        m_command.output.Notice("The line's database takes runs again");
    TellService();
}

Supervisor::~Supervisor() {
    // Its callbacks use this object and m_queue, so it goes first, while both still exist.
    m_pForwarder.reset();
    // Only after an error that ended the command early: stop and wait.
    for (const auto &run : m_runs) {
        run->stop = true;
        // Destroying a std::thread that is still joinable ends the process, so each one is joined
        // before its run goes.
        if (run->thread.joinable())
            run->thread.join();
    }
}

void Supervisor::Start(const HidDeviceInfo &info) {
    auto run = std::make_unique<DeviceRun>();
    // The reference stays good after the unique_ptr is moved into m_runs, since the run itself
    // does not move.
    DeviceRun &r = *run;
    // A device whose job then cannot start is counted too, so numbers are not used twice and the
    // summary knows that more than one was tried.
    r.number = ++m_tally.started;
    r.info = info;
    r.view = {QString::fromStdString(info.path), QString::fromStdString(info.serial),
              QString::fromStdString(info.port)};
    r.clock.start();
    r.events = std::make_unique<Events>(*this, r);
    // Made before the trace and the job: the trace stores the paths of both files, and the job
    // talks to the device through the backend that this object supplies.
    r.files = std::make_unique<RunFiles>(m_command,
                                         m_end == EndAfterHandshake::Always ? "version" : "update",
                                         info, r.view, QDateTime::currentDateTimeUtc(), r.number);
    m_command.output.Phase(r.view, "handshake");
    if (RunWatch *watch = m_command.env.watch) {
        watch->Started(r.number, r.view);
        watch->Stage(r.number, r.stage);
    }
    JobOptions options;
    options.end = m_end;
    options.settleTime = m_command.env.settleTime;
    options.stop = &r.stop;
    options.diagnostics = m_command.Diagnostics();
    if (m_command.history) {
        RunBegin begin;
        begin.facts = m_command.facts;
        begin.device = info;
        begin.recordFile = QFile::encodeName(r.files->RecordPath()).toStdString();
        begin.captureFile = QFile::encodeName(r.files->CapturePath()).toStdString();
        r.trace = std::make_unique<RunTrace>(*m_command.history, std::move(begin));
        options.trace = r.trace.get();
    }
    DeviceJob job(r.files->Backend(), m_command.pair, info, options, *r.events, m_queue);
    // One that cannot start has ended by the time this returns (OnFinished).
    const auto &startThread = m_command.env.startThread;
    // The thread's body holds its own copy of the job, because the local one ends with this
    // method. The references captured by the other lambda are used only to store the new thread in
    // the run.
    if (!job.Start([&r, &startThread](
                       std::function<void()> body) { r.thread = startThread(std::move(body)); },
                   [job]() mutable { job.Run(); }, RunOutcome::Phase::Handshake))
        return;
    // The thread may be running already, but its events wait in m_queue until the main thread
    // returns to its loop, so OnFinished will find the run here.
    m_runs.push_back(std::move(run));
    if (m_pForwarder)
        m_pForwarder->Wake();
    TellService();
}

void Supervisor::Ready() {
    NotifyService("READY=1\nSTATUS=" + Output::RunningText(m_tally.counts, int(m_runs.size())));
}

void Supervisor::TellService() {
    if (!m_command.options.station)
        return;
    QString status = Output::RunningText(m_tally.counts, int(m_runs.size()));
    if (m_pForwarder) {
        // A negative backlog means that the history could not be read. With a backlog of 3 the
        // status ends in "; 3 runs waiting for the line's database", and a bare problem is named
        // only when nothing waits.
        if (m_line.backlog > 0)
            status += QString("; %1 runs waiting for the line's database").arg(m_line.backlog);
        else if (m_line.backlog < 0)
            status += "; the history cannot be read: nothing goes to the line's database";
        else if (!m_line.problem.empty())
            status += "; the line's database not reached";
    }
    NotifyService("STATUS=" + status);
}

Figures Supervisor::FiguresOf(const DeviceRun &run) const {
    Figures f;
    f.blocks = run.blocks;
    f.totalBlocks = m_iTotalBlocks;
    // Before the download, and in its first millisecond, this is 0: the speed and the time left
    // then keep their "not known" values and nothing is divided by zero.
    const qint64 ms = run.downloadStartMs >= 0 ? run.clock.elapsed() - run.downloadStartMs : 0;
    if (ms > 0 && run.blocks > 0) {
        // A block is 16 bytes. 1000 blocks in 2000 ms make 8000 bytes per second, and with 3000
        // blocks in all the other 2000 need 4 seconds.
        f.bytesPerSecond = run.blocks * 16.0 * 1000 / double(ms);
        f.secondsLeft = (m_iTotalBlocks - run.blocks) * 16.0 / f.bytesPerSecond;
    }
    return f;
}

void Supervisor::OnFinished(DeviceRun &run, RunResult result) {
    // The thread has to be over before its run is destroyed at the end of this method.
    if (run.thread.joinable())
        run.thread.join();
    // A run that never started had no thread, no time and no live line, and
    // the command goes on with the other devices.
    const auto at =
        std::find_if(m_runs.begin(), m_runs.end(),
                     [&run](const std::unique_ptr<DeviceRun> &r) { return r.get() == &run; });
    const bool ran = at != m_runs.end();
    result.seconds = ran ? run.clock.elapsed() / 1000.0 : 0;
    // Counted before anything is shown, so the station text, the service status and the watch
    // below all include this run.
    m_tally.counts.Add(result.Ending());
    for (const QString &problem : run.files->End(result)) {
        // The device's run is told as it went; the missing proof fails the command.
        m_tally.filesFailed = true;
        m_command.output.Warning(problem, {run.view.path});
    }
    // A history problem is told once per command, not again for each device that ends.
    if (m_command.history && !m_bHistoryProblemSaid) {
        const std::string problem = m_command.history->Problem();
        if (!problem.empty()) {
            m_bHistoryProblemSaid = true;
            m_command.output.Warning(
                "Can't keep the run history in " + QString::fromStdString(problem), {});
        }
    }
    // Kept until the end: the call under way belongs to it.
    std::unique_ptr<DeviceRun> ended;
    if (ran) {
        // Taken out before the redraw and the status texts, so the number of running devices no
        // longer includes it.
        ended = std::move(*at);
        m_runs.erase(at);
    }
    if (ran)
        Redraw(); // its live line goes before its result line comes
    m_command.output.Result(run.view, result);
    if (ran && m_command.options.station && !m_command.options.json && !m_command.output.Live())
        m_command.output.Notice(Output::StationText(m_tally.counts, int(m_runs.size())));
    if (m_pForwarder)
        m_pForwarder->Wake();
    TellService();
    // Completed and skipped runs are the ones reported as ended with the end command, so the
    // source can expect such a device to disappear and return.
    if (m_pRunEnded)
        m_pRunEnded->RunEnded(run.info.path, result.Ending() == RunOutcome::Result::Completed ||
                                                 result.Ending() == RunOutcome::Result::Skipped);
    // After the source: a device it finds gone at the end left during the run.
    if (RunWatch *watch = m_command.env.watch)
        watch->Ended(run.number, result, m_tally.counts);
    // A run that could not start ends inside Start, perhaps while the source still has devices to
    // start, and a check here could end the command before them. Exec checks again once the source
    // has begun.
    if (ran)
        CheckDone();
}

void Supervisor::Watch(const DeviceRun &run) {
    if (RunWatch *watch = m_command.env.watch)
        watch->Stage(run.number, run.stage);
}

void Supervisor::Redraw() {
    if (!m_command.output.Live())
        return;
    std::vector<LiveRun> live;
    for (const auto &run : m_runs)
        live.push_back({run->view, run->stage, FiguresOf(*run)});
    m_command.output.ShowRunning(live, m_command.options.station && !m_bDone
                                           ? Output::StationText(m_tally.counts, int(m_runs.size()))
                                           : QString());
}

void Supervisor::Tick() {
    Interrupts *interrupts = m_command.env.interrupts;
    // Takes signals until none is left, so several that came within one tick are all handled.
    // Without an interrupts object there is nothing to take.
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
    // The timer is invalid until the first warning, so a first Ctrl-C never counts as confirmed.
    const bool confirmed = m_warnedAt.isValid() && m_warnedAt.elapsed() <= kConfirmMs;
    // Only Ctrl-C during a download or its finishing asks again; other signals, or runs still in
    // the handshake, stop at once. After a warning, a second press at 3 seconds stops, while one
    // at 6 seconds warns anew.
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
    // Set before CheckDone, which lets a waiting command or a station end only when it is
    // stopping.
    m_bStopping = true;
    if (m_command.options.station)
        NotifyService("STOPPING=1");
    if (!m_runs.empty())
        m_command.output.Notice("Stopping: the running exchanges end, then the channels close");
    // This only asks: each run ends in its own time and comes back through OnFinished, whose
    // CheckDone ends the command after the last one. With no runs the check below ends it right
    // away.
    for (const auto &run : m_runs)
        run->stop = true;
    CheckDone();
}

void Supervisor::SetWaiting(bool waiting) {
    m_bWaiting = waiting;
}

void Supervisor::CheckDone() {
    // A source still waiting for a device keeps the command alive, but not once it is stopping.
    if (m_bDone || !m_runs.empty() || (m_bWaiting && !m_bStopping))
        return;
    // A station with no device running is idle, not done, and goes on until it is stopped.
    if (m_command.options.station && !m_bStopping)
        return;
    m_tally.stopped = m_bStopping;
    m_tally.station = m_command.options.station;
    const int status = ExitStatus(m_tally);
    m_command.output.ShowRunning({}, QString());
    if (m_command.options.station)
        NotifyService("STATUS=" + Output::StoppedText(m_tally.counts));
    // A single device in text mode has its result line already, so the summary is left out there.
    if (m_command.options.json || m_command.options.station || m_tally.started > 1)
        m_command.output.Summary(m_tally.counts, status);
    Finish(status);
}

void Supervisor::Finish(int status) {
    // The source can call this before the loop runs, when exit has no effect. The flag then keeps
    // Exec from entering a loop that nothing would end.
    m_bDone = true;
    m_iStatus = status;
    m_tick.stop();
    m_loop.exit();
}

int Supervisor::Exec() {
    // Covers a source that started nothing, or only runs that could not start: no later event
    // would end the loop.
    CheckDone();
    if (!m_bDone) {
        m_tick.start();
        m_loop.exec();
    }
    return m_iStatus;
}

} // namespace cli

namespace cli {

int RunDevices(Command &command, EndAfterHandshake end) {
    Supervisor supervisor(command, end);
    // Declared after the supervisor it refers to, so it is destroyed first.
    DeviceSource source(command, supervisor);
    supervisor.SetRunEnded(&source);
    // The watch is told of the command before the source begins, since Begin may already start
    // runs.
    if (command.env.watch)
        command.env.watch->Begin(command);
    source.Begin();
    const int status = supervisor.Exec();
    // The supervisor outlives the source, so it must not keep a pointer to it.
    supervisor.SetRunEnded(nullptr);
    return status;
}

} // namespace cli
