// SPDX-License-Identifier: MIT
#include "StationRig.h"

#include "app/StationRun.h"
#include "history/Store.h"
#include "station/Output.h"
#include "station/Station.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTimer>

#include <csignal>

// Builds a bundle and simulated devices, runs the station over them and reads back the result. The
// bundle exists from constructor to destructor. KeepHistory or ForwardTo must come before a run,
// as RunWindowStation copies the settings when it starts. Both run methods set up a timer, then
// block in Run until SIGTERM is raised through cli.interrupts.
UpdaterConfig StationRig::TwoSections(int secondSize) {
    return SampleConfig({Section(0, 48, 0x8000, 2), Section(48, secondSize, 0x9000, 1)},
                        48 + secondSize);
}

PlugOptions StationRig::Unit(const std::string &serial) {
    return PlugOptions().Serial(serial).Version({1, 2, 0xA}).VersionFromImage();
}

// config is declared before image, so SampleImage reads the member already filled, not the
// moved-from parameter.
StationRig::StationRig(UpdaterConfig c) : config(std::move(c)), image(SampleImage(config)) {
    // The version has to be in the image before WriteBundle stores it.
    SetImageVersion(config, image, {1, 3, 1});
    WriteBundle(config, image);
}

StationRig::~StationRig() {
    ClearBundle();
}

void StationRig::KeepHistory() {
    cli.env.settings.historyFile = HistoryFile();
}

void StationRig::ForwardTo(const QString &connection) {
    KeepHistory();
    cli.env.settings.stationName = "line1";
    cli.env.settings.lineDb = connection;
    cli.env.settings.lineRetry = std::chrono::milliseconds(200);
    cli.env.settings.pollInterval = std::chrono::milliseconds(20);
}

std::shared_ptr<sim::SimDevice> StationRig::Plug(const PlugOptions &options) {
    devices.push_back(PlugFor(backend, config, options));
    return devices.back();
}

int StationRig::RunStation(std::function<void()> script) {
    // The timer fires only once Run has an event loop going, so script meets a started station.
    QTimer::singleShot(0, [this, script] {
        script();
        cli.interrupts.Raise(SIGTERM);
    });
    return Run({});
}

int StationRig::RunStationUntil(std::function<bool()> step, const QStringList &more) {
    QTimer timer;
    timer.setInterval(10);
    bool stopped = false;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&timer, &QTimer::timeout, [&] {
        // Checked before step, so no step is polled after 120000 ms. The timer keeps ticking while
        // the station winds down; stopped keeps SIGTERM from being raised twice.
        if (!stopped && clock.elapsed() > 120000) {
            stopped = true;
            cli.interrupts.Raise(SIGTERM);
            qWarning("gave up waiting: %s", cli.err.data().constData());
            return;
        }
        if (!stopped && step()) {
            stopped = true;
            cli.interrupts.Raise(SIGTERM);
        }
    });
    timer.start();
    return Run(more);
}

int StationRig::Run(const QStringList &more) {
    if (face == nullptr)
        return cli.Run(QStringList{"update", "--station"} + more);
    // The window takes no arguments: its settings are cli.env's.
    if (!more.isEmpty())
        qFatal("a station window's run takes no options: %s", qPrintable(more.join(' ')));
    return RunWindowStation(cli, backend, *face);
}

int RunWindowStation(CliDriver &cli, HidBackend &backend, StationWindow &window,
                     station::Listener *also) {
    station::Settings settings = cli.env.settings;
    // Set on a copy, so cli.env keeps its own value.
    settings.station = true;
    const auto lines = station::Output::Make(cli.out, cli.err, station::Output::Mode::Plain);
    station::Listeners faces;
    faces.Add(*lines);
    if (also)
        faces.Add(*also);
    return RunStationWindow(settings, backend, window, faces);
}

int StationRig::Results() const {
    // Counts lines, not units: "A1 [x] failed" matches, and a unit run twice counts twice.
    return int(cli.Out().filter(QRegularExpression("^\\w+ \\[\\w+\\] (completed|failed)")).size());
}

long long StationRig::Pending() const {
    if (cli.env.settings.historyFile.isEmpty())
        return -1;
    std::string problem;
    auto store = history::Store::Open(cli.env.settings.historyFile.toStdString(), problem,
                                      history::Store::Mode::Read);
    // A store that cannot be opened also gives -1, and its problem text is dropped.
    return store ? store->PendingCount() : -1;
}
