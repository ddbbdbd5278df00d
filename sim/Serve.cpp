// SPDX-License-Identifier: MIT
#include "Serve.h"

#include "ReplySchedule.h"
#include "UhidDevice.h"
#include "capture/Capture.h"

#include <poll.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace sim {

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

// An empty string from Create means success, so error is overwritten either way and is empty when
// a device is returned. On failure the local device is destroyed on the way out, and the caller
// owns nothing.
std::unique_ptr<KernelDevice> PlugKernelDevice(bool gadget, const UsbGadget::Identity &identity,
                                               std::string &error) {
    if (gadget) {
        auto device = std::make_unique<UsbGadget>();
        error = device->Create(identity);
        return error.empty() ? std::move(device) : nullptr;
    }
    auto device = std::make_unique<UhidDevice>();
    error =
        device->Create(identity.product, identity.vendorId, identity.productId, identity.serial);
    return error.empty() ? std::move(device) : nullptr;
}

// The responder lives for this call and holds a reference to model, so the caller's model carries
// the final state once this returns.
std::vector<std::string> Serve(KernelDevice &device, DeviceModel &model, int stopFd,
                               std::chrono::microseconds latency) {
    ModelResponder respond(model, latency);
    return Serve(device, respond, stopFd);
}

std::vector<std::string> Serve(KernelDevice &device, Responder &respond, int stopFd) {
    std::vector<std::string> record;
    ReportQueue pending;
    std::optional<TimePoint> goneAt;
    std::vector<unsigned char> report;
    for (;;) {
        // The loop must wake for the next report due or for the device's departure, whichever is
        // earlier; max() stands for neither.
        const TimePoint wake = std::min(pending.empty() ? TimePoint::max() : pending.NextDue(),
                                        goneAt ? *goneAt : TimePoint::max());
        // A timeout of -1 waits for a descriptor alone. The rest is rounded up, since poll counts
        // whole milliseconds: 0.3 ms left becomes 1, where rounding down to 0 would spin until the
        // report is due.
        int timeout = -1;
        if (wake != TimePoint::max()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(wake - Clock::now());
            timeout = left.count() > 0 ? int(left.count()) : 0;
        }
        pollfd fds[2] = {{device.fd(), POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (poll(fds, 2, timeout) < 0 && errno != EINTR)
            break;
        // Tested before the device is read, so a stop request wins over waiting output, and
        // reports still pending are dropped.
        if (fds[1].revents)
            break;
        const auto event =
            fds[0].revents & POLLIN ? device.Read(report) : KernelDevice::Event::Other;
        if (event == KernelDevice::Event::Failed)
            break;
        if (event == KernelDevice::Event::Output) {
            // The system's monotonic clock: other processes can compare.
            const TimePoint now = Clock::now();
            const auto us =
                std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch())
                    .count();
            const unsigned char *frame = device.Frame(report);
            if (frame == nullptr) {
                record.push_back("host-fault " + capture::Hex(report.data(), report.size()));
                continue;
            }
            record.push_back(std::to_string(us) + " " + capture::Hex(frame, frames::kFrameSize));
            const Reaction reaction = respond.Receive(frame, frames::kFrameSize, now);
            pending.Add(reaction.reports);
            // The earliest departure wins: a later reaction can bring it forward but not put it
            // off.
            if (reaction.goneAt && (!goneAt || *reaction.goneAt < *goneAt))
                goneAt = reaction.goneAt;
        }
        // What was sent before the device went still goes out.
        const TimePoint now = Clock::now();
        // Capping at goneAt holds back what was due after the device left. With goneAt at 100,
        // reports due at 95 and 105 and now at 107, the first goes out and the second never does.
        while (const auto due = pending.PopDue(goneAt ? std::min(now, *goneAt) : now))
            device.Input(due->data(), due->size());
        if (goneAt && now >= *goneAt)
            break; // Unplug below: the device is gone
    }
    device.Unplug();
    return record;
}

ServedDevice::ServedDevice(bool gadget, const UsbGadget::Identity &identity, DeviceModel model,
                           std::chrono::microseconds latency)
    : m_model(std::move(model)) {
    m_device = PlugKernelDevice(gadget, identity, m_error);
    if (!m_device)
        return;
    // The pipe lets Stop wake a thread that is blocked in poll without a timeout.
    if (pipe2(m_stop, O_CLOEXEC) != 0) {
        m_error = std::string("pipe: ") + strerror(errno);
        m_device.reset();
        return;
    }
    m_thread =
        std::thread([this, latency] { m_record = Serve(*m_device, m_model, m_stop[0], latency); });
}

// The join must come before the device is released and the record returned, as the thread uses
// both until Serve ends. A second call finds no thread to join and returns the same record.
const std::vector<std::string> &ServedDevice::Stop() {
    if (m_thread.joinable()) {
        const char byte = 1;
        ssize_t written;
        do
            written = write(m_stop[1], &byte, 1);
        while (written < 0 && errno == EINTR);
        m_thread.join();
    }
    m_device.reset();
    return m_record;
}

ServedDevice::~ServedDevice() {
    Stop();
    for (int fd : m_stop)
        if (fd >= 0)
            close(fd);
}

} // namespace sim
