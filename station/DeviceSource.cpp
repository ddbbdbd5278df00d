// SPDX-License-Identifier: MIT
#include "DeviceSource.h"

#include "Choice.h"
#include "Listener.h"
#include "Status.h"
#include "hid/HIDDevice.h"
#include "job/DeviceJob.h"
#include "job/MainThreadQueue.h"
#include "text/StrFmt.h"

#include <algorithm>
#include <set>

namespace station {

DeviceSource::DeviceSource(const Settings &settings, const Pair &pair, HidBackend &backend,
                           Runner &runner, Listener &listener)
    : m_settings(settings), m_pair(pair), m_backend(backend), m_runner(runner),
      m_listener(listener) {
    m_poll.setInterval(int(settings.pollInterval.count()));
    connect(&m_poll, &QTimer::timeout, this, [this] {
        if (m_settings.station)
            StationLook();
        else
            Choose();
    });
    m_rescan.setInterval(int(settings.rescanInterval.count()));
    connect(&m_rescan, &QTimer::timeout, this, [this] { StationLook(true); });
}

DeviceSource::~DeviceSource() {
    m_watch.reset(); // no call under way from here on
}

void DeviceSource::RunEnded(const std::string &path, bool endSent) {
    const auto handled = m_handled.find(path);
    if (handled == m_handled.end())
        return;
    handled->second.ended = true;
    // A device sent the end command may be restarting: gone for a moment
    // is no new unit. Any other may have been pulled out during its run
    // and not seen gone since: it counts as gone now, or a replug before
    // the next look would go unnoticed.
    if (endSent)
        return;
    if (handled->second.left) {
        m_handled.erase(handled);
        return;
    }
    for (const HidDeviceInfo &device : Enumerate())
        if (device.path == path)
            return;
    m_handled.erase(handled);
    TellGone(path);
}

void DeviceSource::Take(const HidDeviceInfo &device) {
    if (m_pFirst)
        m_pFirst->push_back(device);
    else
        m_runner.Start(device);
}

void DeviceSource::TellGone(const std::string &path) {
    if (m_settings.station)
        m_listener.Gone(QString::fromStdString(path));
}

std::vector<HidDeviceInfo> DeviceSource::Enumerate() {
    CHIDDevice channel(m_backend, m_settings.diagnostics);
    return channel.enumerate(m_pair.vid, m_pair.pid, 0, 0);
}

std::vector<HidDeviceInfo> DeviceSource::Begin() {
    std::vector<HidDeviceInfo> first;
    m_pFirst = &first;
    const Settings &options = m_settings;
    m_waitClock.start();
    // Listening before the first look: nothing plugged in between is missed.
    if (options.wait || options.station) {
        MainThreadQueue &queue = m_runner.Queue();
        m_watch = m_backend.WatchDevices([this, &queue](const std::vector<std::string> &gone) {
            queue.Queue([this, gone] { OnChanged(gone); });
        });
    }
    if (!options.station) {
        Choose();
        m_pFirst = nullptr;
        return first;
    }
    m_listener.Several(true);
    m_listener.Notice(QString::fromStdString(
        StrFmt::Format("Station: every device with USB ids %04x:%04x is updated as it "
                       "appears; Ctrl-C ends",
                       unsigned(m_pair.vid), unsigned(m_pair.pid))));
    if (m_watch)
        m_rescan.start();
    else
        m_poll.start();
    StationLook();
    m_pFirst = nullptr;
    return first;
}

void DeviceSource::OnChanged(const std::vector<std::string> &gone) {
    if (m_runner.Done())
        return;
    // Told before any look: another unit may be at the same path already.
    for (const std::string &path : gone) {
        TellGone(path);
        const auto handled = m_handled.find(path);
        if (handled == m_handled.end())
            continue;
        if (handled->second.ended)
            m_handled.erase(handled);
        else
            handled->second.left = true;
    }
    if (m_settings.station)
        StationLook();
    else if (m_bWaiting)
        Choose();
}

void DeviceSource::Choose() {
    const Settings &options = m_settings;
    Listener &output = m_listener;
    Choice choice =
        ChooseDevices(Enumerate(), options.devices, options.serials, options.ports, options.all);
    if (!choice.error.isEmpty()) {
        output.Error(choice.error, kStatusUsage, choice.details);
        return m_runner.Finish(kStatusUsage);
    }
    QStringList &missing = choice.missing;
    if (!choice.chosen.empty() && missing.isEmpty()) {
        m_bWaiting = false;
        m_runner.SetWaiting(false);
        m_poll.stop();
        m_watch.reset();
        output.Several(choice.chosen.size() > 1);
        for (const HidDeviceInfo &device : choice.chosen)
            Take(device);
        return;
    }
    const bool timeUp =
        options.waitSeconds >= 0 && m_waitClock.elapsed() >= options.waitSeconds * 1000;
    if (!options.wait || timeUp) {
        if (missing.isEmpty())
            missing << m_pair.NoDeviceText();
        output.Error(kNoDevice, kStatusNoDevice, missing);
        return m_runner.Finish(kStatusNoDevice);
    }
    if (!m_bWaiting) {
        m_bWaiting = true;
        m_runner.SetWaiting(true);
        output.Notice(
            QString::fromStdString(StrFmt::Format("Waiting for a device with USB ids %04x:%04x...",
                                                  unsigned(m_pair.vid), unsigned(m_pair.pid))));
    }
    if (m_poll.isActive())
        return;
    if (!m_watch) {
        m_poll.start();
    } else if (options.waitSeconds >= 0) { // arrivals come as events: only the limit is timed
        m_poll.setSingleShot(true);
        m_poll.setTimerType(Qt::PreciseTimer);
        m_poll.start(std::max(1, int(options.waitSeconds * 1000) - int(m_waitClock.elapsed())));
    }
}

void DeviceSource::StationLook(bool scan) {
    if (m_runner.Stopping()) {
        m_poll.stop();
        m_rescan.stop();
        return;
    }
    std::set<std::string> present, unknown;
    for (const HidDeviceInfo &device : Enumerate()) {
        present.insert(device.path);
        if (m_handled.count(device.path))
            continue;
        // A node is listed before udev's rules have given it its permissions
        // and its event has come: a scan takes only what the last scan found
        // and no event has taken since.
        if (scan && !m_scanned.count(device.path)) {
            unknown.insert(device.path);
            continue;
        }
        m_handled.emplace(device.path, Handled());
        if (scan && !m_bSaidScanning) {
            m_bSaidScanning = true;
            const QString path = QString::fromStdString(device.path);
            m_listener.Warning(
                QString("%1 came without an arrival event: devices are also found by "
                        "looking every %2 s")
                    .arg(path)
                    .arg(m_rescan.interval() / 1000.0),
                {path});
        }
        Take(device);
    }
    if (scan)
        m_scanned = unknown;
    // Gone since its run ended: updated again when it comes back.
    for (auto it = m_handled.begin(); it != m_handled.end();) {
        if (!it->second.ended || present.count(it->first)) {
            ++it;
            continue;
        }
        TellGone(it->first);
        it = m_handled.erase(it);
    }
}

} // namespace station
