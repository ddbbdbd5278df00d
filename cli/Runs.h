// SPDX-License-Identifier: MIT
#pragma once

#include "hid/HidBackend.h"

#include <string>

class MainThreadQueue;

namespace cli {

// What a device source asks of whatever runs the devices it finds. Main
// thread only.
class IRunner {
public:
    virtual ~IRunner() = default;
    // Starts a device's run.
    virtual void Start(const HidDeviceInfo &device) = 0;
    // Ends the command with status (its error said already).
    virtual void Finish(int status) = 0;
    // Station mode: listening, with the first look done.
    virtual void Ready() = 0;
    // While a source waits for a device, no run left does not end the command.
    virtual void SetWaiting(bool waiting) = 0;
    virtual bool Stopping() const = 0;
    virtual bool Done() const = 0;
    // Where other threads hand calls to the main thread.
    virtual MainThreadQueue &Queue() = 0;
};

// Told by a runner of each device whose run has ended. Main thread only.
class IRunEnded {
public:
    virtual ~IRunEnded() = default;
    // endSent: the run ended with the end command (the device may be
    // restarting).
    virtual void RunEnded(const std::string &path, bool endSent) = 0;
};

} // namespace cli
