// SPDX-License-Identifier: MIT
#pragma once

#include "Command.h"
#include "ExitStatus.h"
#include "Runs.h"
#include "history/Line.h"
#include "job/DeviceJob.h"
#include "job/MainThreadQueue.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <functional>
#include <list>
#include <memory>
#include <string>

namespace cli {

// Runs devices, each on a thread of its own through the device job, and
// shows what they do: starts and finishes runs, keeps the counts and the
// live lines, takes Ctrl-C, tells a service how it is, and ends the command
// with its exit status. Main thread only.
class Supervisor : public QObject, public IRunner {
public:
    // end: what the handshake does after reading the version.
    Supervisor(Command &command, EndAfterHandshake end);
    ~Supervisor() override;

    void Start(const HidDeviceInfo &device) override;
    void Finish(int status) override;
    void Ready() override;
    void SetWaiting(bool waiting) override;
    bool Stopping() const override { return m_bStopping; }
    bool Done() const override { return m_bDone; }
    MainThreadQueue &Queue() override { return m_queue; }

    // Told of each device whose run has ended (nullptr: none).
    void SetRunEnded(IRunEnded *listener) { m_pRunEnded = listener; }
    // Runs until the command is done; returns its exit status.
    int Exec();

private:
    struct DeviceRun;
    class Events;

    Figures FiguresOf(const DeviceRun &run) const;
    void OnFinished(DeviceRun &run, RunResult result);
    // The run's stage to the watching face.
    void Watch(const DeviceRun &run);
    void Redraw();
    // Station mode run as a service: the running count for systemctl status.
    void TellService();
    void Tick();
    void OnInterrupt(int signal);
    void Stop();
    void CheckDone();
    // The forwarder's news, on the main thread.
    void OnLine(const history::Forwarder::State &state);

    Command &m_command;
    const EndAfterHandshake m_end;
    long long m_iTotalBlocks = 0;
    MainThreadQueue m_queue;
    QEventLoop m_loop;
    QTimer m_tick;
    int m_iTicks = 0;
    bool m_bDone = false;
    int m_iStatus = kStatusCompleted;
    bool m_bWaiting = false;
    bool m_bStopping = false;
    QElapsedTimer m_warnedAt;
    std::list<std::unique_ptr<DeviceRun>> m_runs; // running, in start order
    RunTally m_tally;
    IRunEnded *m_pRunEnded = nullptr;
    bool m_bHistoryProblemSaid = false;
    // A station given the line's database: after m_queue, so that it stops
    // before the queue its news goes through.
    std::unique_ptr<history::Forwarder> m_pForwarder;
    history::Forwarder::State m_line;
};

// A command's devices chosen, waited for or (station) taken as they come,
// each run to its end: the exit status.
int RunDevices(Command &command, EndAfterHandshake end);

} // namespace cli
