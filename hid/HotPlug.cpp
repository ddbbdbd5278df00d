// SPDX-License-Identifier: MIT
#include "HotPlug.h"

#include <libudev.h>
#include <unistd.h>

#include <string>

HotPlugMonitor::~HotPlugMonitor() {
    udev_monitor_unref(m_monitor);
    udev_unref(m_udev);
}

bool HotPlugMonitor::Start() {
    if (m_monitor != nullptr)
        return true;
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
    return true;
}

int HotPlugMonitor::fd() const {
    return m_monitor != nullptr ? udev_monitor_get_fd(m_monitor) : -1;
}

bool HotPlugMonitor::Drain() {
    bool hidraw = false;
    if (m_monitor == nullptr)
        return false;
    // The socket is non-blocking: receiving stops when nothing is left.
    while (udev_device *device = udev_monitor_receive_device(m_monitor)) {
        const char *subsystem = udev_device_get_subsystem(device);
        hidraw = hidraw || (subsystem != nullptr && std::string(subsystem) == "hidraw");
        udev_device_unref(device);
    }
    return hidraw;
}
