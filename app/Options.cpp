// SPDX-License-Identifier: MIT
#include "Options.h"

#include "history/Facts.h"
#include "pair/Bundle.h"
#include "text/Usage.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>

namespace {

// Turns the argument list into one UpdaterOptions and derives from it what the window or the
// station needs. Describe loads the options below and Qt's own into a parser, and both
// ParseUpdaterOptions and UpdaterHelpText go through it, so what is read and what is printed
// agree. A parse ends in one action: help, version, an error with its text, or a run with the
// values copied over. HasDisplay, StationSettings and HistoryFile then work from that result, with
// the environment or a default path filling in what the command line left out.
const QCommandLineOption kHelp({"h", "help"}, "Displays this help and exits.");
const QCommandLineOption kVersion({"V", "version"}, "Displays the version and exits.");
const QCommandLineOption kVerbose({"v", "verbose"},
                                  "Writes the log pane's lines to standard error as well.");
const QCommandLineOption kBundle("bundle",
                                 "Reads the update from PATH instead of ../Resources/ beside the "
                                 "program: an Updater.app bundle, or a folder that holds "
                                 "Updater.xml and Updater.bin.",
                                 "PATH");
const QCommandLineOption kCapture("capture",
                                  "Captures every report sent to and received from the device "
                                  "into FILE (made new; gzip-compressed JSON lines), for support "
                                  "to show and replay with updater-sim. With --station, FILE is "
                                  "a folder that gets a file per run.",
                                  "FILE");
const QCommandLineOption kStation("station",
                                  "Opens the station window instead: every device plugged into "
                                  "the fixture is updated as it appears, as updater-cli update "
                                  "--station does, with a tile per USB port.");
const QCommandLineOption
    kLogDir("log-dir", "With --station: writes a record file of each run into DIR.", "DIR");
const QCommandLineOption kHistory("history",
                                  "Keeps the run history in FILE (an SQLite file) instead of "
                                  "the user's, as updater-cli --history does.",
                                  "FILE");

// The options QApplication and its X11 platform take out of the arguments, so
// that they pass here unremarked. Values are taken as Qt takes them.
struct QtOption {
    const char *name;
    // Has to match Qt's own reading: with false for style, "-style fusion" would leave "fusion"
    // behind as a positional argument, and the parse would end in an error.
    bool takesValue;
};
// platform and display must stay listed: ParseUpdaterOptions asks for both by name, and a parser
// knows only the names added to it.
const QtOption kQtOptions[] = {
    {"platform", true},        {"platformpluginpath", true},
    {"platformtheme", true},   {"plugin", true},
    {"qwindowgeometry", true}, {"qwindowtitle", true},
    {"qwindowicon", true},     {"geometry", true},
    {"title", true},           {"icon", true},
    {"display", true},         {"name", true},
    {"visual", true},          {"session", true},
    {"style", true},           {"stylesheet", true},
    {"qmljsdebugger", true},   {"reverse", false},
    {"widgetcount", false},    {"testability", false},
    {"nograb", false},         {"dograb", false},
    {"qdevel", false},         {"qdebug", false},
};

void Describe(QCommandLineParser &parser) {
    parser.setApplicationDescription(
        "Updates the firmware of one kind of USB HID device. At start-up it checks the\n"
        "update's Updater.xml and Updater.bin against each other and opens its window;\n"
        "Connect puts the device into upgrade mode, Update writes the image.\n"
        "\n"
        "Qt's own options (-platform, -style, ...) are accepted as well.\n"
        "\n"
        "Exit status: 0 once the window has been closed, 1 when Updater.xml and\n"
        "Updater.bin were refused or are missing (after the message box) or there is\n"
        "no display to show the window on, 2 for a usage error, 130 or 143 when SIGINT\n"
        "or SIGTERM ended the window (a download is stopped first, and the device then\n"
        "needs a new update; a second signal ends it at once). With --station, the\n"
        "status is updater-cli update --station's.");
    // Qt's options are single-dash words (-platform); ours read either way.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOption(kHelp);
    parser.addOption(kVersion);
    parser.addOption(kVerbose);
    parser.addOption(kBundle);
    parser.addOption(kCapture);
    parser.addOption(kStation);
    parser.addOption(kLogDir);
    parser.addOption(kHistory);
    for (const QtOption &qt : kQtOptions) {
        QCommandLineOption option(QString::fromLatin1(qt.name));
        // A non-empty value name is what makes the parser expect a value. The word itself is not
        // seen, as the option is left out of the help.
        if (qt.takesValue)
            option.setValueName("VALUE");
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

// Starts from a fresh struct, so an error carries none of the values read before it.
UpdaterOptions ErrorOptions(const QString &error) {
    UpdaterOptions options;
    options.action = UpdaterOptions::Action::Error;
    options.error = error;
    return options;
}

} // namespace

UpdaterOptions ParseUpdaterOptions(const QStringList &args) {
    QCommandLineParser parser;
    Describe(parser);
    // parse() neither prints nor exits, unlike process(). On an unknown option or a missing value
    // it returns false, but what it did recognise can still be asked for, which the tests for help
    // and version rely on.
    const bool parsed = parser.parse(args);
    UpdaterOptions options;
    // The first test that holds decides, so their order ranks the answers: "--help --bogus" gives
    // Help although parsed is false, and "--version --help" gives Help too.
    if (parser.isSet(kHelp))
        options.action = UpdaterOptions::Action::Help;
    else if (parser.isSet(kVersion))
        options.action = UpdaterOptions::Action::Version;
    else if (!parsed)
        options = ErrorOptions(ParserProblem(parser, args));
    else if (!parser.positionalArguments().isEmpty())
        options =
            ErrorOptions("Unexpected argument '" + parser.positionalArguments().first() + "'.");
    else if (parser.isSet(kCapture) && parser.value(kCapture).isEmpty())
        options = ErrorOptions("--capture takes a file.");
    else if (parser.isSet(kLogDir) && !parser.isSet(kStation))
        options = ErrorOptions("--log-dir goes with --station.");
    else if (parser.isSet(kLogDir) && parser.value(kLogDir).isEmpty())
        options = ErrorOptions("--log-dir takes a folder.");
    else if (parser.isSet(kHistory) && parser.value(kHistory).isEmpty())
        options = ErrorOptions("--history takes a file.");
    else {
        // The action is still the default Run here. value() is empty for an option that was not
        // given, and the fields take empty as not asked for; that is why an empty --capture,
        // --log-dir or --history is refused above instead of being passed over in silence.
        options.bundle = parser.value(kBundle);
        options.capture = parser.value(kCapture);
        options.verbose = parser.isSet(kVerbose);
        options.station = parser.isSet(kStation);
        options.logDir = parser.value(kLogDir);
        options.history = parser.value(kHistory);
        // Only a --bundle that was given is examined. The capture is looked at only when the
        // bundle raised nothing, so one problem is reported at a time.
        QString problem = parser.isSet(kBundle) ? BundleOptionProblem(options.bundle) : QString();
        // A capture is always a new file: one there already is the user's to
        // keep. A station's folder is checked as updater-cli checks it.
        if (problem.isEmpty() && !options.station && !options.capture.isEmpty() &&
            QFileInfo::exists(options.capture))
            problem =
                "--capture '" + options.capture + "': exists already; a capture is a new file";
        if (!problem.isEmpty())
            options = ErrorOptions(problem);
    }
    // Set after the whole chain because ErrorOptions replaces the struct; set earlier, it would be
    // lost on an error.
    options.platformGiven = parser.isSet("platform") || parser.isSet("display");
    return options;
}

// A variable set to nothing counts as unset. This only looks at what was named and opens no
// connection, so a display that is named but cannot be reached still gives true.
bool HasDisplay(const UpdaterOptions &options) {
    return options.platformGiven || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ||
           !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// Copies without checking; RunStationWindow puts the result through the settings, folder and pair
// checks before a station is made.
station::Settings StationSettings(const UpdaterOptions &options, const QString &resources) {
    station::Settings settings;
    settings.station = true;
    settings.bundle = options.bundle;
    settings.resources = resources;
    settings.logDir = options.logDir;
    // With --station this is a folder, which may well exist already; hence the test for an
    // existing file in ParseUpdaterOptions leaves station runs out.
    settings.captureDir = options.capture;
    settings.historyFile = HistoryFile(options);
    // As updater-cli's station: its conf file names them for both.
    settings.stationName = qEnvironmentVariable("UPDATER_STATION");
    // An unset variable gives a null string, which isEmpty() treats like an empty one.
    settings.lineDb = qEnvironmentVariable("UPDATER_LINE_DB");
    return settings;
}

// The default path is asked for only when no file was named. An explicitly empty --history does
// not get this far, as parsing refuses it.
QString HistoryFile(const UpdaterOptions &options) {
    return options.history.isEmpty() ? QString::fromStdString(history::DefaultPath())
                                     : options.history;
}

QString UpdaterHelpText() {
    QCommandLineParser parser;
    Describe(parser);
    // The usage line names the program as it was called, without its folder.
    const QString program = QCoreApplication::arguments().value(0);
    // The parser prints the first argument as it stands, so "Usage: /opt/bin/updater" becomes
    // "Usage: updater". Matching with the "Usage: " prefix keeps other mentions of the path
    // untouched.
    return parser.helpText().replace("Usage: " + program,
                                     "Usage: " + QFileInfo(program).fileName());
}

QString UpdaterVersionText() {
    // The literals are joined at compile time, so UPDATER_VERSION has to be a string literal
    // itself.
    return QStringLiteral("Updater " UPDATER_VERSION "\n");
}
