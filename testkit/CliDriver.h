// SPDX-License-Identifier: MIT
#pragma once

#include "cli/Cli.h"

#include <QBuffer>
#include <QStringList>

class HidBackend;

// Runs updater-cli in this process as a script would run the program: on
// backend's devices, with the pair in this test's ../Resources/ folder and no
// wait after the end command; its output kept, its exit status returned.
// Output builds up over several runs. Needs a QCoreApplication.
class CliDriver {
public:
    explicit CliDriver(HidBackend &backend);

    // "updater-cli" and args; the exit status.
    int Run(const QStringList &args);

    // Standard output and standard error as lines, blank ones dropped.
    QStringList Out() const { return Lines(out.data()); }
    QStringList Err() const { return Lines(err.data()); }
    static QStringList Lines(const QByteArray &bytes);

    cli::Environment env; // as Run uses it; change what a test needs
    station::Interrupts interrupts;
    QBuffer out;
    QBuffer err;
};
