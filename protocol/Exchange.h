// SPDX-License-Identifier: MIT
#pragma once

#include "Frames.h"
#include "UpdateReport.h"

class CHIDDevice;

// The texts of one phase, each with the site number that fills its "%d".
struct PhaseMessages {
    const char *writeFailure;
    int writeFailureSite;
    const char *readFailure;
    int readFailureSite;
    const char *refusal;
    int refusalSite;
    int unknownReplySite; // "Unknow reply code(%d)"
    const char *final;
    int finalSite;
};

namespace messages {
extern const PhaseMessages kHandshake;
extern const PhaseMessages kErase;
extern const PhaseMessages kData;
extern const PhaseMessages kVersion;
extern const PhaseMessages kEnd;
} // namespace messages

// One channel's exchanges, in order. Replies carry no sequence number: a reply
// belongs to a frame only by arriving next. So the context counts the replies
// the device owes (one per frame written, paid by each reply to that command
// read or dropped), and a different frame is never written while one is owed.
struct ExchangeContext {
    CHIDDevice &device; // talks to device index 0
    int timeoutMs;
    int retryCount;
    IUpdateReport &report;

    int owed = 0;
    frames::Command owedFor = frames::Command::Start;
    const PhaseMessages *owedBy = nullptr; // the phase of the exchange that left them owed
};

extern const char kUnmatchedReplies[];

// Tests only: false lets a different frame go out while a reply is owed (the
// fault the wait below prevents), so a test can show that it is caught.
void SetOwedReplyWaitForTesting(bool enabled);

// Sends frame up to retryCount times until the device accepts it, logging
// every failed attempt; the attempts resend the same frame at once, so any
// reply read answers a copy of it. On acceptance stores the reply and returns
// true.
//
// Before the first attempt it waits until the replies owed to the previous
// exchange have come, dropping them, for at most retryCount x timeoutMs (the
// longest one exchange may take). If one is still owed then, a later reply
// could not be told apart from an answer to this frame: the previous
// exchange fails instead, with kUnmatchedReplies and its phase's final
// message. A device that answers within its time-out never waits there.
//
// When the exchange fails: clears the updating flag, logs the final message
// and raises it as an error, and returns false.
bool Exchange(ExchangeContext &context, const frames::Frame &frame, frames::Command command,
              const PhaseMessages &messages, frames::Frame &reply);
