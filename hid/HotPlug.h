// SPDX-License-Identifier: MIT
#pragma once

struct udev;
struct udev_monitor;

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
    int fd() const;
    // "udev" or "kernel": whose events arrive.
    const char *source() const { return m_source; }
    // Takes every waiting event; true when one was a hidraw node's.
    bool Drain();

private:
    udev *m_udev = nullptr;
    udev_monitor *m_monitor = nullptr;
    const char *m_source = "";
};
