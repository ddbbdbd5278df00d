// SPDX-License-Identifier: MIT
#pragma once

#include "StationTile.h"
#include "station/Listener.h"

#include <QTimer>
#include <QWidget>

#include <functional>
#include <map>
#include <vector>

class QCloseEvent;
class QGridLayout;
class QLabel;

// The window of a station: a face of the station, as updater-cli's lines are
// another, with a tile per USB port, placed by port so that a
// tile stays where its socket is (by node where the port is unknown), and a
// header with the update and the counts. Closing while units are written
// asks first, naming them, then stops the station as a second Ctrl-C does;
// the window goes once the station has ended.
class StationWindow : public QWidget, public station::Listener {
    Q_OBJECT
public:
    explicit StationWindow(QWidget *parent = nullptr);

    // What a close that the operator confirms does: stops the station.
    void SetStop(std::function<void()> stop) { m_stop = std::move(stop); }

    void Notice(const QString &) override {}
    void Warning(const QString &, const QStringList &) override {}
    // Before Begin: kept for the box that says why there is no station.
    void Error(const QString &message, int status, const QStringList &details = {}) override;
    void Begin(const station::Settings &settings, const station::Pair &pair) override;
    void Started(const station::Run &run) override;
    void Staged(const station::Run &run) override;
    void Log(const station::Run &run, const Message &line) override;
    void Progress(const station::Run &run) override;
    void Ended(const station::Run &run, const station::Tally &tally) override;
    void Gone(const QString &path) override;

    bool Begun() const { return m_bBegun; }
    // What kept the station from beginning; empty when nothing did.
    const QString &ErrorText() const { return m_error; }
    // In their places, row by row.
    QList<StationTile *> Tiles() const;
    StationTile *Tile(const QString &title) const;
    QString UpdateText() const;
    QString CountsText() const;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    StationTile *TileFor(const station::DeviceView &device);
    void ShowCounts();
    void ShowTiles();

    std::function<void()> m_stop;
    bool m_bBegun = false;
    QString m_error;
    bool m_bStopping = false;
    QString m_installs;
    station::Counts m_counts;
    QLabel *m_update, *m_folder, *m_countsLabel;
    QGridLayout *m_grid;
    // By key, port or node, in their places' order.
    std::vector<std::pair<QString, StationTile *>> m_tiles;
    std::map<int, StationTile *> m_runs; // running, by run
    QTimer m_tick;
    std::vector<StationTile *> m_unshown; // made, to be shown
    int m_shownThisTurn = 0;
    QTimer m_nextTurn;
};
