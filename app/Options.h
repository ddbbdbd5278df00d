// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

// What Updater's command line asks for.
struct UpdaterOptions {
    enum class Action { Run, Help, Version, Error };
    Action action = Action::Run;
    QString bundle; // --bundle: an Updater.app or the folder with the pair; empty: ../Resources/
    QString error;  // for Error, one line
};

// args[0] is the program. Help and version win over any error, so that they
// can be answered before QApplication has taken out Qt's own options, and so
// without a display.
UpdaterOptions ParseUpdaterOptions(const QStringList &args);

// The --help text; needs an application object.
QString UpdaterHelpText();
QString UpdaterVersionText();
