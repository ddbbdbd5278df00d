// SPDX-License-Identifier: MIT
#include "HIDDevice.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

namespace {

// Keeps a list of opened devices that callers address by index. Both forms of open empty the list
// and refill it through Attach; transfers, info and close then reach an entry through Select,
// which refuses one that was closed or lost. Such an entry keeps its slot until the next open, so
// the indexes of the others do not shift. Reports pass through a local buffer of kMaxReport bytes.
constexpr int kMaxReport = 64;

} // namespace

CHIDDevice::CHIDDevice(HidBackend &backend, FILE *diagnostics)
    : m_pManager(&backend), m_pDiagnostics(diagnostics) {}

void CHIDDevice::Diagnostic(const std::string &line) const {
    if (m_pDiagnostics == nullptr)
        return;
    fputs((line + "\n").c_str(), m_pDiagnostics);
    fflush(m_pDiagnostics);
}

CHIDDevice::~CHIDDevice() = default;

void CHIDDevice::DiscardList() {
    m_vecDevices.clear();
    m_vecOpenFailures.clear();
}

std::vector<HidDeviceInfo> CHIDDevice::Matching(int vid, int pid, int usagePage, int usage) {
    std::vector<HidDeviceInfo> found;
    std::set<std::string> seen;
    for (const HidDeviceInfo &info : m_pManager->Enumerate(vid > 0 ? vid : 0, pid > 0 ? pid : 0)) {
        // Filtering comes before the path is noted in seen: a device whose first listed collection
        // has the wrong usage can still be taken for a later one.
        if ((vid > 0 && info.vendorId != vid) || (pid > 0 && info.productId != pid) ||
            (usagePage > 0 && info.usagePage != usagePage) || (usage > 0 && info.usage != usage))
            continue;
        // A device with several top-level collections is listed once for each.
        if (seen.insert(info.path).second)
            found.push_back(info);
    }
    return found;
}

void CHIDDevice::Attach(const HidDeviceInfo &listed, int vid, int pid) {
    const std::string &path = listed.path;
    std::string error;
    std::unique_ptr<HidConnection> connection = m_pManager->Open(listed, error);
    if (!connection && error.empty())
        return; // gone since it was listed
    auto failed = [this, &path](const std::string &reason) {
        Diagnostic("attach callback");
        m_vecOpenFailures.push_back({path, reason});
        Diagnostic("open " + path + " failed: " + reason);
    };
    if (!connection)
        return failed(error);
    // A node may pass to another device after it was listed: only the ids
    // asked for are taken, so a path never reaches a device of other ids.
    int vendorId = 0, productId = 0;
    if (!connection->Ids(vendorId, productId))
        return failed("its vendor and product id cannot be read");
    // Not counted as a failure: the connection closes as it goes out of scope, and openFailures
    // stays as it was.
    if ((vid > 0 && vendorId != vid) || (pid > 0 && productId != pid))
        return;
    Diagnostic("attach callback");
    auto entry = std::make_unique<HIDDeviceEntry>();
    entry->pDevice = std::move(connection);
    entry->iOpen = 1;
    m_vecDevices.push_back(std::move(entry));
}

int CHIDDevice::open(int count, int vid, int pid, int usagePage, int usage) {
    // Comes before the count is looked at, so a count of 0 still closes what was open.
    DiscardList();
    if (count <= 0)
        return 0;
    Diagnostic("run loop");
    for (const HidDeviceInfo &info : Matching(vid, pid, usagePage, usage))
        Attach(info, vid, pid);
    return static_cast<int>(m_vecDevices.size());
}

int CHIDDevice::open(const HidDeviceInfo &listed, int vid, int pid) {
    DiscardList();
    Diagnostic("run loop");
    Attach(listed, vid, pid);
    return static_cast<int>(m_vecDevices.size());
}

std::vector<HidDeviceInfo> CHIDDevice::enumerate(int vid, int pid, int usagePage, int usage) {
    return Matching(vid, pid, usagePage, usage);
}

CHIDDevice::HIDDeviceEntry *CHIDDevice::Select(int index) {
    // With two devices, -3 and 0 both give the first, 1 the second, and 2 gives null.
    const size_t at = index <= 0 ? 0 : static_cast<size_t>(index);
    if (at >= m_vecDevices.size())
        return nullptr;
    HIDDeviceEntry *entry = m_vecDevices[at].get();
    return entry->iOpen == 1 && entry->pDevice ? entry : nullptr;
}

// Clears only iOpen: Select refuses the entry from now on, while its connection lives until the
// list is discarded.
void CHIDDevice::MarkRemoved(HIDDeviceEntry &entry) {
    Diagnostic("detach callback");
    entry.iOpen = 0;
}

int CHIDDevice::receive(int index, void *buffer, int capacity, int timeoutMs) {
    // Tested before the index, so a capacity of 0 gives 0 even where there is no device.
    if (capacity <= 0)
        return 0;
    HIDDeviceEntry *entry = Select(index);
    if (entry == nullptr)
        return -1;
    unsigned char report[kMaxReport];
    const int n = entry->pDevice->Read(report, kMaxReport, timeoutMs);
    if (n < 0) {
        MarkRemoved(*entry);
        Diagnostic("CHIDDevice_recv, device not open");
        return -1;
    }
    if (n == 0) {
        Diagnostic("timeout_callback");
        return 0;
    }
    // A 64-byte report received with a capacity of 16 returns 16; the other 48 bytes are not kept
    // for the next call.
    const int copied = std::min(n, capacity);
    memcpy(buffer, report, static_cast<size_t>(copied));
    return copied;
}

int CHIDDevice::discard(int index, const std::function<void(const unsigned char *, int)> &seen) {
    HIDDeviceEntry *entry = Select(index);
    if (entry == nullptr)
        return -1;
    unsigned char report[kMaxReport];
    int dropped = 0;
    for (;;) {
        // A time-out of 0 ends the loop at the first empty read. If the device goes midway the
        // result is -1, though seen has already been shown the earlier reports.
        const int n = entry->pDevice->Read(report, kMaxReport, 0);
        if (n == 0)
            return dropped;
        if (n < 0) {
            MarkRemoved(*entry);
            return -1;
        }
        if (seen)
            seen(report, n);
        ++dropped;
    }
}

int CHIDDevice::send(int index, void *bytes, int length) {
    HIDDeviceEntry *entry = Select(index);
    if (entry == nullptr || length < 0)
        return -1;
    // A failed write leaves the entry open; only a failed read marks it removed.
    return entry->pDevice->Write(static_cast<const unsigned char *>(bytes), length) < 0 ? -1
                                                                                        : length;
}

const HidDeviceInfo *CHIDDevice::info(int index) {
    HIDDeviceEntry *entry = Select(index);
    // The pointer leads into the connection, so it is good only until close or the next open.
    return entry == nullptr ? nullptr : &entry->pDevice->Info();
}

void CHIDDevice::close(int index) {
    HIDDeviceEntry *entry = Select(index);
    if (entry == nullptr)
        return;
    // The slot stays and only the connection goes; a second close finds nothing through Select and
    // returns.
    entry->pDevice.reset();
    entry->iOpen = 0;
}
