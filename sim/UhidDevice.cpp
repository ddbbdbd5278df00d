// SPDX-License-Identifier: MIT
#include "UhidDevice.h"

#include "protocol/Frames.h"

#include <fcntl.h>
#include <linux/uhid.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace sim {

namespace {

// Presents a HID device to the kernel by exchanging whole uhid_event structures over /dev/uhid.
// Create opens the file and registers the device, after which Read takes one kernel event at a
// time and Frame strips the report number from an output report. Input sends data the other way,
// and Unplug removes the device while leaving the file open until destruction. The assertion ties
// the length limit that Create checks to the kernel's field, so an accepted serial is not cut
// short.
static_assert(UhidDevice::kMaxSerial + 1 == sizeof(uhid_create2_req::uniq),
              "a serial and its terminating zero fill uniq");

// One write must carry one whole event, so a short write counts as failure.
bool Send(int fd, const uhid_event &ev) {
    return write(fd, &ev, sizeof ev) == static_cast<ssize_t>(sizeof ev);
}

} // namespace

UhidDevice::~UhidDevice() {
    Unplug();
    if (m_fd >= 0)
        close(m_fd);
}

std::string UhidDevice::Create(const std::string &name, int vendorId, int productId,
                               const std::string &serial) {
    // A descriptor left by an earlier failed attempt is used again, so Create can be retried.
    if (m_fd < 0)
        m_fd = open("/dev/uhid", O_RDWR | O_CLOEXEC);
    if (m_fd < 0)
        return std::string("cannot open /dev/uhid: ") + strerror(errno) +
               " (it needs the uhid module, and root or write access to /dev/uhid)";
    // Refused rather than shortened, as a cut serial could match another device's: 63 bytes pass,
    // 64 do not. A name that is too long is simply cut.
    if (serial.size() > kMaxSerial)
        return "the serial number is longer than " + std::to_string(kMaxSerial) + " bytes";
    uhid_event ev{};
    ev.type = UHID_CREATE2;
    snprintf(reinterpret_cast<char *>(ev.u.create2.name), sizeof ev.u.create2.name, "%s",
             name.c_str());
    // The kernel shows uniq as the device's serial number.
    snprintf(reinterpret_cast<char *>(ev.u.create2.uniq), sizeof ev.u.create2.uniq, "%s",
             serial.c_str());
    memcpy(ev.u.create2.rd_data, kReportDescriptor, sizeof kReportDescriptor);
    ev.u.create2.rd_size = sizeof kReportDescriptor;
    ev.u.create2.bus = 0x03; // BUS_USB
    ev.u.create2.vendor = static_cast<__u32>(vendorId);
    ev.u.create2.product = static_cast<__u32>(productId);
    m_bCreated = Send(m_fd, ev);
    return m_bCreated ? std::string() : std::string("cannot create the device: ") + strerror(errno);
}

// The flag makes this harmless before Create and when repeated, as the destructor does after an
// explicit call.
void UhidDevice::Unplug() {
    if (!m_bCreated)
        return;
    uhid_event ev{};
    ev.type = UHID_DESTROY;
    Send(m_fd, ev);
    m_bCreated = false;
}

// Takes one event per call. Notices that need no answer, such as the host opening or closing the
// device, come back as Other.
UhidDevice::Event UhidDevice::Read(std::vector<unsigned char> &report) {
    uhid_event ev{};
    if (read(m_fd, &ev, sizeof ev) <= 0)
        return Event::Failed;
    if (ev.type == UHID_OUTPUT) {
        const size_t size = std::min<size_t>(ev.u.output.size, UHID_DATA_MAX);
        report.assign(ev.u.output.data, ev.u.output.data + size);
        return Event::Output;
    }
    // The kernel holds the requester until a reply with the same id arrives, so an error is sent
    // at once instead of letting the request time out.
    uhid_event refusal{};
    if (ev.type == UHID_GET_REPORT) {
        refusal.type = UHID_GET_REPORT_REPLY;
        refusal.u.get_report_reply.id = ev.u.get_report.id;
        refusal.u.get_report_reply.err = EIO;
        Send(m_fd, refusal);
    } else if (ev.type == UHID_SET_REPORT) {
        refusal.type = UHID_SET_REPORT_REPLY;
        refusal.u.set_report_reply.id = ev.u.set_report.id;
        refusal.u.set_report_reply.err = EIO;
        Send(m_fd, refusal);
    }
    return Event::Other;
}

// Accepts exactly 33 bytes with a leading 0. The result points into report, so it is valid only
// until that vector changes; null marks a report of another shape.
const unsigned char *UhidDevice::Frame(const std::vector<unsigned char> &report) const {
    return report.size() == frames::kFrameSize + 1 && report[0] == 0x00 ? &report[1] : nullptr;
}

// No report number is put in front, since the descriptor declares none. Data beyond UHID_DATA_MAX
// is cut off to fit the event.
bool UhidDevice::Input(const unsigned char *data, size_t size) {
    uhid_event ev{};
    ev.type = UHID_INPUT2;
    ev.u.input2.size = static_cast<__u16>(std::min(size, size_t(UHID_DATA_MAX)));
    std::copy_n(data, ev.u.input2.size, ev.u.input2.data);
    return Send(m_fd, ev);
}

} // namespace sim
