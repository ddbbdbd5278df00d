// SPDX-License-Identifier: MIT
#pragma once

#include "Cli.h"
#include "Options.h"
#include "Output.h"
#include "history/Store.h"
#include "pair/Pair.h"
#include "pair/Version.h"

#include <memory>

namespace cli {

// What every command runs with: the options, the world, the output and, when
// the command needs one, the pair.
struct Command {
    Command(const Options &options, Environment &env, Output &output)
        : options(options), env(env), output(output) {}

    const Options &options;
    Environment &env;
    Output &output;
    UpdatePair pair;
    version::ImageVersion installs; // of pair
    int vid = 0;                    // the devices looked for
    int pid = 0;
    // Where device runs are kept (null: nowhere), and what each row says of
    // the program and the pair.
    std::unique_ptr<history::Store> history;
    RunFacts facts;

    // The channels' diagnostic lines: standard error with --verbose, else none.
    FILE *Diagnostics() const { return options.verbose ? stderr : nullptr; }
    // "No device with USB ids 1234:5678"
    QString NoDeviceText() const;
    // What a service that may not open the pair's device is told to run.
    QString ServiceRuleText() const;
};

// Each returns the exit status.
int ListCommand(Command &command);
int VersionCommand(Command &command);
int UpdateCommand(Command &command);
int HistoryCommand(Command &command);

} // namespace cli
