// SPDX-License-Identifier: MIT
#pragma once

#include "station/Settings.h"

#include <QString>
#include <QStringList>

// What Updater's command line asks for.
struct UpdaterOptions {
    enum class Action { Run, Help, Version, Error };
    Action action = Action::Run;
    QString bundle; // --bundle: an Updater.app or the folder with the pair; empty: ../Resources/
    QString error;  // for Error, one line
    // --capture: the file the device runs are captured into (with --station:
    // the folder that gets a file per run); empty: none
    QString capture;
    bool station = false;       // --station: the station window instead of the single device's
    QString logDir;             // --log-dir (station): a record file per run; empty: none
    QString history;            // --history: the run history's file; empty: the user's
    bool verbose = false;       // the log pane's lines on standard error too
    bool platformGiven = false; // -platform or -display: Qt is told where to show the window
};

// args as the program got them (args[0] is the program), Qt's own options
// (-platform, -style, ...) included: they are read before QApplication exists,
// because QApplication aborts where there is no display to connect to. Help
// and version win over any error.
UpdaterOptions ParseUpdaterOptions(const QStringList &args);

// Whether Qt can be expected to find a display for the window: told where
// (-platform, -display, QT_QPA_PLATFORM), or DISPLAY or WAYLAND_DISPLAY set.
// Without one QApplication aborts.
bool HasDisplay(const UpdaterOptions &options);

// The station the window runs (--station), as updater-cli update --station
// would run it with the window's options; resources: the ../Resources/ folder.
station::Settings StationSettings(const UpdaterOptions &options, const QString &resources);
// The run history's file: --history's, else the user's.
QString HistoryFile(const UpdaterOptions &options);

// The --help text; needs an application object.
QString UpdaterHelpText();
QString UpdaterVersionText();

// Exit statuses of the window.
enum UpdaterExit { kExitClosed = 0, kExitRefused = 1, kExitNoDisplay = 1, kExitUsage = 2 };
