// SPDX-License-Identifier: MIT
// The hidapi backend against scripted stand-ins for hidapi and (Linux)
// libudev: what it makes of the reads hidapi hands over, whichever of
// hidapi's backends is loaded, and how its threads call the libraries.
#include "Node.h"
#include "hid/GlobalStateLock.h"
#include "hid/HIDDevice.h"
#include "hid/HidapiBackend.h"

#include <hidapi.h>
#ifdef UPDATER_LINUX
#include <fcntl.h>
#include <libudev.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <QtTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

using Bytes = std::vector<unsigned char>;
Q_DECLARE_METATYPE(std::vector<Bytes>)

namespace {

// What the stand-in's reads hand over, in order: a report, an empty read (a
// zero-length packet, as the libusb backend gives it), or {0xFF, 0xFF} for a
// device gone. Once it is used up, a read times out.
std::deque<Bytes> g_reads;
// Each read's time-out, as asked.
std::vector<int> g_waits;
int g_device; // the one handle the stand-in gives out

const Bytes kZeroLength;
const Bytes kGone{0xFF, 0xFF};

Bytes Reply(unsigned char code) {
    Bytes r(32, 0);
    r[0] = 0x55;
    r[1] = 0x4F;
    r[2] = code;
    return r;
}

#ifdef UPDATER_LINUX
// libudev keeps process-wide state and no lock; so does the stand-in: every
// call touches g_udevState, which ThreadSanitizer reports when two threads do
// so outside one lock. Two calls under way at once are counted in any build.
long g_udevState;
std::atomic<int> g_inUdev{0};
std::atomic<int> g_overlaps{0};
// Calls on an object from a thread other than the one that made it, which
// libudev forbids even under a lock.
std::atomic<int> g_strayCalls{0};
// Where the test announces events to the watch's monitor: a byte each.
std::atomic<int> g_monitorInput{-1};

class UdevCall {
public:
    explicit UdevCall(std::thread::id owner = std::this_thread::get_id()) {
        if (g_inUdev++ > 0)
            ++g_overlaps;
        if (owner != std::this_thread::get_id())
            ++g_strayCalls;
        ++g_udevState;
        // Long enough for another thread's call to come in meanwhile.
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    ~UdevCall() { --g_inUdev; }
    UdevCall(const UdevCall &) = delete;
    UdevCall &operator=(const UdevCall &) = delete;
};

// hidapi's hidraw backend asks libudev in these calls.
void AsHidrawDoes() {
    udev_unref(udev_new());
}
#else
void AsHidrawDoes() {}
#endif

// The node the stand-in's enumeration lists: a character device, as a
// hidraw node is.
const char kListedNode[] = "/dev/null";

} // namespace

#ifdef UPDATER_LINUX
struct udev {
    std::thread::id owner = std::this_thread::get_id();
};
struct udev_monitor {
    std::thread::id owner = std::this_thread::get_id();
    int events[2] = {-1, -1};
};
struct udev_device {
    std::thread::id owner = std::this_thread::get_id();
    std::string subsystem, action, node, sysname;
    udev_device *parent = nullptr; // owned
};
#endif

extern "C" {
#ifdef UPDATER_LINUX
udev *udev_new() {
    UdevCall call;
    return new udev;
}
udev *udev_unref(udev *context) {
    if (context != nullptr) {
        UdevCall call(context->owner);
        delete context;
    }
    return nullptr;
}
udev_monitor *udev_monitor_new_from_netlink(udev *context, const char *) {
    UdevCall call(context->owner);
    auto *monitor = new udev_monitor;
    if (pipe2(monitor->events, O_NONBLOCK | O_CLOEXEC) != 0) {
        delete monitor;
        return nullptr;
    }
    g_monitorInput = monitor->events[1];
    return monitor;
}
int udev_monitor_filter_add_match_subsystem_devtype(udev_monitor *monitor, const char *,
                                                    const char *) {
    UdevCall call(monitor->owner);
    return 0;
}
int udev_monitor_enable_receiving(udev_monitor *monitor) {
    UdevCall call(monitor->owner);
    return 0;
}
int udev_monitor_get_fd(udev_monitor *monitor) {
    UdevCall call(monitor->owner);
    return monitor->events[0];
}
// Each byte announced is an event: 'r' the removal of /dev/hidraw7, 'a' its
// arrival.
udev_device *udev_monitor_receive_device(udev_monitor *monitor) {
    UdevCall call(monitor->owner);
    char event;
    if (read(monitor->events[0], &event, 1) != 1)
        return nullptr;
    auto *device = new udev_device;
    device->subsystem = "hidraw";
    device->action = event == 'r' ? "remove" : "add";
    device->node = "/dev/hidraw7";
    return device;
}
udev_monitor *udev_monitor_unref(udev_monitor *monitor) {
    if (monitor != nullptr) {
        UdevCall call(monitor->owner);
        g_monitorInput = -1;
        for (int fd : monitor->events)
            close(fd);
        delete monitor;
    }
    return nullptr;
}
// The listed node hangs off USB port 1-2.3.
udev_device *udev_device_new_from_devnum(udev *context, char type, dev_t devnum) {
    UdevCall call(context->owner);
    struct stat st {};
    if (type != 'c' || stat(kListedNode, &st) != 0 || st.st_rdev != devnum)
        return nullptr;
    auto *node = new udev_device;
    node->subsystem = "hidraw";
    node->parent = new udev_device;
    node->parent->subsystem = "usb";
    node->parent->sysname = "1-2.3";
    return node;
}
udev_device *udev_device_get_parent_with_subsystem_devtype(udev_device *device, const char *,
                                                           const char *) {
    UdevCall call(device->owner);
    return device->parent;
}
const char *udev_device_get_subsystem(udev_device *device) {
    UdevCall call(device->owner);
    return device->subsystem.c_str();
}
const char *udev_device_get_action(udev_device *device) {
    UdevCall call(device->owner);
    return device->action.c_str();
}
const char *udev_device_get_devnode(udev_device *device) {
    UdevCall call(device->owner);
    return device->node.c_str();
}
const char *udev_device_get_sysname(udev_device *device) {
    UdevCall call(device->owner);
    return device->sysname.c_str();
}
udev_device *udev_device_unref(udev_device *device) {
    if (device != nullptr) {
        UdevCall call(device->owner);
        delete device->parent;
        delete device;
    }
    return nullptr;
}
#endif

int hid_init() {
    return 0;
}
hid_device_info *hid_enumerate(unsigned short, unsigned short) {
    AsHidrawDoes();
    auto *d = static_cast<hid_device_info *>(calloc(1, sizeof(hid_device_info)));
    d->path = strdup(kListedNode);
    d->vendor_id = 0x1234;
    d->product_id = 0x5678;
    return d;
}
void hid_free_enumeration(hid_device_info *d) {
    while (d) {
        hid_device_info *next = d->next;
        free(d->path);
        free(d);
        d = next;
    }
}
hid_device *hid_open_path(const char *) {
    AsHidrawDoes();
    return reinterpret_cast<hid_device *>(&g_device);
}
void hid_close(hid_device *) {}
hid_device_info *hid_get_device_info(hid_device *) {
    AsHidrawDoes();
    static hid_device_info info;
    info.vendor_id = 0x1234;
    info.product_id = 0x5678;
    return &info;
}
const wchar_t *hid_error(hid_device *) {
    return L"fake";
}
int hid_write(hid_device *, const unsigned char *, size_t length) {
    return int(length);
}
int hid_read_timeout(hid_device *, unsigned char *data, size_t length, int milliseconds) {
    g_waits.push_back(milliseconds);
    if (g_reads.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        return 0;
    }
    const Bytes next = g_reads.front();
    g_reads.pop_front();
    if (next == kGone)
        return -1;
    const size_t n = std::min(length, next.size());
    if (n > 0)
        memcpy(data, next.data(), n);
    return int(n);
}
}

#ifdef UPDATER_LINUX
namespace {

// The nodes a watch reports gone, from its own thread.
class Removals {
public:
    DevicesChanged Callback() {
        return [this](const std::vector<std::string> &gone) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_gone.insert(m_gone.end(), gone.begin(), gone.end());
            m_changed.notify_all();
        };
    }
    // Whether count nodes were reported gone within wait.
    bool WaitFor(size_t count, std::chrono::milliseconds wait) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, wait, [&] { return m_gone.size() >= count; });
    }
    std::vector<std::string> Gone() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_gone;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_gone;
};

