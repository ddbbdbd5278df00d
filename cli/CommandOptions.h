// SPDX-License-Identifier: MIT
#pragma once

// Each command declares the options it takes and reads them itself; the
// options several commands take are declared once, in shared::. One parser
// holds every command's options, so that --help shows them all and an option
// given to a command that does not take it is told where it goes, not
// called unknown.

#include "Options.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

#include <vector>

namespace cli {

// A command's reading of what was parsed: it checks the values and keeps
// them in options, and says what it does not take. Returns the usage
// problem, empty when there is none.
using Take = QString (*)(const QCommandLineParser &parser, Options &options);

struct CommandOptions {
    const char *word;
    Options::Command command;
    std::vector<const QCommandLineOption *> options; // in --help's order
    Take take;
};

CommandOptions ListOptions();
CommandOptions VersionOptions();
CommandOptions UpdateOptions();
CommandOptions HistoryOptions();

// list, version, update and history, in that order.
const std::vector<CommandOptions> &Commands();

// Every command's options once, each after the one its command lists
// before it: the parser's, and --help's order.
const std::vector<const QCommandLineOption *> &KnownOptions();

// history's own options, which the device commands refuse.
const std::vector<const QCommandLineOption *> &HistoryQueryOptions();

namespace shared {

const QCommandLineOption &Bundle();
const QCommandLineOption &Device();
const QCommandLineOption &Serial();
const QCommandLineOption &Port();
const QCommandLineOption &All();
const QCommandLineOption &Vid();
const QCommandLineOption &Pid();
const QCommandLineOption &Wait();
const QCommandLineOption &WaitSeconds();
const QCommandLineOption &LogDir();
const QCommandLineOption &Capture();
const QCommandLineOption &History();
const QCommandLineOption &Json();
const QCommandLineOption &Verbose();
const QCommandLineOption &Quiet();

// The shared options' values are checked whichever command is given them,
// before it says whether it takes them: first the choice of devices and the
// files, then the USB ids and the time to wait.
QString TakeChoiceAndFiles(const QCommandLineParser &parser, Options &options);
QString TakeIdsAndWait(const QCommandLineParser &parser, Options &options);

} // namespace shared

} // namespace cli
