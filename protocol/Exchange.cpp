// SPDX-License-Identifier: MIT
#include "Exchange.h"

#include "../config/StrFmt.h"
#include "../hid/HIDDevice.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>

namespace messages {
const PhaseMessages kHandshake = {"Write start code fail(%d)",
                                  735,
                                  "Read start code reply fail(%d)",
                                  748,
                                  "Can't enter into upgrade mode(%d)",
                                  759,
                                  766,
                                  "Device is not in upgrade mode(%d)",
                                  818};
const PhaseMessages kErase = {"Write erase code fail(%d)",
                              888,
                              "Read erase code reply fail(%d)",
                              901,
                              "Can't erase mcu(%d)",
                              912,
                              919,
                              "Device Erase Flash Error(%d)",
                              950};
const PhaseMessages kData = {"Write data fail(%d)",
                             1025,
                             "Read data reply fail(%d)",
                             1038,
                             "Can't write data(%d)",
                             1049,
                             1056,
                             "Device Download Data Error(%d)",
                             1087};
const PhaseMessages kVersion = {"Write get version code fail(%d)",
                                1121,
                                "Read get version code reply fail(%d)",
                                1134,
                                "Can't get version(%d)",
                                1145,
                                1152,
                                "Write get version code fail(%d)",
                                1203};
const PhaseMessages kEnd = {"Write end code fail(%d)",
                            1229,
                            "Read end code reply fail(%d)",
                            1242,
                            "Can't enter into end mode(%d)",
                            1253,
                            1260,
                            "Write end code fail(%d)",
                            1291};
} // namespace messages

const char kUnmatchedReplies[] = "Can't match the device's replies to the frames sent";

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> g_owedReplyWait{true};

// A report pays a debt only when it answers the command owed: anything else
// (noise, another command's reply) says nothing about the frames in flight.
void Pay(ExchangeContext &context, const unsigned char *report, int length) {
    if (context.owed <= 0)
        return;
    frames::Frame reply{};
    memcpy(reply.data(), report, static_cast<size_t>(std::min(length, frames::kFrameSize)));
    if (frames::Classify(context.owedFor, reply) != frames::Reply::Unrecognised)
        --context.owed;
}

// False when a reply is still owed after the longest one exchange may take.
bool SettleOwed(ExchangeContext &context) {
    if (context.owed <= 0)
        return true;
    const Clock::time_point deadline =
        Clock::now() +
        std::chrono::milliseconds(static_cast<long long>(context.retryCount) * context.timeoutMs);
    while (context.owed > 0) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        frames::Frame report{};
        const int wait = static_cast<int>(std::min<long long>(left.count(), INT_MAX));
        const int n = context.device.receive(0, report.data(), frames::kFrameSize, wait);
        // A device that is gone owes nothing more; nothing can be written to it.
        if (n < 0)
            return true;
        if (n > 0)
            Pay(context, report.data(), n);
    }
    return true;
}

bool Fail(ExchangeContext &context, const PhaseMessages &messages) {
    context.report.ClearUpdating();
    const std::string final = StrFmt::Format(messages.final, messages.finalSite);
    context.report.WriteLog(final.c_str());
    context.report.ErrMsg(final);
    return false;
}

} // namespace

void SetOwedReplyWaitForTesting(bool enabled) {
    g_owedReplyWait = enabled;
}

bool Exchange(ExchangeContext &context, const frames::Frame &frame, frames::Command command,
              const PhaseMessages &messages, frames::Frame &reply) {
    IUpdateReport &report = context.report;
    if (g_owedReplyWait && !SettleOwed(context)) {
        report.WriteLog(kUnmatchedReplies);
        return Fail(context, context.owedBy ? *context.owedBy : messages);
    }
    context.owed = 0;
    context.owedFor = command;
    context.owedBy = &messages;

    auto log = [&report](const char *format, int site) {
        report.WriteLog(StrFmt::Format(format, site).c_str());
    };
    frames::Frame out = frame; // send takes a mutable buffer
    for (int attempt = 0; attempt < context.retryCount; ++attempt) {
        // What is queued now answers an attempt that already timed out: drop
        // it (it pays that attempt's debt), so this attempt reads its own.
        context.device.discard(
            0, [&context](const unsigned char *bytes, int length) { Pay(context, bytes, length); });
        if (context.device.send(0, out.data(), frames::kFrameSize, context.timeoutMs) < 0) {
            log(messages.writeFailure, messages.writeFailureSite);
            continue;
        }
        ++context.owed;
        reply.fill(0);
        const int n =
            context.device.receive(0, reply.data(), frames::kFrameSize, context.timeoutMs);
        if (n < 0) {
            log(messages.readFailure, messages.readFailureSite);
            continue;
        }
        if (n > 0)
            Pay(context, reply.data(), n);
        switch (frames::Classify(command, reply)) {
        case frames::Reply::Accepted:
            return true;
        case frames::Reply::Refused:
            log(messages.refusal, messages.refusalSite);
            break;
        case frames::Reply::Unrecognised:
            log("Unknow reply code(%d)", messages.unknownReplySite);
            break;
        }
    }
    return Fail(context, messages);
}
