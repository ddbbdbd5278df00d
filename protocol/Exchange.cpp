// SPDX-License-Identifier: MIT
#include "Exchange.h"

#include "../hid/HIDDevice.h"
#include "text/StrFmt.h"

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

using frames::Reply;

int Slot(frames::Command command) {
    return static_cast<int>(command) - static_cast<int>(frames::Command::Erase);
}

// Classifies a report for the command owed; a reply to it, accepted or
// refused, pays one debt. A reply to another command pays a debt that an
// earlier exchange let go (and *late is set): it arrived after all. Anything
// else says nothing about the frames in flight.
Reply Take(ExchangeContext &context, const unsigned char *report, int length, frames::Frame &frame,
           bool *late = nullptr) {
    context.heard = true;
    frame.fill(0);
    memcpy(frame.data(), report, static_cast<size_t>(std::min(length, frames::kFrameSize)));
    const Reply kind = frames::Classify(context.owedFor, frame);
    if (kind != Reply::Unrecognised) {
        if (context.owed > 0)
            --context.owed;
        return kind;
    }
    for (frames::Command other : {frames::Command::Erase, frames::Command::Data,
                                  frames::Command::End, frames::Command::Start}) {
        int &forgiven = context.forgiven[Slot(other)];
        if (other != context.owedFor && forgiven > 0 &&
            frames::Classify(other, frame) != Reply::Unrecognised) {
            --forgiven;
            if (late)
                *late = true;
            break;
        }
    }
    return kind;
}

enum class Owed { Paid, Unpaid, Accepted, Gone };

// Reads what the device still owes, dropping it, for at most retryCount x
// timeoutMs. With accepted, an acceptance ends the wait and is stored there.
Owed AwaitOwed(ExchangeContext &context, frames::Frame *accepted) {
    WaitClock &clock = context.device.clock();
    const WaitClock::time_point deadline =
        clock.Now() +
        std::chrono::milliseconds(static_cast<long long>(context.retryCount) * context.timeoutMs);
    while (context.owed > 0) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock.Now());
        if (left.count() <= 0)
            return Owed::Unpaid;
        unsigned char report[frames::kFrameSize] = {};
        const int wait = static_cast<int>(std::min<long long>(left.count(), INT_MAX));
        const int n = context.device.receive(0, report, frames::kFrameSize, wait);
        if (n < 0)
            return Owed::Gone;
        frames::Frame frame;
        if (n > 0 && Take(context, report, n, frame) == Reply::Accepted && accepted) {
            *accepted = frame;
            return Owed::Accepted;
        }
    }
    return Owed::Paid;
}

bool Fail(ExchangeContext &context, const PhaseMessages &messages, const std::string &about) {
    if (!about.empty())
        context.events.Log(about);
    context.events.Settled();
    context.failure = StrFmt::Format(messages.final, messages.finalSite);
    context.failureCode = messages.finalSite;
    context.events.Log(context.failure);
    return false;
}

} // namespace

bool Exchange(ExchangeContext &context, const frames::Frame &frame, frames::Command command,
              const PhaseMessages &messages, frames::Frame &reply) {
    IJobEvents &events = context.events;
    // A device gone during the wait owes nothing more: the next write fails.
    if (context.owedReplyWait && context.owed > 0 && AwaitOwed(context, nullptr) == Owed::Unpaid) {
        if (context.owed > context.standIns) {
            events.Log(kUnmatchedReplies);
            return context.owedBy ? Fail(context, *context.owedBy, context.owedAbout)
                                  : Fail(context, messages, context.about);
        }
        // Each may have been answered by a stand-in; if one comes after all,
        // it must not stand in for a later command's reply.
        context.forgiven[Slot(context.owedFor)] += context.owed;
    }
    context.owed = 0;
    context.standIns = 0;
    context.owedFor = command;
    context.owedBy = &messages;
    context.owedAbout = context.about;

    auto log = [&events](const char *format, int site) {
        events.Log(StrFmt::Format(format, site));
    };
    frames::Frame out = frame; // send takes a mutable buffer
    for (int attempt = 0; attempt < context.retryCount; ++attempt) {
        // What is queued now answers an attempt that already timed out: drop
        // it (it pays that attempt's debt), so this attempt reads its own.
        context.device.discard(0, [&context](const unsigned char *bytes, int length) {
            frames::Frame dropped;
            Take(context, bytes, length, dropped);
        });
        if (context.device.send(0, out.data(), frames::kFrameSize) < 0) {
            log(messages.writeFailure, messages.writeFailureSite);
            continue;
        }
        ++context.owed;
        unsigned char received[frames::kFrameSize] = {};
        const int n = context.device.receive(0, received, frames::kFrameSize, context.timeoutMs);
        if (n < 0) {
            log(messages.readFailure, messages.readFailureSite);
            continue;
        }
        reply.fill(0); // a time-out is classified as all zero
        bool late = false;
        const Reply kind = n > 0 ? Take(context, received, n, reply, &late) : Reply::Unrecognised;
        switch (kind) {
        case Reply::Accepted:
            return true;
        case Reply::Refused:
            log(messages.refusal, messages.refusalSite);
            break;
        case Reply::Unrecognised:
            context.standIns += n > 0 && !late;
            log("Unknow reply code(%d)", messages.unknownReplySite);
            break;
        }
    }
    if (context.owed > 0 && context.heard && AwaitOwed(context, &reply) == Owed::Accepted)
        return true;
    return Fail(context, messages, context.about);
}
