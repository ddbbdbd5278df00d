// SPDX-License-Identifier: MIT
// updater-cli: the updater for scripts, service benches and production lines.
#include "Cli.h"
#include "hid/HidapiBackend.h"
#include "history/Facts.h"
#include "pair/Bundle.h"

#include <QCoreApplication>
#include <QFile>

#include <csignal>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Sets up the process around one command and hands it to cli::RunCli, whose result becomes the
// exit status. Signal handling comes first, then Qt and the two output files, then an Environment
// that points at objects in main's own frame, so they outlive the call. The signal handler and the
// settings share g_interrupts, at namespace scope because a handler is given nothing but the
// signal number.
station::Interrupts g_interrupts;

void OnSignal(int signal) {
    g_interrupts.Raise(signal);
}

} // namespace

int main(int argc, char *argv[]) {
    // A reader that leaves (| head) must not kill a download half-way: writes
    // fail with EPIPE instead, and Output drops the rest.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);

    QCoreApplication app(argc, argv);
    QFile out, err;
    out.open(STDOUT_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered);
    err.open(STDERR_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered);

    // With sa_flags left at zero there is no SA_RESTART, so a blocking system call that a signal
    // interrupts can return EINTR.
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    HidapiBackend hidapi;
    cli::Environment environment;
    environment.backend = &hidapi;
    environment.out = &out;
    environment.err = &err;
    environment.terminal =
        cli::LiveLines(isatty(STDOUT_FILENO) == 1, qgetenv("TERM"), qgetenv("NO_COLOR"));
    // Asked anew at each call, so a resized window counts; 0 when standard output has no window
    // size, as with a pipe.
    environment.terminalRows = [] {
        winsize size{};
        return ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 ? int(size.ws_row) : 0;
    };
    station::Settings &settings = environment.settings;
    settings.resources = QString::fromStdString(ProgramResources());
    settings.interrupts = &g_interrupts;
    // systemd sets this variable for the services it starts; its presence alone decides.
    settings.service = qEnvironmentVariableIsSet("INVOCATION_ID");
    settings.historyFile = QString::fromStdString(history::DefaultPath());
    settings.stationName = qEnvironmentVariable("UPDATER_STATION");
    settings.lineDb = qEnvironmentVariable("UPDATER_LINE_DB");
    return cli::RunCli(app.arguments(), environment);
}
