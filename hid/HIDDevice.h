// SPDX-License-Identifier: MIT
#pragma once

#include "HidBackend.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// A channel to the HID devices that match given USB ids. Devices are
// addressed by index in the order the backend reported them: an index of 0 or
// less is the first, an index past the end is none. Every operation of one
// channel runs on one thread; channels on different threads are independent.
// Diagnostic lines go to the stream given (standard output unless said).
class CHIDDevice {
public:
    explicit CHIDDevice(HidBackend &backend, FILE *diagnostics = stdout);
    // Closes the backend session, not the devices: callers close(0) first.
    ~CHIDDevice();
    CHIDDevice(const CHIDDevice &) = delete;
    CHIDDevice &operator=(const CHIDDevice &) = delete;

    // Closes and discards the previous list, then opens every device that
    // matches the criteria greater than 0. Returns the number opened; 0 when
    // count <= 0, on failure, or when nothing matches.
    int open(int count, int vid, int pid, int usagePage, int usage);
    // Closes and discards the previous list, then opens the device listed
    // (by its path, as enumerate lists it) if its own ids are vid and pid
    // (each when greater than 0); no other device is looked at. Returns 1, or 0.
    int open(const HidDeviceInfo &listed, int vid, int pid);
    // The devices open(1, vid, pid, usagePage, usage) would open, in the same
    // order, with their strings. Opens nothing, writes no diagnostics.
    std::vector<HidDeviceInfo> enumerate(int vid, int pid, int usagePage, int usage);
    // Copies the oldest queued input report (at most capacity bytes; the rest
    // of the report is lost), waiting up to timeoutMs for one. Returns the
    // count, 0 on time-out or capacity <= 0, -1 for no device or a removed one.
    int receive(int index, void *buffer, int capacity, int timeoutMs);
    // Writes one unnumbered output report. Returns length, or -1.
    int send(int index, void *bytes, int length);
    // The device open took at index, as it was listed; null for none.
    const HidDeviceInfo *info(int index);
    void close(int index);

    // Drops the input reports already received from the device, without
    // waiting, showing each to seen first. Returns how many were dropped, -1
    // for no device or a removed one.
    int discard(int index, const std::function<void(const unsigned char *, int)> &seen = nullptr);

    // The clock that receive's time-out runs on; every wait that belongs to
    // this channel's exchanges runs on it too.
    WaitClock &clock() const { return m_pManager->Clock(); }

    struct OpenFailure {
        std::string path;
        std::string reason;
    };
    // The matching devices that the last open found but could not open.
    const std::vector<OpenFailure> &openFailures() const { return m_vecOpenFailures; }

    // Where this channel writes its diagnostic lines from now on; nullptr
    // drops them.
    void SetDiagnosticStream(FILE *stream) { m_pDiagnostics = stream; }

private:
    struct HIDDeviceEntry {
        std::unique_ptr<HidConnection> pDevice; // null after close
        int iOpen = 0;                          // 1 while usable
    };

    std::vector<HidDeviceInfo> Matching(int vid, int pid, int usagePage, int usage);
    void Attach(const HidDeviceInfo &listed, int vid, int pid);
    HIDDeviceEntry *Select(int index);
    void MarkRemoved(HIDDeviceEntry &entry);
    void DiscardList();
    void Diagnostic(const std::string &line) const;

    HidBackend *m_pManager; // finds and opens the devices
    FILE *m_pDiagnostics;
    std::vector<std::unique_ptr<HIDDeviceEntry>> m_vecDevices;
    std::vector<OpenFailure> m_vecOpenFailures;
};
