// SPDX-License-Identifier: MIT
// The updater through the real kernel, in the test guest, optimised:
// - the host's share of an exchange: a bare round trip (a 33-byte write to the
//   hidraw node, a poll and a read, no updater code) against the updater's
//   Exchange() through CHIDDevice and hidapi, both answered at once by the
//   same minimal responder: a uhid device, then a USB gadget on dummy_hcd;
// - updater-cli update --all on 1 and on 32 uhid devices: from its start to
//   the first device's first frame, to every device's, and to the last frame;
// - updater-cli --station: from the kernel announcing a hidraw node to the
//   device's first frame, over many plugs of a uhid device and of a gadget;
// - the exchange with a capture against without.
//   bench_kernel UPDATER_CLI UPDATER_BUNDLE [ROUND_TRIPS]
#include "capture/CapturingBackend.h"
#include "hid/HIDDevice.h"
#include "hid/HidapiBackend.h"
#include "protocol/Exchange.h"
#include "protocol/Frames.h"
#include "sim/Serve.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

class NullEvents : public IJobEvents {
public:
    void Log(const Message &line) override { fprintf(stderr, "log: %s\n", line.English().c_str()); }
    void Outcome(const RunOutcome &) override {}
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

// The exchanges of random blocks, captured into a new file when capture
// names one, whose size per byte of block sent goes to perBlockByte.
bool Updater(const std::string &path, int pid, int n, Times &times,
             const std::string &capture = std::string(), double *perBlockByte = nullptr) {
    HidapiBackend hidapi;
    capture::Writer writer;
    capture::CapturingBackend capturing(hidapi, writer);
    if (!capture.empty() && !writer.Open(capture))
        return false;
    CHIDDevice channel(capture.empty() ? static_cast<HidBackend &>(hidapi) : capturing, nullptr);
    HidDeviceInfo device;
    device.path = path;
    if (channel.open(device, kVid, pid) != 1)
        return false;
    NullEvents events;
    ExchangeContext context{channel, 1000, 3, events};
    unsigned char block[frames::kBlockSize] = {};
    unsigned int seed = 1;
    bool ok = true;
    for (int i = 0; i < n && ok; ++i) {
        for (unsigned char &b : block) {
            seed = seed * 1103515245u + 12345u;
            b = static_cast<unsigned char>(seed >> 16);
        }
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
        struct stat st {};
        if (perBlockByte != nullptr && stat(capture.c_str(), &st) == 0)
            *perBlockByte = double(st.st_size) / (double(n) * frames::kBlockSize);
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
    double size = 0;
    for (int round = 0; round < 3; ++round)
        if (!Bare(path, n, bare) || !Updater(path, t.pid, n, updater) ||
            !Updater(path, t.pid, n, captured, capture, &size)) {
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
    printf("kernel bench, %s: the capture: %.2f MiB per MiB of random blocks (goal: at most "
           "1.5): %s\n",
           t.name, size, size <= 1.5 ? "met" : "MISSED");
    met = met && cost <= 1.10 && size <= 1.5;
    fflush(stdout);
    return true;
}

// The sample pair the command-line runs use: one section of this size at
// the sample's device address, with the sample's ids and version.
constexpr int kSectionSize = 4096;
constexpr uint32_t kSampleBase = 0x08000000;
constexpr int kSampleVid = 0x1234, kSamplePid = 0x5678;
const std::vector<unsigned char> kOld{0x01, 0x02}, kCurrent{0x01, 0x03};

double MonotonicUs() {
    return std::chrono::duration<double, std::micro>(Clock::now().time_since_epoch()).count();
}

// A program as a child (updater-cli), its standard output read line by line
// as it comes.
class Child {
public:
    explicit Child(const std::vector<std::string> &args) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDERR_FILENO);
            std::vector<char *> argv;
            for (const std::string &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        m_fd = out[0];
    }
    ~Child() {
        Stop(SIGKILL);
        if (m_fd >= 0)
            close(m_fd);
    }
    // The next line, waiting up to timeoutMs; false at the end or on time-out.
    bool Line(std::string &line, int timeoutMs) {
        const double until = MonotonicUs() + timeoutMs * 1000.0;
        for (;;) {
            const size_t end = m_buffer.find('\n');
            if (end != std::string::npos) {
                line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                return true;
            }
            const double left = (until - MonotonicUs()) / 1000.0;
            pollfd fds{m_fd, POLLIN, 0};
            if (m_fd < 0 || left <= 0 || poll(&fds, 1, int(left) + 1) <= 0)
                return false;
            char chunk[4096];
            const ssize_t got = read(m_fd, chunk, sizeof chunk);
            if (got <= 0)
                return false;
            m_buffer.append(chunk, size_t(got));
        }
    }
    // Ends it with signal (none: waits for its own end); its exit status.
    int Stop(int signal = 0) {
        if (m_pid <= 0)
            return -1;
        if (signal)
            kill(m_pid, signal);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t m_pid = -1;
    int m_fd = -1;
    std::string m_buffer;
};

// A program's run to its end, its output dropped; true when it exited 0.
bool Run(const std::vector<std::string> &args) {
    Child child(args);
    for (std::string line; child.Line(line, 60000);) {
    }
    return child.Stop() == 0;
}

// The first and last frame times a served device recorded (CLOCK_MONOTONIC us).
bool FrameTimes(const std::vector<std::string> &record, double &first, double &last) {
    bool any = false;
    for (const std::string &line : record) {
        if (line.compare(0, 10, "host-fault") == 0)
            continue;
        const double us = atof(line.c_str());
        first = any ? std::min(first, us) : us;
        last = any ? std::max(last, us) : us;
        any = true;
    }
    return any;
}

std::unique_ptr<sim::ServedDevice> Plug(bool gadget, const std::string &serial,
                                        const std::vector<unsigned char> &version) {
    auto device = std::make_unique<sim::ServedDevice>(
        gadget,
        sim::UsbGadget::Identity{kSampleVid, kSamplePid, "bench", "bench device", serial, false},
        sim::DeviceModel(kSampleBase, kSectionSize, version));
    if (!device->error().empty()) {
        fprintf(stderr, "bench_kernel: %s: %s\n", serial.c_str(), device->error().c_str());
        return nullptr;
    }
    return device;
}

bool WaitForDevices(size_t count) {
    for (int i = 0; i < 3000; ++i) {
        if (HidapiBackend().Enumerate(kSampleVid, kSamplePid).size() == count)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// updater-cli update --all on 1 device, then on 32 (the download's 3-second
// wait after the end command is past the last frame, so outside the times).
bool StartUp(const std::string &cli, const std::string &pair, bool &met) {
    double firstOfOne = 0;
    // The first run reads the programs through the guest's shared folder:
    // it warms the cache and is not reported.
    for (int count : {0, 1, 32}) {
        const bool warmUp = count == 0;
        count = std::max(count, 1);
        std::vector<std::unique_ptr<sim::ServedDevice>> devices;
        for (int i = 0; i < count; ++i) {
            devices.push_back(Plug(false, "B" + std::to_string(i), kOld));
            if (!devices.back())
                return false;
        }
        if (!WaitForDevices(size_t(count))) {
            fprintf(stderr, "bench_kernel: %d hidraw nodes did not appear\n", count);
            return false;
        }
        const double start = MonotonicUs();
        Child run({cli, "update", "--all", "--json", "--quiet", "--bundle", pair});
        int completed = 0;
        for (std::string line; run.Line(line, 120000);)
            completed += line.find("\"result\":\"completed\"") != std::string::npos;
        const int status = run.Stop();
        double first = 0, allStarted = 0, last = 0;
        for (auto &device : devices) {
            double f = 0, l = 0;
            if (!FrameTimes(device->Stop(), f, l)) {
                fprintf(stderr, "bench_kernel: a device got no frame\n");
                return false;
            }
            first = first == 0 ? f : std::min(first, f);
            allStarted = std::max(allStarted, f);
            last = std::max(last, l);
        }
        if (status != 0 || completed != count) {
            fprintf(stderr, "bench_kernel: update --all on %d: status %d, %d completed\n", count,
                    status, completed);
            return false;
        }
        const double toFirst = (first - start) / 1000, toAll = (allStarted - start) / 1000;
        if (warmUp)
            continue;
        printf("kernel bench, update --all on %d uhid device%s: start to first frame %.0f ms, "
               "to every device's first frame %.0f ms, to the last frame %.0f ms\n",
               count, count == 1 ? "" : "s", toFirst, toAll, (last - start) / 1000);
        if (count == 1)
            firstOfOne = toAll;
        else {
            met = toAll <= 1.5 * firstOfOne;
            printf("kernel bench, start-up of 32 against 1: %.2f (goal: at most 1.5): %s\n",
                   toAll / firstOfOne, met ? "met" : "MISSED");
        }
        fflush(stdout);
    }
    return true;
}

// The kernel's announcements of hidraw nodes (its uevents, as the updater's
// hot-plug monitor gets them where no udev daemon runs).
class NodeAnnouncements {
public:
    NodeAnnouncements() {
        m_fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
        sockaddr_nl address{};
        address.nl_family = AF_NETLINK;
        address.nl_groups = 1;
        if (m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            close(m_fd);
            m_fd = -1;
        }
    }
    ~NodeAnnouncements() {
        if (m_fd >= 0)
            close(m_fd);
    }
    bool ok() const { return m_fd >= 0; }
    // When the next hidraw node was added (CLOCK_MONOTONIC us); 0 on time-out.
    double NextAdded(int timeoutMs) {
        const double until = MonotonicUs() + timeoutMs * 1000.0;
        for (;;) {
            const double left = (until - MonotonicUs()) / 1000.0;
            pollfd fds{m_fd, POLLIN, 0};
            if (left <= 0 || poll(&fds, 1, int(left) + 1) <= 0)
                return 0;
            char message[8192];
            const ssize_t got = recv(m_fd, message, sizeof message - 1, 0);
            const double at = MonotonicUs();
            if (got <= 0)
                continue;
            message[got] = '\0';
            const std::string head(message); // "add@/devices/.../hidraw/hidrawN"
            if (head.compare(0, 4, "add@") == 0 && head.find("/hidraw/hidraw") != std::string::npos)
                return at;
        }
    }

private:
    int m_fd = -1;
};

double Percentile(std::vector<double> values, double share) {
    std::sort(values.begin(), values.end());
    return values.empty()
               ? 0
               : values[std::min(values.size() - 1, size_t(double(values.size()) * share))];
}

// updater-cli --station, and a device plugged, run and unplugged again and
// again. It already runs the image's version: the run is the handshake and
// the end command, and the figure is the station's reaction.
bool PlugToFirstFrame(const std::string &cli, const std::string &pair, bool gadget, bool &met) {
    const char *name = gadget ? "USB gadget on dummy_hcd" : "uhid";
    const int plugs = 20;
    NodeAnnouncements nodes;
    if (!nodes.ok()) {
        fprintf(stderr, "bench_kernel: no uevent socket: %s\n", strerror(errno));
        return false;
    }
    Child station({cli, "update", "--station", "--json", "--quiet", "--bundle", pair});
    std::this_thread::sleep_for(std::chrono::seconds(1)); // listening
    std::vector<double> toNode, toFrame;
    for (int i = 0; i < plugs; ++i) {
        const double plugged = MonotonicUs();
        auto device = Plug(gadget, "P" + std::to_string(i), kCurrent);
        if (!device)
            return false;
        const double node = nodes.NextAdded(15000);
        std::string line;
        bool done = false;
        while (!done && station.Line(line, 30000))
            done = line.find("\"event\":\"result\"") != std::string::npos;
        double first = 0, last = 0;
        if (node == 0 || !done || !FrameTimes(device->Stop(), first, last)) {
            fprintf(stderr, "bench_kernel: %s plug %d: %s\n", name, i + 1,
                    node == 0 ? "no hidraw node announced" : "no run");
            return false;
        }
        device.reset();
        if (!WaitForDevices(0)) {
            fprintf(stderr, "bench_kernel: %s: the device did not leave\n", name);
            return false;
        }
        toNode.push_back((node - plugged) / 1000);
        toFrame.push_back((first - node) / 1000);
    }
    station.Stop(SIGTERM);
    const double median = Percentile(toFrame, 0.5);
    printf("kernel bench, station, %s: %d plugs: plug to hidraw node (the kernel) median %.1f ms, "
           "p99 %.1f ms; hidraw node to first frame (the updater) median %.1f ms, p99 %.1f ms\n",
           name, plugs, Percentile(toNode, 0.5), Percentile(toNode, 0.99), median,
           Percentile(toFrame, 0.99));
    met = gadget || median <= 100;
    if (!gadget)
        printf("kernel bench, station, uhid: median node to first frame (goal: at most 100 ms): "
               "%s\n",
               met ? "met" : "MISSED");
    fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char *argv[]) {
    if (argc < 3) {
        fprintf(stderr, "usage: bench_kernel UPDATER_CLI UPDATER_BUNDLE [ROUND_TRIPS]\n");
        return 2;
    }
    const std::string cli = argv[1], bundleTool = argv[2];
    const int n = argc > 3 ? atoi(argv[3]) : 2000;
    bool allMet = true;
    for (const Transport &t : {Transport{"uhid", false, 0x5679, 1.5},
                               Transport{"USB gadget on dummy_hcd", true, 0x567a, 1.1}}) {
        bool met = false;
        if (!Measure(t, n, met))
            return 1;
        allMet = allMet && met;
    }
    const std::string pair = "/run/updater-bench/pair";
    if (!Run({bundleTool, "sample", pair, std::to_string(kSectionSize)})) {
        fprintf(stderr, "bench_kernel: updater-bundle sample failed\n");
        return 1;
    }
    bool met = false;
    if (!StartUp(cli, pair, met))
        return 1;
    allMet = allMet && met;
    for (bool gadget : {false, true}) {
        if (!PlugToFirstFrame(cli, pair, gadget, met))
            return 1;
        allMet = allMet && met;
    }
    return allMet ? 0 : 2;
}
