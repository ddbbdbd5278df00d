// SPDX-License-Identifier: MIT
#include "SimHidBackend.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace sim {

// Simulates HID devices in memory, from plugging and listing to timed reports. The backend's Open
// asks a device to Connect and wraps the id it gets in a connection, whose reads and writes come
// back to the device with that id. Write passes a frame to the current responder and queues the
// timed answers for every open connection; Read hands them out once the clock reaches them. A
// device's state is guarded by its own mutex, which methods ending in Locked expect to be held
// already. Presence changes are announced after that mutex is released, so that a watcher may
// query the device.
SimDevice::SimDevice(const HidDeviceInfo &info, DeviceModel model, WaitClock &clock)
    : m_info(info), m_clock(clock), m_model(std::move(model)) {}

// Changes the model's responder alone; one given to SetResponder keeps its own timing.
void SimDevice::SetLatency(std::chrono::microseconds latency) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_modelResponder.SetLatency(latency);
}

void SimDevice::SetCloseDelay(std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closeDelay = delay;
}

void SimDevice::SetOpenError(const std::string &error) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_openError = error;
}

void SimDevice::AddFault(const Fault &fault) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_model.AddFault(fault);
}

void SimDevice::SetResponder(std::shared_ptr<Responder> responder) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_responder = std::move(responder);
}

Responder &SimDevice::ResponderLocked() {
    return m_responder ? *m_responder : m_modelResponder;
}

// Turns a planned departure into an actual one. It returns true to one caller, who must then
// release the mutex and call m_onPresence. Resetting m_goneAt keeps a later Replug from ending at
// once on the old time.
bool SimDevice::GoneLocked(TimePoint now) {
    if (now < m_goneAt || !m_bPresent)
        return false;
    m_bPresent = false;
    m_goneAt = TimePoint::max();
    m_changed.notify_all();
    return true;
}

void SimDevice::Inject(const std::vector<unsigned char> &report) {
    std::lock_guard<std::mutex> lock(m_mutex);
    QueueLocked({{m_clock.Now(), report}});
}

// The first report comes one full period from now, not at once.
void SimDevice::SetNoise(std::chrono::microseconds period, std::vector<unsigned char> report) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_noisePeriod = period;
    m_noise = std::move(report);
    m_nextNoise = m_clock.Now() + period;
}

// Read calls this to catch up on the periods that have passed, giving each report its own due
// time. With a period of 10, the next at 10 and now at 35, it queues reports for 10, 20 and 30 and
// returns 40. A period of zero or less must leave early, or the loop would not advance.
SimDevice::TimePoint SimDevice::NoiseLocked(TimePoint now) {
    if (m_noisePeriod.count() <= 0)
        return TimePoint::max();
    for (; m_nextNoise <= now; m_nextNoise += m_noisePeriod)
        QueueLocked({{m_nextNoise, m_noise}});
    return m_nextNoise;
}

// The queues stay in place, because Replug needs their ids to know which connections were open
// before the device went.
void SimDevice::Unplug() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bPresent = false;
        m_changed.notify_all();
    }
    if (m_onPresence)
        m_onPresence(false);
}

void SimDevice::Replug() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bPresent)
            return;
        // Marked dead before the device is present again, both under one lock, so no old
        // connection can slip through. If 1 and 2 were open, both are refused from here on, while
        // the next Connect gets a fresh id.
        for (const auto &queue : m_queues)
            m_dead.insert(queue.first);
        m_bPresent = true;
    }
    if (m_onPresence)
        m_onPresence(true);
}

bool SimDevice::present() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bPresent;
}

std::vector<unsigned char> SimDevice::flash() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_model.flash();
}

uint32_t SimDevice::flashBase() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_model.flashBase();
}

std::vector<std::vector<unsigned char>> SimDevice::frames() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_model.frames();
}

size_t SimDevice::frameCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_model.frames().size();
}

std::vector<WaitClock::time_point> SimDevice::frameTimes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frameTimes;
}

DeviceModel::Mode SimDevice::mode() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_model.mode();
}

int SimDevice::openConnections() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_queues.size());
}

