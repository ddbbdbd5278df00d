// SPDX-License-Identifier: MIT
// The host's share of an exchange through the real kernel, in the test guest:
// a bare round trip (a 33-byte write to the hidraw node, a poll and a read, no
// updater code) against the updater's Exchange() through CHIDDevice and
// hidapi, both answered at once by the same minimal responder: a uhid device,
// then a USB gadget on dummy_hcd. And the same exchange with a capture.
//   bench_kernel [ROUND_TRIPS]
#include "hid/Capture.h"
#include "hid/HIDDevice.h"
#include "hid/HidapiBackend.h"
#include "protocol/Exchange.h"
#include "protocol/Frames.h"
#include "sim/Serve.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kVid = 0x1234;

// Answers every output report at once with the acceptance of its command:
// as little device-side work as an answer can take.
class Responder {
public:
    // Serves device (made and plugged) from a thread of its own.
    explicit Responder(std::unique_ptr<sim::KernelDevice> device) : m_device(std::move(device)) {
        if (pipe(m_stop) == 0)
            m_thread = std::thread([this] { Loop(); });
    }
    ~Responder() {
        if (m_thread.joinable()) {
            const char byte = 1;
            if (write(m_stop[1], &byte, 1) == 1)
                m_thread.join();
            else
                m_thread.detach();
        }
        for (int fd : m_stop)
            if (fd >= 0)
                close(fd);
    }

private:
    void Loop() {
        std::vector<unsigned char> report;
        for (;;) {
            pollfd fds[2] = {{m_device->fd(), POLLIN, 0}, {m_stop[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 || fds[1].revents)
                return;
            const sim::KernelDevice::Event event = m_device->Read(report);
            if (event == sim::KernelDevice::Event::Failed)
                return;
            const unsigned char *frame =
                event == sim::KernelDevice::Event::Output ? m_device->Frame(report) : nullptr;
            if (frame == nullptr)
                continue;
            unsigned char reply[frames::kFrameSize] = {
                frames::kReplyPrefix[0], frames::kReplyPrefix[1],
                static_cast<unsigned char>(frame[2] + frames::kAcceptanceOffset)};
            if (!m_device->Input(reply, sizeof reply))
                return;
        }
    }
    std::unique_ptr<sim::KernelDevice> m_device;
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

// The exchanges, captured into a new file when capture names one.
bool Updater(const std::string &path, int pid, int n, Times &times,
             const std::string &capture = std::string()) {
    HidapiBackend hidapi;
    CHIDDevice channel(hidapi, nullptr);
    capture::Writer writer;
    if (!capture.empty()) {
        if (!writer.Open(capture))
            return false;
        channel.SetCapture(&writer);
    }
    if (channel.open(path, kVid, pid) != 1)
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
    if (!capture.empty()) {
        ok = writer.Close() && ok;
        unlink(capture.c_str());
    }
    return ok;
}

struct Transport {
    const char *name;
    bool gadget;
    int pid;
    double goal; // the ratio of the medians
};

// Runs both round trips against one responder; false when they could not run.
bool Measure(const Transport &t, int n, bool &met) {
    std::string error;
    std::unique_ptr<sim::KernelDevice> device = sim::PlugKernelDevice(
        t.gadget, {kVid, t.pid, "bench", "bench responder", "", false}, error);
    if (!device) {
        fprintf(stderr, "bench_kernel: %s: %s\n", t.name, error.c_str());
        return false;
    }
    Responder responder(std::move(device));
    std::string path;
    // A gadget enumerates in 1-2.5 s under emulation.
    for (int i = 0; i < 1000 && path.empty(); ++i) {
        const auto found = HidapiBackend().Enumerate(kVid, t.pid);
        if (found.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        else
            path = found[0].path;
    }
    if (path.empty()) {
        fprintf(stderr, "bench_kernel: %s: no hidraw node for the responder\n", t.name);
        return false;
    }
    // Alternating rounds, so that a change in the guest's pace shows in each.
    Times bare, updater, captured;
    const std::string capture =
        std::string(getenv("TMPDIR") != nullptr ? getenv("TMPDIR") : "/tmp") + "/bench.capture";
    for (int round = 0; round < 3; ++round)
        if (!Bare(path, n, bare) || !Updater(path, t.pid, n, updater) ||
            !Updater(path, t.pid, n, captured, capture)) {
            fprintf(stderr, "bench_kernel: %s: a round trip failed\n", t.name);
            return false;
        }
    const double ratio = updater.At(0.5) / bare.At(0.5);
    printf("kernel bench, %s: %zu round trips each, optimised build, software-emulated CPU\n",
           t.name, bare.us.size());
    printf("kernel bench, %s: bare hidraw round trip: median %.1f us, p99 %.1f us\n", t.name,
           bare.At(0.5), bare.At(0.99));
    printf("kernel bench, %s: updater exchange through hidapi: median %.1f us, p99 %.1f us\n",
           t.name, updater.At(0.5), updater.At(0.99));
    met = ratio <= t.goal;
    printf("kernel bench, %s: ratio of the medians %.2f (goal: at most %.1f): %s\n", t.name, ratio,
           t.goal, met ? "met" : "MISSED");
    const double cost = captured.At(0.5) / updater.At(0.5);
    printf("kernel bench, %s: the exchange with a capture: median %.1f us, p99 %.1f us, %.3f "
           "times without (goal: at most 1.10): %s\n",
           t.name, captured.At(0.5), captured.At(0.99), cost, cost <= 1.10 ? "met" : "MISSED");
    met = met && cost <= 1.10;
    fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char *argv[]) {
    const int n = argc > 1 ? atoi(argv[1]) : 2000;
    bool allMet = true;
    for (const Transport &t : {Transport{"uhid", false, 0x5679, 1.5},
                               Transport{"USB gadget on dummy_hcd", true, 0x567a, 1.1}}) {
        bool met = false;
        if (!Measure(t, n, met))
            return 1;
        allMet = allMet && met;
    }
    return allMet ? 0 : 2;
}
