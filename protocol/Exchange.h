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

struct ExchangeContext {
    CHIDDevice &device; // talks to device index 0
    int timeoutMs;
    int retryCount;
    IUpdateReport &report;
};

// Sends frame up to retryCount times until the device accepts it, logging
// every failed attempt. On acceptance stores the reply and returns true. When
// every attempt failed: clears the updating flag, logs the final message and
// raises it as an error, and returns false.
bool Exchange(const ExchangeContext &context, const frames::Frame &frame, frames::Command command,
              const PhaseMessages &messages, frames::Frame &reply);
