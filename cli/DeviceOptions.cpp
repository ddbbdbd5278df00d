// SPDX-License-Identifier: MIT
// The options of the commands that reach devices: list, version and update.
#include "CommandOptions.h"

namespace cli {

namespace {

// Builds the option lists of list, version and update, and checks what the parser found for each.
// The three Take functions first run TakeDeviceCommand, which goes through the shared readers and
// refuses history's own options, and then add the refusals of their own command. The first problem
// met is returned as text, so the order of the checks decides which message the user sees. Options
// are function-local statics handed out by reference: KnownOptions and TakeHistory compare their
// addresses, so an option must not be copied into a list.
const QCommandLineOption &Station() {
    static const QCommandLineOption option(
        "station", "Production line (update): every matching device that appears is updated "
                   "once, in parallel with the others, until SIGINT or SIGTERM; a device must "
                   "leave and come back to be updated again.");
    return option;
}

const QCommandLineOption &Force() {
    static const QCommandLineOption option(
        "force", "Update a device that already runs the version the image installs (update).");
    return option;
}

const char kForceAlone[] = "--force goes with update alone";
// Covers two cases: --station given to list or version, and --station given to update together
// with a choice of devices, --all or --wait.
const char kStationAlone[] = "--station goes with update alone: it takes every device that appears";

// Leaves --all out, so that TakeDeviceCommand can tell the two apart and refuse them together;
// callers that mean either one test both.
bool Named(const Options &options) {
    return !options.devices.isEmpty() || !options.serials.isEmpty() || !options.ports.isEmpty();
}

// What the three check alike; a command that keeps no runs (list) refuses
// --history.
QString TakeDeviceCommand(const QCommandLineParser &parser, Options &options, bool keepsRuns) {
    if (QString problem = shared::TakeChoiceAndFiles(parser, options); !problem.isEmpty())
        return problem;
    if (!keepsRuns && parser.isSet(shared::History()))
        return "--history keeps device runs: it goes with version, update and history";
    if (QString problem = shared::TakeIdsAndWait(parser, options); !problem.isEmpty())
        return problem;
    // The list holds the hidden --station-name, into which history's --station is rewritten before
    // parsing; that is why the message speaks of --station NAME.
    for (const QCommandLineOption *option : HistoryQueryOptions())
        if (parser.isSet(*option))
            return "--station NAME, --result, --since, --until, --csv, --pending and --db go "
                   "with history";
    if (options.all && Named(options))
        return "--all takes every device: it goes with none of --device, --serial, --port";
    return QString();
}

QString TakeList(const QCommandLineParser &parser, Options &options) {
    if (QString problem = TakeDeviceCommand(parser, options, false); !problem.isEmpty())
        return problem;
    if (Named(options) || options.all || options.wait)
        return "list shows every matching device: it takes no choice and no --wait";
    if (parser.isSet(shared::LogDir()))
        return "--log-dir records device runs: it goes with version and update";
    if (parser.isSet(shared::Capture()))
        return "--capture records device runs: it goes with version and update";
    if (parser.isSet(Force()))
        return kForceAlone;
    if (parser.isSet(Station()))
        return kStationAlone;
    return QString();
}

QString TakeVersion(const QCommandLineParser &parser, Options &options) {
    if (QString problem = TakeDeviceCommand(parser, options, true); !problem.isEmpty())
        return problem;
    if (parser.isSet(Force()))
        return kForceAlone;
    if (parser.isSet(Station()))
        return kStationAlone;
    return QString();
}

QString TakeUpdate(const QCommandLineParser &parser, Options &options) {
    if (QString problem = TakeDeviceCommand(parser, options, true); !problem.isEmpty())
        return problem;
    // Stored before the checks below, which read options.station back.
    options.station = parser.isSet(Station());
    options.force = parser.isSet(Force());
    // The image is made for the pair's ids: update never looks for others.
    if (options.vid || options.pid)
        return "update looks for the pair's USB ids only: --vid and --pid go with list and "
               "version";
    if (options.station && (Named(options) || options.all || options.wait))
        return kStationAlone;
    return QString();
}

} // namespace

// The options listed here feed the parser and --help alone. TakeList does not consult them: its
// refusals are written out one by one, so a change to this list needs the matching change there.
// The same holds for version and update.
CommandOptions ListOptions() {
    using namespace shared;
    return {"list",
            Options::Command::List,
            {&Bundle(), &Vid(), &Pid(), &Json(), &Verbose(), &Quiet()},
            TakeList};
}

CommandOptions VersionOptions() {
    using namespace shared;
    return {"version",
            Options::Command::Version,
            {&Bundle(), &Device(), &Serial(), &Port(), &All(), &Vid(), &Pid(), &Wait(),
             &WaitSeconds(), &LogDir(), &Capture(), &History(), &Json(), &Verbose(), &Quiet()},
            TakeVersion};
}

// --vid and --pid are absent because TakeUpdate refuses them. --station and --force follow
// --wait-seconds, which is also where KnownOptions inserts them in --help.
CommandOptions UpdateOptions() {
    using namespace shared;
    return {"update",
            Options::Command::Update,
            {&Bundle(), &Device(), &Serial(), &Port(), &All(), &Wait(), &WaitSeconds(), &Station(),
             &Force(), &LogDir(), &Capture(), &History(), &Json(), &Verbose(), &Quiet()},
            TakeUpdate};
}

} // namespace cli
