// SPDX-License-Identifier: MIT
#include "Options.h"

#include "CommandOptions.h"
#include "ExitStatus.h"

#include "text/Usage.h"

#include <QCommandLineParser>

#include <algorithm>

namespace cli {

namespace {

// Turns the program's arguments into Options in stages. ParserArguments rewrites the forms
// QCommandLineParser cannot express, one parser holding all of KnownOptions reads the result, and
// the command found by its word checks and keeps the values through its take function.
// ParseOptions stops at the first problem with a usage status and text, returns text alone for
// help and version, and sets run only once a command has accepted its options.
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

// Matches the whole word, case included, and returns null for an unknown one. The pointer leads
// into the static table of Commands, so it stays valid.
const CommandOptions *FindCommand(const QString &word) {
    for (const CommandOptions &command : Commands())
        if (word == command.word)
            return &command;
    return nullptr;
}

QStringList CommandWords() {
    QStringList words;
    for (const CommandOptions &command : Commands())
        words << command.word;
    return words;
}

// "list, version, update or history"
QString CommandChoice() {
    const QStringList words = CommandWords();
    return words.mid(0, words.size() - 1).join(", ") + " or " + words.last();
}

// The arguments as the parser takes them. QCommandLineParser has no optional
// values: --wait=SECONDS and --wait SECONDS become --wait and the hidden
// --wait-seconds. A number is never a command, so the one after --wait is its
// value. history's --station NAME becomes the hidden --station-name. Returns
// the usage problem, empty when there is none.
QString ParserArguments(const QStringList &arguments, QStringList &args) {
    // Searches all the arguments, because the command may follow its options, as in --station NAME
    // history.
    const bool historyCommand = arguments.contains("history");
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &a = arguments[i];
        // The next argument is the name whatever it looks like; joined with '=', even one that
        // begins with a dash reaches the parser as a value. A --station at the very end passes
        // unchanged, and TakeHistory refuses it.
        if (historyCommand && a == "--station" && i + 1 < arguments.size()) {
            args << "--station-name=" + arguments[++i];
            continue;
        }
        if (historyCommand && a.startsWith("--station=")) {
            // 10 is the length of "--station=".
            args << "--station-name=" + a.mid(10);
            continue;
        }
        bool number = false;
        if (a == "--wait" && i + 1 < arguments.size()) {
            const QString &next = arguments[i + 1];
            next.toDouble(&number);
            // Anything else that is no option and no command was meant as
            // the time: say so rather than take it for a second command.
            if (!number && !next.startsWith('-') && !FindCommand(next))
                return "--wait takes a number of seconds, not '" + next + "'";
        }
        // The text after the 7 characters of "--wait=" is not checked here, so --wait=abc goes on
        // as --wait-seconds=abc.
        if (a.startsWith("--wait="))
            args << "--wait"
                 << "--wait-seconds=" + a.mid(7);
        else if (number)
            args << "--wait"
                 << "--wait-seconds=" + arguments[++i];
        else
            args << a;
    }
    return QString();
}

} // namespace

const std::vector<CommandOptions> &Commands() {
    static const std::vector<CommandOptions> commands{ListOptions(), VersionOptions(),
                                                      UpdateOptions(), HistoryOptions()};
    return commands;
}

const std::vector<const QCommandLineOption *> &KnownOptions() {
    static const std::vector<const QCommandLineOption *> known = [] {
        std::vector<const QCommandLineOption *> all;
        for (const CommandOptions &command : Commands()) {
            // Tracks where the next new option goes. list gives Bundle, Vid, Pid and so on;
            // version then finds Bundle, so Device, Serial, Port and All land between Bundle and
            // Vid, and Wait lands after Pid.
            auto after = all.end();
            for (const QCommandLineOption *option : command.options) {
                auto at = std::find(all.begin(), all.end(), option);
                if (at == all.end())
                    at = all.insert(after, option);
                // Computed from at, which find or insert has just returned: an insertion may move
                // the vector's storage, and an older iterator would then be invalid.
                after = at + 1;
            }
        }
        return all;
    }();
    return known;
}

Parsed ParseOptions(const QStringList &arguments, Options &options) {
    const QString program = ProgramName(arguments.value(0), "updater-cli");
    const auto usage = [&program](const QString &problem) {
        Parsed p;
        p.status = kStatusUsage;
        p.text = UsageError(program, problem);
        return p;
    };
    QStringList args;
    if (const QString problem = ParserArguments(arguments, args); !problem.isEmpty())
        return usage(problem);

    QCommandLineParser parser;
    parser.setApplicationDescription(kDescription + ExitStatusSection(kHelpWidth));
    const QCommandLineOption help = parser.addHelpOption();
    // -v is --verbose, as in most tools; the version is -V.
    const QCommandLineOption version({"V", "version"}, "Displays version information.");
    // The parser keeps copies and isSet looks an option up by its names, so the take functions can
    // ask with the original objects.
    for (const QCommandLineOption *option : KnownOptions())
        parser.addOption(*option);
    parser.addOption(version);
    parser.addPositionalArgument("command", CommandChoice() + ".", CommandWords().join('|'));

    // parse() only reports, where process() would print and exit by itself; errors, help and
    // version can thus be returned to the caller.
    if (!parser.parse(args))
        return usage(ParserProblem(parser, args));
    // Comes before the command is looked for, so --help works without one; an unknown option has
    // already ended in a usage error above. addHelpOption also brings --help-all, which gets the
    // same text.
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
    // Two words are refused even when both are commands: list update gives "one command only: list
    // update".
    if (positional.size() != 1)
        return usage(positional.isEmpty() ? "no command given: " + CommandChoice()
                                          : "one command only: " + positional.join(' '));
    const CommandOptions *command = FindCommand(positional[0]);
    if (!command)
        return usage("unknown command '" + positional[0] + "': " + CommandChoice());
    options.command = command->command;
    // When a problem is returned, options may already hold some of the values, so they are
    // complete only if run is set.
    if (const QString problem = command->take(parser, options); !problem.isEmpty())
        return usage(problem);
    Parsed p;
    p.run = true;
    return p;
}

} // namespace cli
