// SPDX-License-Identifier: MIT
#pragma once

#include "station/Status.h"

#include <QString>
#include <QStringList>

namespace cli {

using station::kStatusCompleted;
using station::kStatusFailed;
using station::kStatusInterrupted;
using station::kStatusNoDevice;
using station::kStatusPairRefused;
using station::kStatusUsage;

struct Options {
    enum class Command { List, Version, Update, History };
    Command command = Command::List;
    QString bundle;      // empty: the ../Resources/ rule
    QStringList devices; // --device, in order given
    QStringList serials; // --serial
    QStringList ports;   // --port
    bool all = false;
    int vid = 0; // 0: the pair's
    int pid = 0;
    bool wait = false;
    double waitSeconds = -1; // < 0: without limit
    bool station = false;
    bool force = false; // update a device that already runs the image's version
    QString logDir;     // a record file per device run; empty: none
    QString captureDir; // a capture file per device run; empty: none
    QString history;    // the run history's file; empty: the environment's
    bool json = false;
    bool verbose = false;
    bool quiet = false; // result lines only
    // history: its filters (empty: any), form and database.
    struct HistoryQuery {
        QString serial, station, result;
        QString since, until; // as rows keep times: ISO 8601 UTC, milliseconds
        bool csv = false;
        bool pending = false; // only rows the line's database lacks
        bool line = false;    // the line's database (--db) instead of the machine's
    } query;
};

// The arguments (program name first) as options to run with, or as text to
// print (help or version on standard output, a usage error on standard
// error) and the status to exit with.
struct Parsed {
    bool run = false;
    int status = kStatusCompleted;
    QString text;
};
Parsed ParseOptions(const QStringList &arguments, Options &options);

} // namespace cli
