// SPDX-License-Identifier: MIT
// The host's share of an exchange through the real kernel, in the test guest:
// a bare round trip (a 33-byte write to the hidraw node, a poll and a read, no
// updater code) against the updater's Exchange() through CHIDDevice and
// hidapi, both answered at once by the same minimal uhid responder.
//   bench_kernel [ROUND_TRIPS]
#include "hid/HIDDevice.h"
#include "hid/HidapiBackend.h"
#include "protocol/Exchange.h"
#include "protocol/Frames.h"

#include <fcntl.h>
#include <linux/uhid.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kVid = 0x1234, kPid = 0x5679;

// Vendor page, one 32-byte input and one 32-byte output report, no report IDs.
const unsigned char kReportDescriptor[] = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x09, 0x02,
                                           0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x20,
                                           0x81, 0x02, 0x09, 0x03, 0x91, 0x02, 0xC0};

// Answers every output report at once with the acceptance of its command:
// as little device-side work as an answer can take.
class Responder {
public:
    bool Start() {
        m_fd = open("/dev/uhid", O_RDWR | O_CLOEXEC);
        if (m_fd < 0 || pipe(m_stop) != 0)
            return false;
        uhid_event ev{};
        ev.type = UHID_CREATE2;
        snprintf(reinterpret_cast<char *>(ev.u.create2.name), sizeof ev.u.create2.name,
                 "bench responder");
        memcpy(ev.u.create2.rd_data, kReportDescriptor, sizeof kReportDescriptor);
        ev.u.create2.rd_size = sizeof kReportDescriptor;
        ev.u.create2.bus = 0x03;
        ev.u.create2.vendor = kVid;
        ev.u.create2.product = kPid;
        if (write(m_fd, &ev, sizeof ev) != static_cast<ssize_t>(sizeof ev))
            return false;
        m_thread = std::thread([this] { Loop(); });
        return true;
    }
    ~Responder() {
        if (m_thread.joinable()) {
            const char byte = 1;
            if (write(m_stop[1], &byte, 1) == 1)
                m_thread.join();
            else
                m_thread.detach();
        }
        if (m_fd >= 0) {
            uhid_event ev{};
            ev.type = UHID_DESTROY;
            if (write(m_fd, &ev, sizeof ev) < 0) {
                // gone with the process anyway
            }
            close(m_fd);
        }
    }

private:
    void Loop() {
        for (;;) {
            pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 || fds[1].revents)
                return;
            uhid_event ev{};
            if (read(m_fd, &ev, sizeof ev) <= 0)
                return;
            // 33 bytes from hidapi: the report number 0, then the frame.
            if (ev.type != UHID_OUTPUT || ev.u.output.size < 4)
                continue;
            uhid_event in{};
            in.type = UHID_INPUT2;
            in.u.input2.size = frames::kFrameSize;
            in.u.input2.data[0] = frames::kReplyPrefix[0];
            in.u.input2.data[1] = frames::kReplyPrefix[1];
            in.u.input2.data[2] =
                static_cast<unsigned char>(ev.u.output.data[3] + frames::kAcceptanceOffset);
            if (write(m_fd, &in, sizeof in) < 0)
                return;
        }
    }
    int m_fd = -1;
    int m_stop[2] = {-1, -1};
    std::thread m_thread;
};

class NullReport : public IUpdateReport {
public:
    void WriteLog(const char *text) override { fprintf(stderr, "log: %s\n", text); }
    void Progress(const DownloadProgress &) override {}
    void Settled() override {}
    void Finished(const RunOutcome &) override {}
};

struct Times {
    std::vector<double> us;
    double At(double share) {
        std::sort(us.begin(), us.end());
        return us.empty() ? 0 : us[std::min(us.size() - 1, size_t(double(us.size()) * share))];
    }
};

double Since(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

bool Bare(const std::string &path, int n, Times &times) {
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    const unsigned char block[frames::kBlockSize] = {};
    const frames::Frame frame = frames::DataFrame(0x8000, 0, block);
    unsigned char report[frames::kFrameSize + 1] = {0x00};
    memcpy(report + 1, frame.data(), frame.size());
    unsigned char reply[64];
    bool ok = true;
    for (int i = 0; i < n && ok; ++i) {
        const Clock::time_point start = Clock::now();
        pollfd fds{fd, POLLIN, 0};
        ok = write(fd, report, sizeof report) == static_cast<ssize_t>(sizeof report) &&
             poll(&fds, 1, 1000) == 1 && read(fd, reply, sizeof reply) == frames::kFrameSize;
        times.us.push_back(Since(start));
    }
    close(fd);
    return ok;
}

bool Updater(const std::string &path, int n, Times &times) {
    HidapiBackend hidapi;
    CHIDDevice channel(hidapi);
    if (channel.open(path, kVid, kPid) != 1)
        return false;
    NullReport report;
    ExchangeContext context{channel, 1000, 3, report};
    const unsigned char block[frames::kBlockSize] = {};
    bool ok = true;
    for (int i = 0; i < n && ok; ++i) {
        const frames::Frame frame =
            frames::DataFrame(0x8000 + 16 * uint32_t(i), uint32_t(i), block);
        frames::Frame reply;
        const Clock::time_point start = Clock::now();
        ok = Exchange(context, frame, frames::Command::Data, messages::kData, reply);
        times.us.push_back(Since(start));
    }
    channel.close(0);
    return ok;
}

} // namespace

int main(int argc, char *argv[]) {
    const int n = argc > 1 ? atoi(argv[1]) : 2000;
    CHIDDevice::SetDiagnosticStream(nullptr);
    Responder responder;
    if (!responder.Start()) {
        fprintf(stderr, "bench_kernel: cannot create the uhid device (root, uhid module?)\n");
        return 1;
    }
    std::string path;
    for (int i = 0; i < 500 && path.empty(); ++i) {
        const auto found = HidapiBackend().Enumerate(kVid, kPid);
        if (found.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        else
            path = found[0].path;
    }
    if (path.empty()) {
        fprintf(stderr, "bench_kernel: no hidraw node for the responder\n");
        return 1;
    }
    // Alternating rounds, so that a change in the guest's pace shows in both.
    Times bare, updater;
    for (int round = 0; round < 3; ++round)
        if (!Bare(path, n, bare) || !Updater(path, n, updater)) {
            fprintf(stderr, "bench_kernel: a round trip failed\n");
            return 1;
        }
    const double ratio = updater.At(0.5) / bare.At(0.5);
    printf("kernel bench: %zu round trips each, optimised build, software-emulated CPU\n",
           bare.us.size());
    printf("kernel bench: bare hidraw round trip: median %.1f us, p99 %.1f us\n", bare.At(0.5),
           bare.At(0.99));
    printf("kernel bench: updater exchange through hidapi: median %.1f us, p99 %.1f us\n",
           updater.At(0.5), updater.At(0.99));
    printf("kernel bench: ratio of the medians %.2f (goal: at most 1.5): %s\n", ratio,
           ratio <= 1.5 ? "met" : "MISSED");
    return ratio <= 1.5 ? 0 : 2;
}
