// SPDX-License-Identifier: MIT
#pragma once

#include "Output.h"
#include "text/Message.h"

#include <QString>

namespace cli {

struct Command;

// A face that follows a command's runs beside its output: the station
// window. It hears what the output hears, with the lines as the core marked
// them so that it can show them in its own language. Main thread only; a
// run is named by its number in the command, from 1.
class RunWatch {
public:
    virtual ~RunWatch() = default;
    // The pair is loaded and the devices are about to be looked for.
    virtual void Begin(const Command &command) { (void)command; }
    virtual void Started(int run, const DeviceView &device) = 0;
    virtual void Stage(int run, LiveRun::Stage stage) = 0;
    virtual void Log(int run, const Message &line) = 0;
    // At most once a percent.
    virtual void Progress(int run, const Figures &figures) = 0;
    // After the device source has heard of the end; counts include it.
    virtual void Ended(int run, const RunResult &result, const Counts &counts) = 0;
    // Station: the device at path is seen gone, during its run or after it
    // (it may be said more than once).
    virtual void Gone(const QString &path) = 0;
};

} // namespace cli
