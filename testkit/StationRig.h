// SPDX-License-Identifier: MIT
#pragma once

#include "CliDriver.h"
#include "Fixtures.h"
#include "SimDevices.h"
#include "sim/SimHidBackend.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class StationWindow;
namespace station {
class Listener;
}

// The station window's station on backend, with cli's settings and its
// plain lines in cli's buffers, as updater-cli update --station would run;
// also (when given) hears every run's changes too.
int RunWindowStation(CliDriver &cli, HidBackend &backend, StationWindow &window,
                     station::Listener *also = nullptr);

// updater-cli on simulated units, with a bundle that installs 01.03.01 in
// this test's ../Resources/ for as long as the rig lives, and a scratch
// folder for its history. Needs a QCoreApplication.
struct StationRig {
    // Two sections, 48 bytes and secondSize: 3 + secondSize / 16 data blocks.
    static UpdaterConfig TwoSections(int secondSize);
    // A unit at 01.02.0A that reports the image's version once written.
    static PlugOptions Unit(const std::string &serial);

    explicit StationRig(UpdaterConfig config);
    ~StationRig();
    StationRig(const StationRig &) = delete;
    StationRig &operator=(const StationRig &) = delete;

    // Runs keep rows in HistoryFile().
    void KeepHistory();
    QString HistoryFile() const { return dir.filePath("history.sqlite"); }
    // A station "line1" whose rows go to connection, retried and polled
    // briefly, so that an outage's end is seen within a test's patience.
    void ForwardTo(const QString &connection);

    std::shared_ptr<sim::SimDevice> Plug(const PlugOptions &options);
    std::shared_ptr<sim::SimDevice> Plug(const std::string &serial, const std::string &port = {}) {
        return Plug(Unit(serial).Port(port));
    }

    // updater-cli update --station, stopped as SIGTERM stops it once script
    // has returned; its exit status. script runs in the station's event loop.
    int RunStation(std::function<void()> script);
    // The same, polling step every 10 ms until it returns true. A step that
    // never comes fails the case within two minutes rather than hang it.
    // more: further options (--json).
    int RunStationUntil(std::function<bool()> step, const QStringList &more = {});

    // With a face, the runs above are the station window's, with the
    // station's plain lines in cli's buffers and the same settings.
    StationWindow *face = nullptr;

    // Units that ended completed or failed, by the station's plain lines.
    int Results() const;
    // The rows the line's database lacks; -1 when there is no history.
    long long Pending() const;

    QTemporaryDir dir;
    UpdaterConfig config;
    CBinBuffer image;
    sim::SimHidBackend backend;
    std::vector<std::shared_ptr<sim::SimDevice>> devices; // in the order plugged
    CliDriver cli{backend};

private:
    int Run(const QStringList &more);
};
