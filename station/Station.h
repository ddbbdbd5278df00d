// SPDX-License-Identifier: MIT
#pragma once

#include "DeviceSource.h"
#include "Listener.h"
#include "Settings.h"
#include "history/LineDatabase.h"
#include "job/MainThreadQueue.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <list>
#include <memory>
#include <vector>

namespace history {
class Store;
}

namespace station {

// Runs devices, each on a thread of its own through the device job: the
// chosen ones, or (station mode) every matching device as it appears. Keeps
// each run as every face reads it, and the counts once; keeps the history
// and forwards it to the line's database; takes stop requests; tells a
// service how it is. Main thread only.
class Station : public QObject, public Runner {
public:
    Station(const Settings &settings, const Pair &pair, HidBackend &backend);
    ~Station() override;

    // Before Run.
    void Listen(Listener &listener) { m_listeners.Add(listener); }
    // Runs until done (a station: until stopped); the exit status.
    int Run();
    // A stop request, as SIGINT or SIGTERM asks: the first SIGINT during a
    // download only warns.
    void Interrupt(int signal);

private:
    struct DeviceRun;
    class Events;

    // Runner
    void Start(const HidDeviceInfo &device) override;
    void Finish(int status) override;
    // Station mode: listening, with the first look's devices started.
    void Ready();
    void SetWaiting(bool waiting) override { m_bWaiting = waiting; }
    bool Stopping() const override { return m_bStopping; }
    bool Done() const override { return m_bDone; }
    MainThreadQueue &Queue() override { return m_queue; }

    void OpenHistory();
    void StartForwarder();
    void UpdateFigures(DeviceRun &run) const;
    void OnFinished(DeviceRun &run, RunResult result);
    void Redraw();
    // Station mode run as a service: the running count for systemctl status.
    void TellService();
    void Tick();
    void Stop();
    void CheckDone();
    // The forwarder's news, on the main thread.
    void OnForwarderState(const history::Forwarder::State &state);
    void SayHistoryProblem();

    const Settings &m_settings;
    const Pair &m_pair;
    HidBackend &m_backend;
    Listeners m_listeners;
    std::unique_ptr<history::Store> m_history;
    RunFacts m_facts;
    MainThreadQueue m_queue;
    QEventLoop m_loop;
    QTimer m_tick;
    int m_iTicks = 0;
    bool m_bDone = false;
    int m_iStatus = 0;
    bool m_bWaiting = false;
    bool m_bStopping = false;
    QElapsedTimer m_warnedAt;
    std::list<std::unique_ptr<DeviceRun>> m_runs; // running, in start order
    Tally m_tally;
    bool m_bHistoryProblemSaid = false;
    // The line's database: after m_queue, so that it stops before the queue
    // its news goes through.
    std::unique_ptr<history::Forwarder> m_pForwarder;
    history::Forwarder::State m_forwarderState;
    std::unique_ptr<DeviceSource> m_source; // last: gone before what it calls
};

} // namespace station
