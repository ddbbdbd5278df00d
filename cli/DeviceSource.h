// SPDX-License-Identifier: MIT
#pragma once

#include "Command.h"
#include "Runs.h"
#include "hid/HidBackend.h"

#include <QElapsedTimer>
#include <QTimer>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace cli {

// Finds the devices a command runs: the ones its options choose, waiting for
// them with --wait, or in station mode every matching device as it appears.
// Learns of arrivals from the backend's events, and enumerates from time to
// time only with a backend that cannot report them. Main thread only.
class DeviceSource : public QObject, public IRunEnded {
public:
    DeviceSource(Command &command, IRunner &runner);
    ~DeviceSource() override;

    // Listens, then takes a first look; what it finds goes to the runner.
    void Begin();
    void RunEnded(const std::string &path, bool endSent) override;

private:
    std::vector<HidDeviceInfo> Enumerate();
    void Choose();
    // scan: a look no event asked for.
    void StationLook(bool scan = false);
    // gone: the paths the backend saw removed.
    void OnChanged(const std::vector<std::string> &gone);
    // Station: tells the watching face.
    void TellGone(const std::string &path);

    Command &m_command;
    IRunner &m_runner;
    QTimer m_poll;
    QTimer m_rescan;
    bool m_bSaidScanning = false;
    std::set<std::string> m_scanned; // unknown at the last scan
    bool m_bWaiting = false;
    QElapsedTimer m_waitClock;
    // Station: the paths whose device was taken, until it is seen gone.
    struct Handled {
        bool ended = false; // its run has ended
        bool left = false;  // removed during its run
    };
    std::map<std::string, Handled> m_handled;
    std::unique_ptr<HotPlugWatch> m_watch; // last: gone before what it calls
};

} // namespace cli
