// SPDX-License-Identifier: MIT
#pragma once

#include "Settings.h"
#include "hid/HidBackend.h"

#include <QElapsedTimer>
#include <QTimer>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class MainThreadQueue;

namespace station {

class Listener;

// What a device source asks of whatever runs the devices it finds. Main
// thread only.
class Runner {
public:
    virtual ~Runner() = default;
    // Starts a device's run.
    virtual void Start(const HidDeviceInfo &device) = 0;
    // Ends with status (its error said already).
    virtual void Finish(int status) = 0;
    // While a source waits for a device, no run left does not end the runner.
    virtual void SetWaiting(bool waiting) = 0;
    virtual bool Stopping() const = 0;
    virtual bool Done() const = 0;
    // Where other threads hand calls to the main thread.
    virtual MainThreadQueue &Queue() = 0;
};

// Finds the devices a station runs: the ones its settings choose, waiting for
// them with --wait, or in station mode every matching device as it appears.
// Learns of arrivals from the backend's events, and enumerates from time to
// time only with a backend that cannot report them. Main thread only.
class DeviceSource : public QObject {
public:
    DeviceSource(const Settings &settings, const Pair &pair, HidBackend &backend, Runner &runner,
                 Listener &listener);
    ~DeviceSource() override;

    // Listens, then takes a first look: the devices to run now. What it
    // finds later goes to the runner.
    std::vector<HidDeviceInfo> Begin();
    // The run of the device at path has ended; endSent: with the end
    // command (the device may be restarting).
    void RunEnded(const std::string &path, bool endSent);

private:
    std::vector<HidDeviceInfo> Enumerate();
    void Choose();
    // scan: a look no event asked for.
    void StationLook(bool scan = false);
    // gone: the paths the backend saw removed.
    void OnChanged(const std::vector<std::string> &gone);
    // Station: tells the listener.
    void TellGone(const std::string &path);
    // A device to run: the first look's, or the runner's.
    void Take(const HidDeviceInfo &device);

    const Settings &m_settings;
    const Pair &m_pair;
    HidBackend &m_backend;
    Runner &m_runner;
    Listener &m_listener;
    QTimer m_poll;
    QTimer m_rescan;
    bool m_bSaidScanning = false;
    std::set<std::string> m_scanned; // unknown at the last scan
    bool m_bWaiting = false;
    std::vector<HidDeviceInfo> *m_pFirst = nullptr; // during the first look
    QElapsedTimer m_waitClock;
    // Station: the paths whose device was taken, until it is seen gone.
    struct Handled {
        bool ended = false; // its run has ended
        bool left = false;  // removed during its run
    };
    std::map<std::string, Handled> m_handled;
    std::unique_ptr<HotPlugWatch> m_watch; // last: gone before what it calls
};

} // namespace station
