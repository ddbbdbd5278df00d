// SPDX-License-Identifier: MIT
#include "StationRun.h"

#include "StationWindow.h"
#include "station/Status.h"
#include "text/Usage.h"

#include <QCoreApplication>

#include <QMessageBox>

#include <csignal>

// Checks the settings, the folders and the update pair in turn, then runs a station that reports
// to the window and to the plain lines. Until the station exists, errors reach both through faces,
// and the window gathers them for the box.
int RunStationWindow(const station::Settings &settings, HidBackend &backend, StationWindow &window,
                     station::Listener &lines,
                     const std::function<void(station::Station *)> &running) {
    station::Listeners faces;
    faces.Add(window);
    faces.Add(lines);
    station::Pair pair;
    const QString problem = station::SettingsProblem(settings);
    if (!problem.isEmpty()) {
        // As updater-cli's usage error, for the box and standard error.
        const QStringList usage =
            UsageError(ProgramName(QCoreApplication::arguments().value(0), "Updater"), problem)
                .trimmed()
                .split('\n');
        faces.Error(usage.value(0), station::kStatusUsage, usage.mid(1));
    }
    // A check runs only if those before it passed, so one cause is not reported several times
    // over.
    const int refused = !problem.isEmpty()                          ? station::kStatusUsage
                        : !station::CheckFolders(settings, faces)   ? station::kStatusUsage
                        : !station::LoadPair(settings, pair, faces) ? station::kStatusPairRefused
                                                                    : 0;
    if (refused != 0) {
        QMessageBox::critical(&window, window.windowTitle(), window.ErrorText());
        return refused;
    }
    station::Station station(settings, pair, backend);
    station.Listen(window);
    station.Listen(lines);
    // The function refers to the local station, so it must be taken back after Run; a later close
    // would otherwise reach a destroyed object.
    window.SetStop([&station] { station.Interrupt(SIGTERM); });
    if (running)
        running(&station);
    const int status = station.Run();
    window.SetStop({});
    if (running)
        running(nullptr);
    return status;
}
