// SPDX-License-Identifier: MIT
#include "CliDriver.h"

#include "Fixtures.h"

// Runs the command line in process against memory buffers: the constructor points env at this
// object's own members, and each Run passes that same env.
CliDriver::CliDriver(HidBackend &backend) {
    out.open(QIODevice::WriteOnly);
    err.open(QIODevice::WriteOnly);
    env.backend = &backend;
    env.out = &out;
    env.err = &err;
    env.settings.resources = ResourceDir();
    env.settings.settleTime = std::chrono::milliseconds(0);
    env.settings.interrupts = &interrupts;
}

int CliDriver::Run(const QStringList &args) {
    return cli::RunCli(QStringList{"updater-cli"} + args, env);
}

QStringList CliDriver::Lines(const QByteArray &bytes) {
    // "a\n\nb\n" gives a and b.
    return QString::fromUtf8(bytes).split('\n', Qt::SkipEmptyParts);
}