// Ids start at 1, which leaves 0 free to mean failure, with the reason in error.
int SimDevice::Connect(std::string &error) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bPresent) {
        error = "No such device";
        return 0;
    }
    if (!m_openError.empty()) {
        error = m_openError;
        return 0;
    }
    const int id = m_iNextConnection++;
    const Reaction opened = ResponderLocked().Opened(m_clock.Now());
    // Indexing creates the queue even when there are no opening reports, and that entry is what
    // makes the connection count as open. These reports go to the new connection alone, unlike
    // those sent through QueueLocked.
    m_queues[id].Add(opened.reports);
    if (opened.goneAt)
        m_goneAt = std::min(m_goneAt, *opened.goneAt);
    return id;
}

// The delay is slept without the mutex, so other connections keep working meanwhile. Until it is
// over this one still counts as open and still collects reports. The sleep is in real time, even
// on a virtual clock.
void SimDevice::Disconnect(int connection) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const std::chrono::milliseconds delay = m_closeDelay;
    lock.unlock();
    std::this_thread::sleep_for(delay);
    lock.lock();
    m_queues.erase(connection);
    m_dead.erase(connection);
}

void SimDevice::QueueLocked(const std::vector<TimedReport> &reports) {
    for (auto &queue : m_queues)
        queue.second.Add(reports);
    m_changed.notify_all();
}

// Returns length when the host's write succeeds and -1 when it fails. The checks run in order: a
// dead connection or absent device first, then a departure that has come due, and only then does
// the responder see the frame.
int SimDevice::Write(int connection, const unsigned char *data, int length) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_bPresent || m_dead.count(connection))
        return -1;
    const TimePoint now = m_clock.Now();
    if (GoneLocked(now)) {
        lock.unlock();
        if (m_onPresence)
            m_onPresence(false);
        return -1;
    }
    const Reaction reaction = ResponderLocked().Receive(data, length, now);
    // Noted before the failure check, because a frame can reach the device although the host is
    // told that its write failed.
    if (reaction.reached)
        m_frameTimes.push_back(now);
    if (reaction.writeFails)
        return -1;
    // The frame was taken, so the write succeeds even though the device is gone; the next call
    // returns -1.
    if (reaction.vanished) {
        m_bPresent = false;
        m_changed.notify_all();
        lock.unlock();
        if (m_onPresence)
            m_onPresence(false);
        return length;
    }
    if (reaction.goneAt)
        m_goneAt = std::min(m_goneAt, *reaction.goneAt);
    QueueLocked(reaction.reports);
    return length;
}

// Returns the bytes copied, 0 on timeout, or -1 when the device or connection is gone. A timeout
// of zero or less still makes one pass, so a report already due is delivered.
int SimDevice::Read(int connection, unsigned char *buffer, int capacity, int timeoutMs) {
    const TimePoint deadline =
        m_clock.Now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        const TimePoint now = m_clock.Now();
        if (!m_bPresent || m_dead.count(connection))
            return -1;
        const TimePoint nextNoise = NoiseLocked(now);
        // Comes before the departure check so that earlier reports are not lost. If the device
        // leaves at 100 and reports are due at 90 and 110, a read at 120 returns the first and the
        // following read returns -1.
        ReportQueue &q = m_queues[connection];
        // What was sent before a replayed device went still arrives.
        if (const auto report = q.PopDue(std::min(now, m_goneAt))) {
            // A report longer than the buffer is cut to capacity; the rest is gone, as the report
            // has left the queue.
            const int n = std::min(capacity, int(report->size()));
            memcpy(buffer, report->data(), size_t(n));
            return n;
        }
        if (GoneLocked(now)) {
            lock.unlock();
            if (m_onPresence)
                m_onPresence(false);
            return -1;
        }
        if (now >= deadline)
            return 0;
        // Sleeps until the earliest event. With the deadline at 100, noise at 20 and a reply at 5,
        // it wakes at 5. On a real clock wait_until releases the mutex, letting other threads
        // write, inject or unplug and wake this one early; the loop then checks everything again,
        // so a needless wake does no harm.
        const TimePoint wake = std::min({deadline, nextNoise, q.NextDue(), m_goneAt});
        if (m_clock.IsVirtual())
            m_clock.SleepUntil(wake);
        else
            m_changed.wait_until(lock, wake);
    }
}