// Announces an event to the watch's monitor.
bool Announce(char event) {
    return write(g_monitorInput, &event, 1) == 1;
}

} // namespace
#endif

class TestHidapi : public QObject {
    Q_OBJECT

    HidapiBackend m_backend;
    CHIDDevice m_channel{m_backend, nullptr};

private slots:
    void init() {
        g_reads.clear();
        g_waits.clear();
        QCOMPARE(m_channel.open(Node("fake"), 0x1234, 0x5678), 1);
    }
    void cleanup() { m_channel.close(0); }

    // An empty read is no reply: it ends neither an attempt's wait nor a
    // look at what is queued, and the report behind it is the one taken.
    void zeroLengthReadIsNoReply_data() {
        QTest::addColumn<std::vector<Bytes>>("reads");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<Bytes>("taken"); // empty: a time-out

        QTest::newRow("waiting: reply behind an empty read")
            << std::vector<Bytes>{kZeroLength, Reply(0xC5)} << 200 << Reply(0xC5);
        QTest::newRow("not waiting: reply behind an empty read")
            << std::vector<Bytes>{kZeroLength, Reply(0xC5)} << 0 << Reply(0xC5);
        QTest::newRow("waiting: an empty read, then nothing")
            << std::vector<Bytes>{kZeroLength} << 50 << Bytes();
        QTest::newRow("not waiting: nothing") << std::vector<Bytes>{} << 0 << Bytes();
    }
    void zeroLengthReadIsNoReply() {
        QFETCH(std::vector<Bytes>, reads);
        QFETCH(int, timeoutMs);
        QFETCH(Bytes, taken);
        g_reads.assign(reads.begin(), reads.end());
        unsigned char buffer[64];
        const int n = m_channel.receive(0, buffer, sizeof buffer, timeoutMs);
        QCOMPARE(Bytes(buffer, buffer + n), taken);
        if (timeoutMs > 0 && taken.empty()) // it went on waiting after the empty read
            QVERIFY(g_waits.size() >= 2 && g_waits[1] > 0);
    }

