// SPDX-License-Identifier: MIT
#pragma once

#include "history/PgSession.h"
#include "job/RunHistory.h"
#include "job/Worker.h"
#include "pair/Pair.h"
#include "pair/Version.h"
#include "protocol/Session.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

namespace station {

// Stop requests for a running station, from a signal handler or a test.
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

// What a station runs and how: the faces fill it from their options.
struct Settings {
    // What the handshake does after reading the version: Always for a
    // version query, WhenCurrent for an update, Never when forced.
    EndAfterHandshake end = EndAfterHandshake::WhenCurrent;
    // Every matching device as it appears, until stopped.
    bool station = false;
    // The devices chosen (paths, serials, USB ports; all) when not a station.
    QStringList devices, serials, ports;
    bool all = false;
    bool wait = false;       // for the chosen devices to appear
    double waitSeconds = -1; // < 0: without limit
    int vid = 0;             // the devices looked for; 0: the pair's
    int pid = 0;

    QString bundle;     // an Updater.app or the pair's folder; empty: resources
    QString resources;  // the program's ../Resources/ folder
    QString logDir;     // a record file per device run; empty: none
    QString captureDir; // a capture file per device run; empty: none

    // The run history's file; empty keeps none.
    QString historyFile;
    // Names the program in the history's rows and the captures: the station
    // window's are updater-cli's, whose station it runs.
    QString program = "updater-cli";
    QString stationName; // the service's instance, for the rows
    // The line's PostgreSQL connection (a libpq connection string or
    // "service=NAME"); empty: none. Never printed: it may hold a password.
    QString lineDb;
    // The forwarder's longest wait before it tries the line's database again.
    std::chrono::milliseconds lineRetry{5000};
    // How long the line's database may take to connect and to answer.
    history::PgLimits lineLimits;

    // Run by systemd as a service (INVOCATION_ID): not at the seat, so a node
    // it may not open needs the rule's group, which it then names.
    bool service = false;
    FILE *diagnostics = nullptr;                 // the channels' diagnostic lines; null drops them
    std::chrono::milliseconds settleTime{3000};  // the download's wait after the end command
    std::chrono::milliseconds pollInterval{200}; // enumeration while waiting
    // With arrival events: a slow look as well, for events that never come
    // (a container without udev, another network namespace).
    std::chrono::milliseconds rescanInterval{5000};
    Interrupts *interrupts = nullptr; // polled: a signal handler's requests
    // Starts a device's run on a thread of its own; throws std::system_error
    // when it cannot (tests refuse some).
    StartThread startThread = NewThread;

    // The word of the history's rows: "version" or "update".
    const char *CommandWord() const {
        return end == EndAfterHandshake::Always ? "version" : "update";
    }
};

// The pair a station installs, and the devices it looks for.
struct Pair {
    UpdatePair files;
    version::ImageVersion installs; // of files
    int vid = 0;
    int pid = 0;

    // "No device with USB ids 1234:5678"
    QString NoDeviceText() const;
};

class Listener;

// What is wrong with the records' or captures' folder, the history's file, as
// a usage error names the option that gave it ("--log-dir '/x': a file, not
// a folder"); empty when nothing is.
QString NotAFolder(const QString &option, const QString &path);
QString NotAFile(const QString &option, const QString &path);
// The first of those of settings' folders and file, or what is wrong with
// its line database's connection string.
QString SettingsProblem(const Settings &settings);
// What is wrong with connection as UPDATER_LINE_DB (without repeating it:
// it may hold a password); empty when libpq takes it, or it is empty.
QString LineDatabaseProblem(const QString &connection);

// Whether the folders of settings' records and captures can be written,
// each made when missing; false after telling listener (kStatusUsage).
bool CheckFolders(const Settings &settings, Listener &listener);
// The pair settings name, or false after telling listener why it was
// refused (kStatusPairRefused).
bool LoadPair(const Settings &settings, Pair &pair, Listener &listener);

} // namespace station
