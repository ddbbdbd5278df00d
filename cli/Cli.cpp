// SPDX-License-Identifier: MIT
#include "Cli.h"

#include "Command.h"
#include "station/Station.h"
#include "text/Usage.h"

#include <QIODevice>

namespace cli {

// Turns the command line into one run and its exit status. RunCli parses the arguments and checks
// the line's database where it is used; a refusal or a text to print ends there. Otherwise it
// makes the output and a Command, whose constructor lays the options over the environment's
// settings, and Run carries it out as a history query, a list or a station's work.
Command::Command(const Options &options, Environment &env, station::Output &output)
    : options(options), env(env), output(output), settings(env.settings) {
    station::Settings &s = settings;
    // Version is tested first, so it ends after the handshake even when force is given.
    s.end = options.command == Options::Command::Version ? EndAfterHandshake::Always
            : options.force                              ? EndAfterHandshake::Never
                                                         : EndAfterHandshake::WhenCurrent;
    s.station = options.station;
    s.devices = options.devices;
    s.serials = options.serials;
    s.ports = options.ports;
    s.all = options.all;
    s.wait = options.wait;
    s.waitSeconds = options.waitSeconds;
    s.vid = options.vid;
    s.pid = options.pid;
    s.bundle = options.bundle;
    s.logDir = options.logDir;
    s.captureDir = options.captureDir;
    // Without the option the environment's history file stays in use.
    if (!options.history.isEmpty())
        s.historyFile = options.history;
    s.diagnostics = options.verbose ? stderr : nullptr;
}

namespace {

// Goes from what needs least to what needs most: history returns before the pair is loaded, so it
// works without one, and only the last branch makes a station.
int Run(Command &command) {
    const Options &options = command.options;
    if (!station::CheckFolders(command.settings, command.output))
        return kStatusUsage;
    if (options.command == Options::Command::History)
        return HistoryCommand(command);
    // A list of given ids needs no pair.
    if (options.command == Options::Command::List && options.vid && options.pid) {
        command.pair.vid = options.vid;
        command.pair.pid = options.pid;
        return ListCommand(command);
    }
    if (!station::LoadPair(command.settings, command.pair, command.output))
        return kStatusPairRefused;
    if (options.command == Options::Command::List)
        return ListCommand(command);
    station::Station station(command.settings, command.pair, *command.env.backend);
    station.Listen(command.output);
    return station.Run();
}

} // namespace

// A noColor that is set but empty does not count, and an empty term does not rule live lines out;
// only "dumb" does.
bool LiveLines(bool isTerminal, const QByteArray &term, const QByteArray &noColor) {
    return isTerminal && term != "dumb" && noColor.isEmpty();
}

int RunCli(const QStringList &arguments, Environment &environment) {
    Options options;
    Parsed parsed = ParseOptions(arguments, options);
    const bool usesLine = options.station || options.query.line;
    const QString &lineDb = environment.settings.lineDb;
    // Only a query is refused here for an empty setting. A station with an empty one goes to
    // LineDatabaseProblem, which decides.
    if (parsed.run && options.query.line && lineDb.isEmpty()) {
        // Takes the same way out as a parse error: run off, with a status and a text for the block
        // below to print.
        parsed.run = false;
        parsed.status = kStatusUsage;
        parsed.text = UsageError(ProgramName(arguments.value(0), "updater-cli"),
                                 "--db asks the line's database, which UPDATER_LINE_DB names (a "
                                 "libpq connection string or service=NAME): it is not set");
    } else if (const QString problem = usesLine ? station::LineDatabaseProblem(lineDb) : QString();
               parsed.run && !problem.isEmpty()) {
        parsed.run = false;
        parsed.status = kStatusUsage;
        parsed.text = UsageError(ProgramName(arguments.value(0), "updater-cli"), problem);
    }
    // Text that comes with the completed status goes to out and any other to err, so a refusal
    // does not mix with output a script reads.
    if (!parsed.run) {
        (parsed.status == kStatusCompleted ? environment.out : environment.err)
            ->write(parsed.text.toUtf8());
        return parsed.status;
    }
    using station::Output;
    // Json wins over a terminal, so its output has the same form on a screen and in a pipe.
    const Output::Mode mode = options.json           ? Output::Mode::Json
                              : environment.terminal ? Output::Mode::Terminal
                                                     : Output::Mode::Plain;
    const std::unique_ptr<Output> output = Output::Make(*environment.out, *environment.err, mode);
    output->SetQuiet(options.quiet);
    output->SetRows(environment.terminalRows);
    Command command(options, environment, *output);
    return Run(command);
}

} // namespace cli
