// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

// What Updater's command line asks for.
struct UpdaterOptions {
    enum class Action { Run, Help, Version, Error };
    Action action = Action::Run;
    QString bundle;  // --bundle: an Updater.app or the folder with the pair; empty: ../Resources/
    QString error;   // for Error, one line
    QString capture; // --capture: the file the device runs are captured into; empty: none
};

// args as the program got them (args[0] is the program), Qt's own options
// (-platform, -style, ...) included: they are read before QApplication exists,
// because QApplication aborts where there is no display to connect to. Help
// and version win over any error.
UpdaterOptions ParseUpdaterOptions(const QStringList &args);

// The --help text; needs an application object.
QString UpdaterHelpText();
QString UpdaterVersionText();

// Exit statuses of the window.
enum UpdaterExit { kExitClosed = 0, kExitRefused = 1, kExitUsage = 2 };
