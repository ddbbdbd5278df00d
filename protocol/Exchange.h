// SPDX-License-Identifier: MIT
#pragma once

#include "Frames.h"
#include "JobEvents.h"

#include <string>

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
//
// A report that answers nothing (noise, a short report, another command's
// code) pays no debt, but one that an attempt read in place of its reply may
// have been the device's answer: it is counted, and the next exchange goes on
// when the replies still owed after its wait are no more than those stand-ins.
// A reply let go that way which comes after all pays its own debt in a later
// exchange of another command, and stands in for nothing there.
// That rests on two assumptions about the device:
//   (A1) it answers each frame at most once and never sends a reply unprompted;
//   (A2) a reply whose place was taken by noise comes within that wait, or never.
// Known limit: a duplicated reply followed by a lost frame pays the lost
// frame's debt with the duplicate; only sequence numbers in the replies could
// tell them apart.
//
// Every wait runs on the channel's clock (CHIDDevice::clock()).
struct ExchangeContext {
    CHIDDevice &device; // talks to device index 0
    int timeoutMs;
    int retryCount;
    IJobEvents &events;
    // Tests only: false lets a different frame go out while a reply is owed
    // (the fault the wait below prevents), so a test can show it is caught.
    bool owedReplyWait = true;

    int owed = 0;
    int standIns = 0;     // reports the last exchange's attempts read in place of a reply
    int forgiven[4] = {}; // replies let go on stand-ins, by command (erase, data, end, start)
    bool heard = false;   // the device has sent something on this channel
    frames::Command owedFor = frames::Command::Start;
    const PhaseMessages *owedBy = nullptr; // the phase of the exchange that left them owed

    // Set by the caller: a line naming what the next exchange sends, logged
    // before its final message when it fails.
    std::string about = {};
    std::string owedAbout = {}; // about of the exchange that left replies owed

    std::string failure = {}; // the final message of the exchange that failed
    int failureCode = 0;      // the number that message carries
};

extern const char kUnmatchedReplies[];

// Sends frame up to retryCount times until the device accepts it, logging
// every failed attempt; the attempts resend the same frame at once, so any
// reply read answers a copy of it. On acceptance stores the reply and returns
// true.
//
// Before the first attempt it waits until the replies owed to the previous
// exchange have come, dropping them, for at most retryCount x timeoutMs (the
// longest one exchange may take). If more are still owed then than that
// exchange's stand-ins, a later reply could not be told apart from an answer
// to this frame: the previous exchange fails instead, with kUnmatchedReplies
// and its phase's final message. A device that answers within its time-out
// never waits there.
//
// When every attempt has failed with replies to this frame still owed, and
// the device has answered something on this channel (it is alive, but late),
// it waits for them the same way: an acceptance among them is this frame's.
// A device that never answered fails at once.
//
// When the exchange fails: reports Settled, logs the final message, stores it
// in context.failure and returns false; the caller reports the outcome.
bool Exchange(ExchangeContext &context, const frames::Frame &frame, frames::Command command,
              const PhaseMessages &messages, frames::Frame &reply);
