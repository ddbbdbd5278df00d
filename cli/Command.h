// SPDX-License-Identifier: MIT
#pragma once

#include "Cli.h"
#include "Options.h"
#include "station/Output.h"

namespace cli {

// What every command runs with: the options, the world, the output, and the
// station's settings made of both; the pair when the command needs one.
struct Command {
    Command(const Options &options, Environment &env, station::Output &output);

    const Options &options;
    Environment &env;
    station::Output &output;
    station::Settings settings;
    station::Pair pair;
};

// Each returns the exit status.
int ListCommand(Command &command);
int HistoryCommand(Command &command);

} // namespace cli