namespace {
// Shares ownership of the device, so it stays valid as long as a connection does. Destroying the
// connection takes as long as the device's close delay.
class SimConnection : public HidConnection {
public:
    SimConnection(HidDeviceInfo listed, std::shared_ptr<SimDevice> device, int id)
        : HidConnection(std::move(listed)), m_device(std::move(device)), m_id(id) {}
    ~SimConnection() override { m_device->Disconnect(m_id); }
    int Write(const unsigned char *data, int length) override {
        return m_device->Write(m_id, data, length);
    }
    int Read(unsigned char *buffer, int capacity, int timeoutMs) override {
        return m_device->Read(m_id, buffer, capacity, timeoutMs);
    }

private:
    bool Ids(int &vendorId, int &productId) override {
        vendorId = m_device->info().vendorId;
        productId = m_device->info().productId;
        return true;
    }

private:
    std::shared_ptr<SimDevice> m_device;
    int m_id;
};
} // namespace

std::shared_ptr<SimDevice> SimHidBackend::Plug(int vendorId, int productId, DeviceModel model,
                                               int usagePage, int usage) {
    HidDeviceInfo info;
    info.vendorId = vendorId;
    info.productId = productId;
    info.usagePage = usagePage;
    info.usage = usage;
    return Plug(info, std::move(model));
}

// The empty model is filler for the constructor: while a replay is set it answers the frames, and
// the model sees none of them.
std::shared_ptr<SimDevice> SimHidBackend::PlugReplay(const capture::Header &header,
                                                     std::shared_ptr<CaptureReplay> replay) {
    HidDeviceInfo info;
    info.path = header.path;
    info.vendorId = header.vid;
    info.productId = header.pid;
    info.usagePage = 0xFF00;
    info.usage = 1;
    info.serial = header.serial;
    info.port = header.port;
    return Plug(info, DeviceModel(0, 0, {}), std::move(replay));
}

std::shared_ptr<SimDevice> SimHidBackend::Plug(HidDeviceInfo info, DeviceModel model) {
    return Plug(std::move(info), std::move(model), nullptr);
}

// Devices stay in the list after an unplug, so the size gives each unnamed one a new number: the
// first becomes "sim0" with serial "SIM-sim0".
std::shared_ptr<SimDevice> SimHidBackend::Plug(HidDeviceInfo info, DeviceModel model,
                                               std::shared_ptr<Responder> responder) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (info.path.empty())
        info.path = "sim" + std::to_string(m_devices.size());
    if (info.serial.empty())
        info.serial = "SIM-" + info.path;
    auto device = std::make_shared<SimDevice>(info, std::move(model), m_clock);
    // Set before the device enters the list, where other threads can find it. The callback keeps a
    // pointer to this backend, which must therefore outlive any later Unplug or Replug.
    device->m_responder = std::move(responder);
    device->m_onPresence = [this, path = info.path](bool present) {
        m_watches.Notify(present ? std::vector<std::string>() : std::vector<std::string>{path});
    };
    m_devices.push_back(device);
    // Released first, because a watcher may well call Enumerate, which takes the same mutex. An
    // empty list of gone paths announces an arrival.
    lock.unlock();
    m_watches.Notify({});
    return device;
}

std::unique_ptr<HotPlugWatch> SimHidBackend::WatchDevices(DevicesChanged changed) {
    if (!m_bReportsChanges)
        return nullptr;
    return m_watches.Watch(std::move(changed));
}

// An id of 0 matches any value. The listed total grows by the whole list, absent and filtered
// devices included, since it measures the work of walking it.
std::vector<HidDeviceInfo> SimHidBackend::Enumerate(int vendorId, int productId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_enumerations;
    m_listed += long(m_devices.size());
    std::vector<HidDeviceInfo> found;
    for (const auto &device : m_devices) {
        const HidDeviceInfo &info = device->info();
        if (device->present() && (vendorId == 0 || info.vendorId == vendorId) &&
            (productId == 0 || info.productId == productId))
            found.push_back(info);
    }
    return found;
}

// Null with an empty error means that the device is not there; null with a reason means that it is
// there but refused to open.
std::unique_ptr<HidConnection> SimHidBackend::Open(const HidDeviceInfo &device,
                                                   std::string &error) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto &candidate : m_devices) {
        if (candidate->info().path != device.path || !candidate->present())
            continue;
        const int id = candidate->Connect(error);
        if (id == 0) {
            // Connect reports an absent device as an error too, so presence is checked again to
            // tell a device that has just left from a refusal.
            if (!candidate->present())
                error.clear(); // gone in between
            return nullptr;
        }
        return std::make_unique<SimConnection>(device, candidate, id);
    }
    error.clear();
    return nullptr;
}

} // namespace sim
