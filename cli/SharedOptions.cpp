// SPDX-License-Identifier: MIT
// The options more than one command takes, and the checks of their values.
#include "CommandOptions.h"

#include "pair/Bundle.h"
#include "station/Settings.h"

namespace cli::shared {

namespace {

// Defines the options that commands share and moves their parsed values into Options, checking
// them on the way. Each option function returns one static object, made at its first call, so
// adding an option to a parser and reading its value use the same definition. TakeChoiceAndFiles
// and TakeIdsAndWait read a parser that has already been through the arguments. They return the
// text of the first problem, or an empty string when there is none. After a problem the options
// may be only partly filled, so they are not fit to run with.
bool ParseId(const QString &text, int &id) {
    bool ok = false;
    // Base 0 lets the prefix choose: "0x1F" gives 31, "31" gives 31 and "010" is read as octal 8.
    // The id is written even when the text is refused, as 0 if it is no number.
    id = text.toInt(&ok, 0);
    // A USB id has 16 bits, so 0xFFFF passes and 0x10000 does not. 0 is refused because in Options
    // it stands for the pair's own id.
    return ok && id > 0 && id <= 0xFFFF;
}

} // namespace

const QCommandLineOption &Bundle() {
    static const QCommandLineOption option(
        "bundle", "An Updater.app, or a folder that holds Updater.xml and Updater.bin.", "path");
    return option;
}

const QCommandLineOption &Device() {
    static const QCommandLineOption option("device", "The device at <path> (see list); repeatable.",
                                           "path");
    return option;
}

const QCommandLineOption &Serial() {
    static const QCommandLineOption option(
        "serial", "The device with serial number <serial>; repeatable.", "serial");
    return option;
}

const QCommandLineOption &Port() {
    static const QCommandLineOption option(
        "port", "The device plugged into USB port <port> (e.g. 1-2.3, see list); repeatable.",
        "port");
    return option;
}

const QCommandLineOption &All() {
    static const QCommandLineOption option("all", "Every matching device.");
    return option;
}

const QCommandLineOption &Vid() {
    static const QCommandLineOption option(
        "vid", "Look for this USB vendor id instead of the pair's (list, version).", "id");
    return option;
}

const QCommandLineOption &Pid() {
    static const QCommandLineOption option(
        "pid", "Look for this USB product id instead of the pair's (list, version).", "id");
    return option;
}

const QCommandLineOption &Wait() {
    static const QCommandLineOption option(
        "wait", "Wait for the devices to appear instead of failing at once; "
                "--wait=SECONDS or --wait SECONDS gives up after SECONDS.");
    return option;
}

// QCommandLineParser has no optional values: ParseOptions makes
// --wait=SECONDS and --wait SECONDS into --wait and this one.
const QCommandLineOption &WaitSeconds() {
    // The flag can only be set after construction, so a lambda builds the option and the static is
    // still initialised just once.
    static const QCommandLineOption option = [] {
        QCommandLineOption hidden("wait-seconds", "", "seconds");
        hidden.setFlags(QCommandLineOption::HiddenFromHelp);
        return hidden;
    }();
    return option;
}

const QCommandLineOption &LogDir() {
    static const QCommandLineOption option(
        "log-dir",
        "A record of every device run in a file of its own in <dir> (made when missing): each "
        "line timed (UTC), the pair's version and path, the device's version before and after, "
        "the log lines and the result (version, update).",
        "dir");
    return option;
}

const QCommandLineOption &Capture() {
    static const QCommandLineOption option(
        "capture",
        "A capture of every device run in a file of its own in <dir> (made when missing; it may "
        "be the --log-dir): every report sent and received, timed, gzip-compressed, for support "
        "to show and replay with updater-sim (version, update).",
        "dir");
    return option;
}

const QCommandLineOption &History() {
    static const QCommandLineOption option(
        "history",
        "Keep the run history in the SQLite file <file> instead of the default "
        "(the service's state folder, else ~/.local/share/updater/history.sqlite).",
        "file");
    return option;
}

const QCommandLineOption &Json() {
    static const QCommandLineOption option(
        "json", "One JSON object per line on standard output (fields: see the manual page).");
    return option;
}

const QCommandLineOption &Verbose() {
    static const QCommandLineOption option({"v", "verbose"},
                                           "The HID channel's diagnostic lines on standard error.");
    return option;
}

const QCommandLineOption &Quiet() {
    static const QCommandLineOption option(
        {"q", "quiet"}, "Only the result lines (and the summary, warnings and errors): no log "
                        "lines, progress or notices; in JSON no log, phase, progress or notice "
                        "objects.");
    return option;
}

// The plain values are taken first, then those that can be wrong, one at a time, so with several
// bad values only the first is told.
QString TakeChoiceAndFiles(const QCommandLineParser &parser, Options &options) {
    options.bundle = parser.value(Bundle());
    options.devices = parser.values(Device());
    options.serials = parser.values(Serial());
    options.ports = parser.values(Port());
    options.all = parser.isSet(All());
    // The hidden option alone also turns waiting on, so a number of seconds is never taken without
    // the wait it limits.
    options.wait = parser.isSet(Wait()) || parser.isSet(WaitSeconds());
    options.json = parser.isSet(Json());
    options.verbose = parser.isSet(Verbose());
    options.quiet = parser.isSet(Quiet());
    options.logDir = parser.value(LogDir());
    // An empty folder means no records, which is right only when the option was not given. isSet
    // tells that case from an empty value such as "--log-dir=", which is an error.
    if (parser.isSet(LogDir()) && options.logDir.isEmpty())
        return "--log-dir takes a folder";
    // Checked only when given, because an empty bundle is valid and selects the default place.
    if (parser.isSet(Bundle())) {
        const QString problem = BundleOptionProblem(options.bundle);
        if (!problem.isEmpty())
            return problem;
    }
    // This also runs with an empty path when the option was not given, so NotAFolder has to return
    // an empty text for one.
    if (const QString problem = station::NotAFolder("--log-dir", options.logDir);
        !problem.isEmpty())
        return problem;
    options.captureDir = parser.value(Capture());
    if (parser.isSet(Capture()) && options.captureDir.isEmpty())
        return "--capture takes a folder";
    if (const QString problem = station::NotAFolder("--capture", options.captureDir);
        !problem.isEmpty())
        return problem;
    options.history = parser.value(History());
    if (parser.isSet(History()) && options.history.isEmpty())
        return "--history takes a file";
    // The last check's text is the method's result: empty means that all the values above were
    // accepted too.
    return station::NotAFile("--history", options.history);
}

QString TakeIdsAndWait(const QCommandLineParser &parser, Options &options) {
    // Without the option ParseId is not called, and vid keeps the 0 that selects the pair's id.
    // The same holds for pid below.
    if (parser.isSet(Vid()) && !ParseId(parser.value(Vid()), options.vid))
        return "--vid takes a USB id from 1 to 0xFFFF, not '" + parser.value(Vid()) + "'";
    if (parser.isSet(Pid()) && !ParseId(parser.value(Pid()), options.pid))
        return "--pid takes a USB id from 1 to 0xFFFF, not '" + parser.value(Pid()) + "'";
    // Without a number waitSeconds stays at -1, which means no limit. A given 0 is a limit of its
    // own, so it must be kept apart from "not given".
    if (parser.isSet(WaitSeconds())) {
        bool ok = false;
        options.waitSeconds = parser.value(WaitSeconds()).toDouble(&ok);
        // Written as a negated >= because each comparison with NaN is false: this form refuses
        // "nan", where a test for < 0 would let it through. The message names --wait, the option
        // the user typed.
        if (!ok || !(options.waitSeconds >= 0))
            return "--wait takes a number of seconds, not '" + parser.value(WaitSeconds()) + "'";
    }
    return QString();
}

} // namespace cli::shared