    // Dropping what is queued before a frame goes out: past every empty read.
    void discardLooksPastEmptyReads() {
        g_reads = {Reply(0xC5), kZeroLength, Reply(0x3F), kZeroLength};
        std::vector<Bytes> seen;
        QCOMPARE(m_channel.discard(
                     0, [&](const unsigned char *r, int n) { seen.emplace_back(r, r + n); }),
                 2);
        QCOMPARE(seen, (std::vector<Bytes>{Reply(0xC5), Reply(0x3F)}));
        QVERIFY(g_reads.empty());
    }

    void goneDevice() {
        g_reads = {kZeroLength, kGone};
        unsigned char buffer[64];
        QCOMPARE(m_channel.receive(0, buffer, sizeof buffer, 100), -1);
    }

#ifdef UPDATER_LINUX
    // The watch waits for events holding no lock, and takes them only under
    // the one every libudev call takes.
    void watchDrainsUnderTheLockOnly() {
        Removals removals;
        const std::unique_ptr<HotPlugWatch> watch = m_backend.WatchDevices(removals.Callback());
        QVERIFY(watch);
        std::unique_lock<std::mutex> lock(GlobalStateLock(), std::try_to_lock);
        QVERIFY(lock.owns_lock());
        QVERIFY(Announce('r'));
        QVERIFY(!removals.WaitFor(1, std::chrono::milliseconds(200)));
        lock.unlock();
        QVERIFY(removals.WaitFor(1, std::chrono::seconds(10)));
        QCOMPARE(removals.Gone(), std::vector<std::string>{"/dev/hidraw7"});
    }

    // The watch's thread takes events while this one lists, opens, asks a
    // device's ids and looks up ports: no two libudev calls at once, hidapi's own included (under
    // ThreadSanitizer, no two outside one lock), and the monitor used only
    // on the thread that made it.
    void libudevCallsNeverOverlap() {
        constexpr size_t kRounds = 50;
        Removals removals;
        {
            const std::unique_ptr<HotPlugWatch> watch = m_backend.WatchDevices(removals.Callback());
            QVERIFY(watch);
            for (size_t i = 0; i < kRounds; ++i) {
                QVERIFY(Announce(i % 2 ? 'r' : 'a'));
                const std::vector<HidDeviceInfo> listed = m_backend.Enumerate(0x1234, 0x5678);
                QCOMPARE(listed.size(), size_t(1));
                QCOMPARE(listed[0].port, std::string("1-2.3"));
                std::string error;
                const std::unique_ptr<HidConnection> opened = m_backend.Open(listed[0], error);
                QVERIFY(opened);
                int vendorId = 0, productId = 0;
                QVERIFY(opened->Ids(vendorId, productId));
            }
            QVERIFY(removals.WaitFor(kRounds / 2, std::chrono::seconds(10)));
        } // the monitor is freed on its thread, under the lock
        QCOMPARE(g_overlaps.load(), 0);
        QCOMPARE(g_strayCalls.load(), 0);
    }
#endif
};

QTEST_APPLESS_MAIN(TestHidapi)
#include "tst_hidapi.moc"
