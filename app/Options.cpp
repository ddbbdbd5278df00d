// SPDX-License-Identifier: MIT
#include "Options.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>

namespace {

const QCommandLineOption kHelp({"h", "help"}, "Displays this help and exits.");
const QCommandLineOption kVersion({"v", "version"}, "Displays the version and exits.");
const QCommandLineOption kBundle("bundle",
                                 "Reads the update from PATH instead of ../Resources/ beside the "
                                 "program: an Updater.app bundle, or a folder that holds "
                                 "Updater.xml and Updater.bin.",
                                 "PATH");

void Describe(QCommandLineParser &parser) {
    parser.setApplicationDescription(
        "Updates the firmware of one kind of USB HID device. At start-up it checks the\n"
        "update's Updater.xml and Updater.bin against each other and opens its window;\n"
        "Connect puts the device into upgrade mode, Update writes the image.\n"
        "\n"
        "Qt's own options (-platform, -style, ...) are accepted as well.\n"
        "\n"
        "Exit status: 0 once the window has closed (a refused update closes it too),\n"
        "2 for a usage error.");
    parser.addOption(kHelp);
    parser.addOption(kVersion);
    parser.addOption(kBundle);
}

} // namespace

UpdaterOptions ParseUpdaterOptions(const QStringList &args) {
    QCommandLineParser parser;
    Describe(parser);
    const bool parsed = parser.parse(args);
    UpdaterOptions options;
    if (parser.isSet(kHelp))
        options.action = UpdaterOptions::Action::Help;
    else if (parser.isSet(kVersion))
        options.action = UpdaterOptions::Action::Version;
    else if (!parsed)
        options = {UpdaterOptions::Action::Error, {}, parser.errorText()};
    else if (!parser.positionalArguments().isEmpty())
        options = {UpdaterOptions::Action::Error,
                   {},
                   "Unexpected argument '" + parser.positionalArguments().first() + "'."};
    else
        options.bundle = parser.value(kBundle);
    return options;
}

QString UpdaterHelpText() {
    QCommandLineParser parser;
    Describe(parser);
    // The usage line names the program as it was called, without its folder.
    const QString program = QCoreApplication::arguments().value(0);
    return parser.helpText().replace("Usage: " + program,
                                     "Usage: " + QFileInfo(program).fileName());
}

QString UpdaterVersionText() {
    return QStringLiteral("Updater " UPDATER_VERSION "\n");
}
