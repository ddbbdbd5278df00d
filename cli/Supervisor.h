// SPDX-License-Identifier: MIT
#pragma once

#include "Command.h"
#include "job/MainThreadQueue.h"
#include "protocol/Session.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <functional>
#include <list>
#include <memory>
#include <string>

namespace cli {

// Runs devices, each on a thread of its own through the device job, and
// shows what they do: starts and finishes runs, keeps the counts, the
// records and the live lines, takes Ctrl-C, and decides the exit status.
// Main thread only.
class Supervisor : public QObject {
public:
    // end: what the handshake does after reading the version.
    Supervisor(Command &command, EndAfterHandshake end);
    ~Supervisor() override;

    // Starts a device's run.
    void Start(const HidDeviceInfo &device);
    // Ends the command with status (its error said already).
    void Finish(int status);
    // Station mode: listening, with the first look done.
    void Ready();
    // While a source waits for a device, no run left does not end the command.
    void SetWaiting(bool waiting);
    // Told of each device whose run has ended, and whether the run ended
    // with the end command (the device may be restarting).
    std::function<void(const std::string &path, bool endSent)> runEnded;

    bool Stopping() const { return m_bStopping; }
    bool Done() const { return m_bDone; }
    // Where other threads hand calls to the main thread.
    MainThreadQueue &Queue() { return m_queue; }
    // Runs until the command is done; returns its exit status.
    int Exec();

private:
    struct DeviceRun;
    class Events;

    Figures FiguresOf(const DeviceRun &run) const;
    void OnFinished(DeviceRun &run, RunResult result);
    // Counts the result and closes the record.
    void Close(DeviceRun &run, const RunResult &result);
    void Redraw();
    // Station mode run as a service: the running count for systemctl status.
    void TellService();
    void Tick();
    void OnInterrupt(int signal);
    void Stop();
    void CheckDone();
    int Status() const;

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
    int m_iStarted = 0;
    Counts m_counts;
    bool m_bRecordFailed = false;
};

} // namespace cli
