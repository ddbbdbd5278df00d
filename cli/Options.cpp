// SPDX-License-Identifier: MIT
#include "Options.h"

#include "ExitStatus.h"

#include "station/Settings.h"

#include "history/Store.h"
#include "pair/Bundle.h"
#include "protocol/Results.h"
#include "text/Time.h"
#include "text/Usage.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QFileInfo>

#include <tuple>

namespace cli {

namespace {

const char kDescription[] =
    "Updates USB HID devices with the Updater.xml and Updater.bin of an Updater bundle, with\n"
    "the same code as the Updater window. The pair is read from ../Resources/ beside this\n"
    "program, or from --bundle.\n"
    "\n"
    "Commands:\n"
    "  list     the matching devices: path, serial, manufacturer, product, and whether\n"
    "           each can be opened\n"
    "  version  enter upgrade mode on the chosen devices, show their firmware version and\n"
    "           the one the image installs, then send the end command: the devices leave\n"
    "           upgrade mode and run their firmware again\n"
    "  update   enter upgrade mode, then download the image, on the chosen devices; a\n"
    "           device that already runs the image's version is left as it is (skipped,\n"
    "           counted as done) unless --force is given. Versions are only compared for\n"
    "           equality; one that cannot be compared is updated\n"
    "  history  the device runs this machine kept (--db: the line's database), newest\n"
    "           first, filtered by --serial, --station, --result, --since and --until\n"
    "\n"
    "One matching device is taken as it is; when several match, name them with --device,\n"
    "--serial or --port, or take them all with --all. Several devices are updated in\n"
    "parallel. Ctrl-C during a download only warns; a second Ctrl-C within 5 seconds\n"
    "stops once the running exchanges end, and the stopped devices need a new update.\n"
    "SIGTERM stops as that second Ctrl-C does, without the warning.\n"
    "\n";

// As wide as Qt writes the options' lines.
constexpr int kHelpWidth = 80;

bool IsCommand(const QString &word) {
    return word == "list" || word == "version" || word == "update" || word == "history";
}

// --since and --until: a date or a date and time, UTC unless it says
// otherwise; a date alone as --until takes in the whole day. Empty when it is
// no time.
QString RowTime(const QString &text, bool until) {
    QDateTime time;
    const QDate date = QDate::fromString(text, Qt::ISODate);
    // The day after the last Qt writes is past every time it writes.
    if (date.isValid() && text.size() == 10 && until && date.addDays(1).year() > 9999)
        return "9999-12-31T24:00:00.000Z";
    if (date.isValid() && text.size() == 10)
        time = QDateTime(until ? date.addDays(1) : date, QTime(0, 0), Qt::UTC);
    else
        time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid())
        return QString();
    if (time.timeSpec() == Qt::LocalTime)
        time.setTimeSpec(Qt::UTC);
    return IsoTime(time);
}

bool ParseId(const QString &text, int &id) {
    bool ok = false;
    id = text.toInt(&ok, 0);
    return ok && id > 0 && id <= 0xFFFF;
}

} // namespace

