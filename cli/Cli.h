// SPDX-License-Identifier: MIT
#pragma once

#include "history/PgSession.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

class HidBackend;
class QIODevice;

namespace cli {

class RunWatch;

// Stop requests for a running RunCli, from a signal handler or a test.
class Interrupts {
public:
    // Async-signal-safe. SIGINT or SIGTERM.
    void Raise(int signal) noexcept;
    // The next request not taken yet (SIGTERM before SIGINT), 0 for none.
    // One taker only.
    int Take();

private:
    std::atomic<unsigned> m_raisedInt{0};
    std::atomic<unsigned> m_raisedTerm{0};
    unsigned m_takenInt = 0;
    unsigned m_takenTerm = 0;
};

// What the command-line updater runs against.
struct Environment {
    HidBackend *backend = nullptr;               // the devices (required)
    QIODevice *out = nullptr;                    // standard output
    QIODevice *err = nullptr;                    // standard error
    bool terminal = false;                       // standard output is a terminal: live lines
    std::function<int()> terminalRows;           // its height now; empty or 0: unknown
    QString resources;                           // the folder of the ../Resources/ rule
    std::chrono::milliseconds settleTime{3000};  // the download's wait after the end command
    std::chrono::milliseconds pollInterval{200}; // enumeration while waiting, in station mode
    // Station mode with arrival events: a slow look as well, for events that
    // never come (a container without udev, another network namespace).
    std::chrono::milliseconds rescanInterval{5000};
    Interrupts *interrupts = nullptr;
    RunWatch *watch = nullptr; // a face that follows the runs too (the station window)
    // Run by systemd as a service (INVOCATION_ID): not at the seat, so a node
    // it may not open needs the rule's group, which it then names.
    bool service = false;
    // The run history's file when --history names none; empty keeps none
    // (the program: history::DefaultPath()).
    QString historyFile;
    QString station; // the service's instance, for the history's rows
    // The line's PostgreSQL connection (a libpq connection string or
    // "service=NAME"), from the station's conf file through the environment:
    // never an argument, which ps would show.
    QString lineDb;
    // The forwarder's longest wait before it tries the line's database again.
    std::chrono::milliseconds lineRetry{5000};
    // How long the line's database may take to connect and to answer.
    history::PgLimits lineLimits;
    // Starts a device's run on a thread of its own; throws std::system_error
    // when it cannot (tests refuse some).
    std::function<std::thread(std::function<void()> body)> startThread = [](auto body) {
        return std::thread(std::move(body));
    };
};

// Whether standard output gets live lines and control characters: a terminal
// whose TERM is not "dumb", without NO_COLOR (or with it empty); anything
// else gets plain lines, as a pipe does.
bool LiveLines(bool isTerminal, const QByteArray &term, const QByteArray &noColor);

// updater-cli with arguments (program name first); returns the exit status.
// Needs a QCoreApplication; runs an event loop of its own until done.
int RunCli(const QStringList &arguments, Environment &environment);

} // namespace cli
