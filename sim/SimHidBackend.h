// SPDX-License-Identifier: MIT
#pragma once

#include "DeviceModel.h"
#include "Replay.h"
#include "ReplySchedule.h"
#include "Responder.h"
#include "SimWatches.h"
#include "hid/HidBackend.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace sim {

// A virtual HID device in this process, answering as its DeviceModel does or
// as another Responder says (a replayed capture). Safe to use
// from any thread: a test may unplug it while a channel waits on it. On a
// virtual clock a waiting read moves the clock to its next event instead.
class SimDevice {
public:
    SimDevice(const HidDeviceInfo &info, DeviceModel model, WaitClock &clock = WaitClock::Steady());

    const HidDeviceInfo &info() const { return m_info; }

    // Time between a frame and its reply (0: at once).
    void SetLatency(std::chrono::microseconds latency);
    // How long closing a connection takes.
    void SetCloseDelay(std::chrono::milliseconds delay);
    // Opening fails with this reason (empty: opens).
    void SetOpenError(const std::string &error);
    void AddFault(const Fault &fault);
    // From now on the device answers as responder says instead of its model
    // (null: its model again).
    void SetResponder(std::shared_ptr<Responder> responder);
    // Queues an input report for every open connection, as if the device had
    // sent it on its own.
    void Inject(const std::vector<unsigned char> &report);
    // From now on sends report on its own every period (0: never again).
    void SetNoise(std::chrono::microseconds period, std::vector<unsigned char> report);
    // The device goes away: waiting reads end with -1, every later call fails.
    void Unplug();
    // The same device comes back at the same path, keeping its flash and its
    // record; connections opened before it went stay dead.
    void Replug();
    bool present() const;

    std::vector<unsigned char> flash() const;
    uint32_t flashBase() const;
    std::vector<std::vector<unsigned char>> frames() const;
    size_t frameCount() const;
    // When each frame of frames() arrived.
    std::vector<std::chrono::steady_clock::time_point> frameTimes() const;
    DeviceModel::Mode mode() const;
    // Channels that have the device open now.
    int openConnections() const;

    // Transport, for SimHidBackend's connections.
    int Connect(std::string &error);
    void Disconnect(int connection);
    int Write(int connection, const unsigned char *data, int length);
    int Read(int connection, unsigned char *buffer, int capacity, int timeoutMs);

private:
    using TimePoint = WaitClock::time_point;
    // Every open connection receives every report.
    void QueueLocked(const std::vector<TimedReport> &reports);
    // Whether a replayed device has gone by now (it is then marked so).
    bool GoneLocked(TimePoint now);
    // Queues the noise due by now; returns when the next is due.
    TimePoint NoiseLocked(TimePoint now);
    Responder &ResponderLocked();

    const HidDeviceInfo m_info;
    WaitClock &m_clock;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    DeviceModel m_model;
    ModelResponder m_modelResponder{m_model};
    std::shared_ptr<Responder> m_responder; // answers instead of the model
    std::chrono::milliseconds m_closeDelay{0};
    std::string m_openError;
    bool m_bPresent = true;
    int m_iNextConnection = 1;
    // Told of Unplug, Replug and a vanish (set by the backend at Plug).
    std::function<void(bool present)> m_onPresence;
    friend class SimHidBackend;
    std::map<int, ReportQueue> m_queues; // per open connection
    std::set<int> m_dead;                // open connections that outlived an unplug
    std::vector<TimePoint> m_frameTimes;
    std::chrono::microseconds m_noisePeriod{0};
    std::vector<unsigned char> m_noise;
    TimePoint m_nextNoise;
    TimePoint m_goneAt = TimePoint::max();
};

// Devices are listed in the order they were plugged in; they and their
// connections run on clock.
class SimHidBackend : public HidBackend {
public:
    explicit SimHidBackend(WaitClock &clock = WaitClock::Steady()) : m_clock(clock) {}

    std::shared_ptr<SimDevice> Plug(int vendorId, int productId, DeviceModel model,
                                    int usagePage = 0xFF00, int usage = 1);
    // A device described by info; an empty path becomes "simN" (N: plug
    // order), an empty serial "SIM-" and the path.
    std::shared_ptr<SimDevice> Plug(HidDeviceInfo info, DeviceModel model);
    // A device described by the capture's first line that answers as replay
    // says.
    std::shared_ptr<SimDevice> PlugReplay(const capture::Header &header,
                                          std::shared_ptr<CaptureReplay> replay);

    std::vector<HidDeviceInfo> Enumerate(int vendorId, int productId) override;
    std::unique_ptr<HidConnection> Open(const HidDeviceInfo &device, std::string &error) override;
    // Plug, Unplug, Replug and a device vanishing are reported, unless
    // SetReportsChanges(false) makes this a backend that cannot tell.
    std::unique_ptr<HotPlugWatch> WatchDevices(DevicesChanged changed) override;
    void SetReportsChanges(bool reports) { m_bReportsChanges = reports; }
    // Watches are made but never called, as where events do not reach a process.
    void SetLosesChanges(bool loses) { m_watches.SetLost(loses); }
    // How many enumerations were made, and how many devices they listed in
    // all: a cost that grows with the square of the devices shows here.
    long Enumerations() const { return m_enumerations.load(); }
    long Listed() const { return m_listed.load(); }
    WaitClock &Clock() override { return m_clock; }

private:
    std::shared_ptr<SimDevice> Plug(HidDeviceInfo info, DeviceModel model,
                                    std::shared_ptr<Responder> responder);

    WaitClock &m_clock;
    std::mutex m_mutex;
    std::vector<std::shared_ptr<SimDevice>> m_devices;
    SimWatches m_watches;
    bool m_bReportsChanges = true;
    std::atomic<long> m_enumerations{0};
    std::atomic<long> m_listed{0};
};

} // namespace sim