Parsed ParseOptions(const QStringList &arguments, Options &options) {
    const QString program = ProgramName(arguments.value(0), "updater-cli");
    const auto usage = [&program](const QString &problem) {
        Parsed p;
        p.status = kStatusUsage;
        p.text = UsageError(program, problem);
        return p;
    };
    // QCommandLineParser has no optional values: --wait=SECONDS and
    // --wait SECONDS become --wait and a hidden --wait-seconds. A number is
    // never a command, so the one after --wait is its value.
    // history's --station names a station, where update's is a switch.
    const bool historyCommand = arguments.contains("history");
    QStringList args;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &a = arguments[i];
        if (historyCommand && a == "--station" && i + 1 < arguments.size()) {
            args << "--station-name=" + arguments[++i];
            continue;
        }
        if (historyCommand && a.startsWith("--station=")) {
            args << "--station-name=" + a.mid(10);
            continue;
        }
        bool number = false;
        if (a == "--wait" && i + 1 < arguments.size()) {
            const QString &next = arguments[i + 1];
            next.toDouble(&number);
            // Anything else that is no option and no command was meant as
            // the time: say so rather than take it for a second command.
            if (!number && !next.startsWith('-') && !IsCommand(next))
                return usage("--wait takes a number of seconds, not '" + next + "'");
        }
        if (a.startsWith("--wait="))
            args << "--wait"
                 << "--wait-seconds=" + a.mid(7);
        else if (number)
            args << "--wait"
                 << "--wait-seconds=" + arguments[++i];
        else
            args << a;
    }

    QCommandLineParser parser;
    parser.setApplicationDescription(kDescription + ExitStatusSection(kHelpWidth));
    const QCommandLineOption help = parser.addHelpOption();
    // -v is --verbose, as in most tools; the version is -V.
    const QCommandLineOption version({"V", "version"}, "Displays version information.");
    const QCommandLineOption bundle(
        "bundle", "An Updater.app, or a folder that holds Updater.xml and Updater.bin.", "path");
    const QCommandLineOption device("device", "The device at <path> (see list); repeatable.",
                                    "path");
    const QCommandLineOption serial("serial", "The device with serial number <serial>; repeatable.",
                                    "serial");
    const QCommandLineOption port(
        "port", "The device plugged into USB port <port> (e.g. 1-2.3, see list); repeatable.",
        "port");
    const QCommandLineOption all("all", "Every matching device.");
    const QCommandLineOption vid(
        "vid", "Look for this USB vendor id instead of the pair's (list, version).", "id");
    const QCommandLineOption pid(
        "pid", "Look for this USB product id instead of the pair's (list, version).", "id");
    const QCommandLineOption wait("wait",
                                  "Wait for the devices to appear instead of failing at once; "
                                  "--wait=SECONDS or --wait SECONDS gives up after SECONDS.");
    QCommandLineOption waitSeconds("wait-seconds", "", "seconds");
    waitSeconds.setFlags(QCommandLineOption::HiddenFromHelp);
    const QCommandLineOption station(
        "station", "Production line (update): every matching device that appears is updated "
                   "once, in parallel with the others, until SIGINT or SIGTERM; a device must "
                   "leave and come back to be updated again.");
    const QCommandLineOption force(
        "force", "Update a device that already runs the version the image installs (update).");
    const QCommandLineOption logDir(
        "log-dir",
        "A record of every device run in a file of its own in <dir> (made when missing): each "
        "line timed (UTC), the pair's version and path, the device's version before and after, "
        "the log lines and the result (version, update).",
        "dir");
    const QCommandLineOption captureDir(
        "capture",
        "A capture of every device run in a file of its own in <dir> (made when missing; it may "
        "be the --log-dir): every report sent and received, timed, gzip-compressed, for support "
        "to show and replay with updater-sim (version, update).",
        "dir");
    const QCommandLineOption history(
        "history",
        "Keep the run history in the SQLite file <file> instead of the default "
        "(the service's state folder, else ~/.local/share/updater/history.sqlite).",
        "file");
    QCommandLineOption stationName("station-name", "", "name");
    stationName.setFlags(QCommandLineOption::HiddenFromHelp);
    const QCommandLineOption result(
        "result",
        "history: the runs with this result (completed, failed, skipped, interrupted), the "
        "failed runs with this code (no-device, cannot-start), or begun: those that never ended.",
        "word");
    const QCommandLineOption since(
        "since", "history: the runs begun at or after <time> (ISO 8601; UTC unless it says).",
        "time");
    const QCommandLineOption until(
        "until", "history: the runs begun before <time> (a date alone: to its end).", "time");
    const QCommandLineOption csv("csv", "history: comma-separated values with a header line.");
    const QCommandLineOption pending("pending",
                                     "history: only the runs not yet in the line's database.");
    const QCommandLineOption db(
        "db", "history: ask the line's PostgreSQL database, whose connection UPDATER_LINE_DB "
              "holds (from the station's conf file), instead of this machine's history.");
    const QCommandLineOption json(
        "json", "One JSON object per line on standard output (fields: see the manual page).");
    const QCommandLineOption verbose({"v", "verbose"},
                                     "The HID channel's diagnostic lines on standard error.");
    const QCommandLineOption quiet(
        {"q", "quiet"}, "Only the result lines (and the summary, warnings and errors): no log "
                        "lines, progress or notices; in JSON no log, phase, progress or notice "
                        "objects.");
    parser.addOptions({bundle,      device,      serial,  port,   all,    vid,        pid,
                       wait,        waitSeconds, station, force,  logDir, captureDir, history,
                       stationName, result,      since,   until,  csv,    pending,    db,
                       json,        verbose,     quiet,   version});
    parser.addPositionalArgument("command", "list, version, update or history.",
                                 "list|version|update|history");

    if (!parser.parse(args))
        return usage(ParserProblem(parser, args));
    if (parser.isSet(help) || parser.isSet("help-all")) {
        Parsed p;
        p.text = parser.helpText();
        return p;
    }
    if (parser.isSet(version)) {
        Parsed p;
        p.text = QString("updater-cli %1\n").arg(UPDATER_VERSION);
        return p;
    }

    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 1)
        return usage(positional.isEmpty() ? "no command given: list, version, update or history"
                                          : "one command only: " + positional.join(' '));
    const QString command = positional[0];
    if (!IsCommand(command))
        return usage("unknown command '" + command + "': list, version, update or history");
    if (command == "list")
        options.command = Options::Command::List;
    else if (command == "version")
        options.command = Options::Command::Version;
    else if (command == "history")
        options.command = Options::Command::History;
    else
        options.command = Options::Command::Update;

    options.bundle = parser.value(bundle);
    options.devices = parser.values(device);
    options.serials = parser.values(serial);
    options.ports = parser.values(port);
    options.all = parser.isSet(all);
    options.wait = parser.isSet(wait) || parser.isSet(waitSeconds);
    options.station = parser.isSet(station);
    options.force = parser.isSet(force);
    options.logDir = parser.value(logDir);
    if (parser.isSet(logDir) && options.logDir.isEmpty())
        return usage("--log-dir takes a folder");
    if (parser.isSet(bundle)) {
        const QString problem = BundleOptionProblem(options.bundle);
        if (!problem.isEmpty())
            return usage(problem);
    }
    if (const QString problem = station::NotAFolder("--log-dir", options.logDir);
        !problem.isEmpty())
        return usage(problem);
    options.captureDir = parser.value(captureDir);
    if (parser.isSet(captureDir) && options.captureDir.isEmpty())
        return usage("--capture takes a folder");
    if (const QString problem = station::NotAFolder("--capture", options.captureDir);
        !problem.isEmpty())
        return usage(problem);
    options.history = parser.value(history);
    if (parser.isSet(history) && options.history.isEmpty())
        return usage("--history takes a file");
    if (const QString problem = station::NotAFile("--history", options.history); !problem.isEmpty())
        return usage(problem);
    if (parser.isSet(history) && options.command == Options::Command::List)
        return usage("--history keeps device runs: it goes with version, update and history");
    options.json = parser.isSet(json);
    options.verbose = parser.isSet(verbose);
    options.quiet = parser.isSet(quiet);
    if (parser.isSet(vid) && !ParseId(parser.value(vid), options.vid))
        return usage("--vid takes a USB id from 1 to 0xFFFF, not '" + parser.value(vid) + "'");
    if (parser.isSet(pid) && !ParseId(parser.value(pid), options.pid))
        return usage("--pid takes a USB id from 1 to 0xFFFF, not '" + parser.value(pid) + "'");
    if (parser.isSet(waitSeconds)) {
        bool ok = false;
        options.waitSeconds = parser.value(waitSeconds).toDouble(&ok);
        if (!ok || !(options.waitSeconds >= 0))
            return usage("--wait takes a number of seconds, not '" + parser.value(waitSeconds) +
                         "'");
    }

    const bool queried = parser.isSet(stationName) || parser.isSet(result) || parser.isSet(since) ||
                         parser.isSet(until) || parser.isSet(csv) || parser.isSet(pending) ||
                         parser.isSet(db);
    if (options.command == Options::Command::History) {
        if (parser.isSet(station))
            return usage("history's --station takes a station's name");
        if (options.serials.size() > 1)
            return usage("history takes one --serial");
        const QStringList others{"bundle", "device", "port",    "all",     "vid",     "pid",
                                 "wait",   "force",  "log-dir", "capture", "verbose", "quiet"};
        for (const QString &name : others)
            if (parser.isSet(name))
                return usage("history asks what was kept: --" + name +
                             " goes with the device "
                             "commands");
        Options::HistoryQuery &q = options.query;
        q.serial = options.serials.value(0);
        q.station = parser.value(stationName);
        q.result = parser.value(result);
        if (parser.isSet(result) && !history::IsResultWord(q.result.toStdString())) {
            QString words;
            for (const results::Spelling &s : results::kAll)
                words += QString(s.name) + ", ";
            return usage("--result takes " + words.chopped(2) + " or begun, not '" + q.result +
                         "'");
        }
        for (const auto &[option, field, isUntil] :
             {std::tuple<const QCommandLineOption &, QString &, bool>{since, q.since, false},
              {until, q.until, true}}) {
            if (!parser.isSet(option))
                continue;
            field = RowTime(parser.value(option), isUntil);
            if (field.isEmpty())
                return usage("--" + option.names()[0] +
                             " takes a date or a time (2026-12-15, 2026-12-15T13:05:01Z), not '" +
                             parser.value(option) + "'");
        }
        q.csv = parser.isSet(csv);
        q.pending = parser.isSet(pending);
        q.line = parser.isSet(db);
        if (q.csv && options.json)
            return usage("--csv and --json: one form at a time");
        if (q.line && q.pending)
            return usage("--pending shows what the line's database lacks: it goes without --db");
        if (q.line && parser.isSet(history))
            return usage("--db asks the line's database: it goes without --history");
        Parsed p;
        p.run = true;
        return p;
    }
    if (queried)
        return usage("--station NAME, --result, --since, --until, --csv, --pending and --db go "
                     "with history");

    const bool named =
        !options.devices.isEmpty() || !options.serials.isEmpty() || !options.ports.isEmpty();
    if (options.all && named)
        return usage("--all takes every device: it goes with none of --device, --serial, --port");
    if (options.command == Options::Command::List && (named || options.all || options.wait))
        return usage("list shows every matching device: it takes no choice and no --wait");
    // The image is made for the pair's ids: update never looks for others.
    if (options.command == Options::Command::Update && (options.vid || options.pid))
        return usage("update looks for the pair's USB ids only: --vid and --pid go with list and "
                     "version");
    if (parser.isSet(logDir) && options.command == Options::Command::List)
        return usage("--log-dir records device runs: it goes with version and update");
    if (parser.isSet(captureDir) && options.command == Options::Command::List)
        return usage("--capture records device runs: it goes with version and update");
    if (options.force && options.command != Options::Command::Update)
        return usage("--force goes with update alone");
    if (options.station &&
        (options.command != Options::Command::Update || named || options.all || options.wait))
        return usage("--station goes with update alone: it takes every device that appears");
    Parsed p;
    p.run = true;
    return p;
}

} // namespace cli
