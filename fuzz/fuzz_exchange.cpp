// SPDX-License-Identifier: MIT
// The exchange against a device whose every move comes from the input:
// answers (to the oldest frame not yet answered, as a device answers),
// refusals, garbage, short reports, lost answers, answers that pile up,
// time-outs, failed writes and removal. A run is one download's worth of
// exchanges on one channel, on a virtual clock that the device moves: every
// wait (time-outs, the owed replies' waits) is reached at full speed.
#include "FuzzCheck.h"
#include "hid/HIDDevice.h"
#include "protocol/Exchange.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

using namespace frames;

namespace {

struct Report {
    std::vector<unsigned char> bytes;
    Frame answers; // the frame this report is the device's answer to
};

struct Device {
    explicit Device(FuzzInput &input) : in(input) {}
    FuzzInput &in;
    VirtualClock clock;
    std::deque<Frame> unanswered;
    std::deque<Report> arrived; // received by the host, not yet read
    bool removed = false;
    std::vector<Frame> written;
    bool haveRead = false;
    Report lastRead; // the last report the host waited for

    // The oldest unanswered frame's answer; false when there is none.
    bool Answer(int kind, Report &report) {
        if (unanswered.empty())
            return false;
        report.answers = unanswered.front();
        unanswered.pop_front();
        const unsigned char code = report.answers[2];
        report.bytes.assign(kFrameSize, 0);
        report.bytes[0] = 0x55;
        report.bytes[1] = 0x49;
        if (kind == 0) { // accepted
            report.bytes[2] = static_cast<unsigned char>(code + 0x30);
        } else if (kind == 1) { // refused
            report.bytes[2] = static_cast<unsigned char>(code + 0x20);
        } else if (kind == 2) { // garbage
            for (int i = 0; i < 4; ++i)
                report.bytes[size_t(i)] = in.Byte();
        } else { // accepted, only 3 bytes of it
            report.bytes[2] = static_cast<unsigned char>(code + 0x30);
            report.bytes.resize(3);
        }
        return true;
    }

    int Deliver(const Report &report, unsigned char *buffer, int capacity, bool waited) {
        if (waited) {
            haveRead = true;
            lastRead = report;
        }
        const int n = std::min(capacity, static_cast<int>(report.bytes.size()));
        memcpy(buffer, report.bytes.data(), size_t(n));
        return n;
    }

