// SPDX-License-Identifier: MIT
#pragma once

#include "station/Settings.h"

#include <QString>
#include <QStringList>

#include <functional>

class HidBackend;
class QIODevice;

namespace cli {

// What the command-line updater runs against.
struct Environment {
    HidBackend *backend = nullptr;     // the devices (required)
    QIODevice *out = nullptr;          // standard output
    QIODevice *err = nullptr;          // standard error
    bool terminal = false;             // standard output is a terminal: live lines
    std::function<int()> terminalRows; // its height now; empty or 0: unknown
    // What the world sets of a station's settings: the ../Resources/ folder,
    // the history's file when --history names none, the
    // station's name and line database, stop requests, the service, the
    // waits; the options set the rest.
    station::Settings settings;
};

// Whether standard output gets live lines and control characters: a terminal
// whose TERM is not "dumb", without NO_COLOR (or with it empty); anything
// else gets plain lines, as a pipe does.
bool LiveLines(bool isTerminal, const QByteArray &term, const QByteArray &noColor);

// updater-cli with arguments (program name first); returns the exit status.
// Needs a QCoreApplication; runs an event loop of its own until done.
int RunCli(const QStringList &arguments, Environment &environment);

} // namespace cli
