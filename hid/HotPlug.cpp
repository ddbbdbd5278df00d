// SPDX-License-Identifier: MIT
#include "HotPlug.h"

#include "GlobalStateLock.h"

#include <fcntl.h>
#include <libudev.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <string>
#include <system_error>
#include <thread>

namespace {

// Arrivals and removals of hidraw nodes, as they happen: udev's events where
// udevd runs (they come once its rules, permissions included, are applied),
// the kernel's own where it does not.
class HotPlugMonitor {
public:
    HotPlugMonitor() = default;
    ~HotPlugMonitor();
    HotPlugMonitor(const HotPlugMonitor &) = delete;
    HotPlugMonitor &operator=(const HotPlugMonitor &) = delete;

    // False when no events can be had (no netlink socket): the caller polls.
    bool Start();
    // Readable (poll) when events wait; -1 before Start succeeds.
    int fd() const { return m_fd; }
    // "udev" or "kernel": whose events arrive.
    const char *source() const { return m_source; }
    // Takes every waiting event; true when one was a hidraw node's, with the
    // nodes removed added to gone.
    bool Drain(std::vector<std::string> &gone);

private:
    udev *m_udev = nullptr;
    udev_monitor *m_monitor = nullptr;
    int m_fd = -1;
    const char *m_source = "";
};

HotPlugMonitor::~HotPlugMonitor() {
    std::lock_guard<std::mutex> lock(GlobalStateLock());
    udev_monitor_unref(m_monitor);
    udev_unref(m_udev);
}

bool HotPlugMonitor::Start() {
    if (m_monitor != nullptr)
        return true;
    std::lock_guard<std::mutex> lock(GlobalStateLock());
    m_udev = udev_new();
    if (m_udev == nullptr)
        return false;
    // udevd announces itself with its control socket; without it nobody
    // would pass the kernel's events on as udev's.
    m_source = access("/run/udev/control", F_OK) == 0 ? "udev" : "kernel";
    m_monitor = udev_monitor_new_from_netlink(m_udev, m_source);
    if (m_monitor == nullptr ||
        udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "hidraw", nullptr) < 0 ||
        udev_monitor_enable_receiving(m_monitor) < 0) {
        udev_monitor_unref(m_monitor);
        m_monitor = nullptr;
        return false;
    }
    m_fd = udev_monitor_get_fd(m_monitor);
    return true;
}

bool HotPlugMonitor::Drain(std::vector<std::string> &gone) {
    bool hidraw = false;
    if (m_monitor == nullptr)
        return false;
    std::lock_guard<std::mutex> lock(GlobalStateLock());
    // The socket is non-blocking: receiving stops when nothing is left.
    while (udev_device *device = udev_monitor_receive_device(m_monitor)) {
        const char *subsystem = udev_device_get_subsystem(device);
        if (subsystem != nullptr && std::string(subsystem) == "hidraw") {
            hidraw = true;
            const char *action = udev_device_get_action(device);
            const char *node = udev_device_get_devnode(device);
            if (action != nullptr && node != nullptr && std::string(action) == "remove")
                gone.emplace_back(node);
        }
        udev_device_unref(device);
    }
    return hidraw;
}

// The system's hot-plug events, taken on a thread of its own.
class UdevWatch : public HotPlugWatch {
public:
    explicit UdevWatch(DevicesChanged changed) : m_changed(std::move(changed)) {}
    ~UdevWatch() override {
        if (m_thread.joinable()) {
            const char byte = 1;
            if (write(m_stop[1], &byte, 1) < 0) {
                // The thread reads the pipe's end as well: it ends on a close.
            }
            m_thread.join();
        }
        for (int fd : m_stop)
            if (fd >= 0)
                close(fd);
    }

    bool Start() {
        if (pipe2(m_stop, O_CLOEXEC) != 0)
            return false;
        std::future<bool> monitoring = m_started.get_future();
        try {
            m_thread = std::thread([this] { Run(); });
        } catch (const std::system_error &) {
            return false; // the caller polls instead
        }
        if (monitoring.get())
            return true;
        m_thread.join();
        return false;
    }

private:
    // A libudev object may be used only on the thread that made it, locked
    // or not (libudev(3)): the monitor is made, drained and freed here.
    void Run() {
        HotPlugMonitor monitor;
        const bool monitoring = monitor.Start();
        m_started.set_value(monitoring);
        if (!monitoring)
            return;
        for (;;) {
            // No lock while waiting: other threads' look-ups go on meanwhile.
            pollfd fds[2] = {{monitor.fd(), POLLIN, 0}, {m_stop[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (fds[1].revents != 0)
                return;
            std::vector<std::string> gone;
            if (monitor.Drain(gone))
                m_changed(gone);
        }
    }

    DevicesChanged m_changed;
    std::promise<bool> m_started; // whether the thread's monitor started
    int m_stop[2] = {-1, -1};
    std::thread m_thread;
};

} // namespace

std::unique_ptr<HotPlugWatch> WatchHidrawNodes(DevicesChanged changed) {
    auto watch = std::make_unique<UdevWatch>(std::move(changed));
    if (!watch->Start())
        return nullptr;
    return watch;
}