    int Read(unsigned char *buffer, int capacity, int timeoutMs) {
        if (removed)
            return -1;
        if (!arrived.empty()) {
            const Report report = arrived.front();
            arrived.pop_front();
            return Deliver(report, buffer, capacity, timeoutMs > 0);
        }
        if (timeoutMs <= 0)
            return 0;
        const auto deadline = clock.Now() + std::chrono::milliseconds(timeoutMs);
        auto timedOut = [&] {
            clock.SleepUntil(deadline);
            return 0;
        };
        for (;;) {
            if (in.Empty()) { // the script is over: the device goes
                removed = true;
                return -1;
            }
            Report report;
            switch (in.Byte() % 8) {
            case 0: // nothing within the time-out
                return timedOut();
            case 4: // the answer is lost
                if (!unanswered.empty())
                    unanswered.pop_front();
                return timedOut();
            case 5:
                removed = true;
                return -1;
            case 6: { // an answer arrives after part of the time-out; keep going
                const auto at =
                    clock.Now() + std::chrono::milliseconds(in.Byte() * timeoutMs / 256);
                clock.SleepUntil(std::min(at, deadline));
                if (Answer(0, report))
                    arrived.push_back(report);
                continue;
            }
            default: {
                const int kinds[] = {0, 0, 1, 2, 0, 0, 0, 3};
                const int kind = kinds[in.Byte() % 8];
                if (!Answer(kind, report))
                    return 0;
                return Deliver(report, buffer, capacity, true);
            }
            }
        }
    }
};

class Connection : public HidConnection {
public:
    Connection(HidDeviceInfo listed, Device &device)
        : HidConnection(std::move(listed)), m_device(device) {}
    int Write(const unsigned char *data, int length) override {
        if (m_device.removed || length != kFrameSize || m_device.in.Byte() % 8 == 7)
            return -1;
        Frame frame;
        memcpy(frame.data(), data, frame.size());
        m_device.written.push_back(frame);
        m_device.unanswered.push_back(frame);
        return length;
    }
    int Read(unsigned char *buffer, int capacity, int timeoutMs) override {
        return m_device.Read(buffer, capacity, timeoutMs);
    }
    bool Ids(int &vendorId, int &productId) override {
        vendorId = 1;
        productId = 2;
        return true;
    }

private:
    Device &m_device;
};

class Backend : public HidBackend {
public:
    explicit Backend(Device &device) : m_device(device) {}
    std::vector<HidDeviceInfo> Enumerate(int, int) override {
        HidDeviceInfo info;
        info.path = "scripted";
        info.vendorId = 1;
        info.productId = 2;
        return {info};
    }
    std::unique_ptr<HidConnection> Open(const HidDeviceInfo &listed, std::string &) override {
        return std::make_unique<Connection>(listed, m_device);
    }
    WaitClock &Clock() override { return m_device.clock; }

private:
    Device &m_device;
};

struct Lines : IJobEvents {
    std::vector<std::string> lines;
    int settled = 0;
    size_t linesAtSettled = 0;
    void Log(const Message &line) override { lines.push_back(line.English()); }
    void Settled() override {
        ++settled;
        linesAtSettled = lines.size();
    }
    void Outcome(const RunOutcome &) override {}
};

std::string Line(const char *format, int site) {
    char text[128];
    snprintf(text, sizeof text, format, site);
    return text;
}

bool IsAttemptLine(const PhaseMessages &m, const std::string &line) {
    return line == Line(m.writeFailure, m.writeFailureSite) ||
           line == Line(m.readFailure, m.readFailureSite) ||
           line == Line(m.refusal, m.refusalSite) ||
           line == Line("Unknow reply code(%d)", m.unknownReplySite);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
    if (size > 4096)
        return 0;
    FuzzInput in(data, size);
    Device device(in);
    Backend backend(device);
    CHIDDevice channel(backend);
    FUZZ_REQUIRE(channel.open(1, 1, 2, 0, 0) == 1);
    const int retryCount = 2 + in.Byte() % 4;
    Lines log;
    const int timeoutMs = 1000;
    ExchangeContext context{channel, timeoutMs, retryCount, log};
    // The owed replies before it, its attempts, the owed replies after them.
    const auto longest = std::chrono::milliseconds(3 * retryCount * timeoutMs);

    const unsigned char blockA[kBlockSize] = {1, 2, 3}, blockB[kBlockSize] = {4, 5, 6};
    const struct {
        Frame frame;
        Command command;
        const PhaseMessages &messages;
    } steps[] = {
        {CommandFrame(Command::Erase), Command::Erase, messages::kErase},
        {DataFrame(0x8000, 0, blockA), Command::Data, messages::kData},
        {DataFrame(0x8010, 1, blockB), Command::Data, messages::kData},
        {CommandFrame(Command::Start), Command::Start, messages::kVersion},
        {CommandFrame(Command::End), Command::End, messages::kEnd},
    };
    const PhaseMessages *previous = nullptr;
    for (const auto &step : steps) {
        const size_t linesBefore = log.lines.size(), writtenBefore = device.written.size();
        device.haveRead = false;
        Frame reply;
        const auto start = device.clock.Now();
        const bool ok = Exchange(context, step.frame, step.command, step.messages, reply);
        FUZZ_REQUIRE(device.clock.Now() - start <= longest);

        // Only this exchange's frame, at most once per attempt.
        FUZZ_REQUIRE(device.written.size() - writtenBefore <= size_t(retryCount));
        for (size_t i = writtenBefore; i < device.written.size(); ++i)
            FUZZ_REQUIRE(device.written[i] == step.frame);
        const std::vector<std::string> lines(log.lines.begin() + long(linesBefore),
                                             log.lines.end());
        if (ok) {
            // An acceptance is the device's answer to this very frame.
            FUZZ_REQUIRE(device.haveRead && device.lastRead.answers == step.frame);
            FUZZ_REQUIRE(Classify(step.command, reply) == Reply::Accepted);
            // One per failed attempt: an acceptance may come after the last one.
            FUZZ_REQUIRE(lines.size() <= size_t(retryCount));
            for (const std::string &line : lines)
                FUZZ_REQUIRE(IsAttemptLine(step.messages, line));
            FUZZ_REQUIRE(context.failure.empty() && log.settled == 0);
            previous = &step.messages;
            continue;
        }
        // One final message, last, kept for the outcome, after the run settled.
        FUZZ_REQUIRE(!lines.empty() && log.settled == 1);
        FUZZ_REQUIRE(context.failure == lines.back());
        FUZZ_REQUIRE(log.linesAtSettled == log.lines.size() - 1);
        if (lines.size() == 2 && lines[0] == kUnmatchedReplies) {
            // The exchange that left a reply owed fails; nothing new was sent.
            FUZZ_REQUIRE(previous != nullptr && device.written.size() == writtenBefore);
            FUZZ_REQUIRE(lines[1] == Line(previous->final, previous->finalSite));
        } else {
            FUZZ_REQUIRE(lines.size() == size_t(retryCount) + 1);
            for (size_t i = 0; i + 1 < lines.size(); ++i)
                FUZZ_REQUIRE(IsAttemptLine(step.messages, lines[i]));
            FUZZ_REQUIRE(lines.back() == Line(step.messages.final, step.messages.finalSite));
        }
        break; // the caller ends its operation
    }
    channel.close(0);
    return 0;
}
