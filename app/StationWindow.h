// SPDX-License-Identifier: MIT
#pragma once

#include "station/Listener.h"

#include <QColor>
#include <QElapsedTimer>
#include <QFrame>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <map>
#include <vector>

class QCloseEvent;
class QGridLayout;
class QLabel;
class QPlainTextEdit;
class QProgressBar;

// One socket of the fixture: the unit plugged there as the station runs it,
// then its result until the unit is pulled out, then waiting with that
// result kept small. Its accessible name and description say all it shows.
class StationTile : public QFrame {
    Q_OBJECT
public:
    enum class State { Waiting, Handshake, Download, Finishing, Done, Failed, Skipped, Stopped };

    // title: "Port 1-2" or "Node /dev/hidraw3".
    StationTile(const QString &title, QWidget *parent);

    State state() const { return m_state; }
    QString Title() const { return m_title; }
    QString Word() const { return WordOf(m_state); }
    QColor Colour() const { return ColoursOf(m_state).first; }
    QString Path() const { return m_device.path; }
    // "Port 1-2 (serial A)"
    QString Unit() const;
    bool Running() const;
    // The download is under way: stopping leaves the unit needing an update.
    bool Writing() const { return m_state == State::Download || m_state == State::Finishing; }
    const QStringList &LogLines() const { return m_log; }

    static QString WordOf(State state);
    // Background and text, each pair at least 4.5:1, and told apart
    // without hue by lightness.
    static std::pair<QColor, QColor> ColoursOf(State state);

    void Start(const station::DeviceView &device, const QString &installs);
    void SetStage(station::Stage stage);
    void SetPercent(int percent);
    void AddLine(const QString &line);
    void End(const station::RunResult &result);
    // Its unit is seen gone.
    void Gone();
    // Its labels, made when it is first shown: 32 units plugged at once
    // would otherwise make them all in one loop turn.
    void Build();
    // Keeps the elapsed time up to date.
    void Tick();
    // Shows the run's lines in a window of their own, kept up to date.
    void OpenLog();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void Show();

    const QString m_title;
    State m_state = State::Waiting;
    station::DeviceView m_device;
    QString m_before, m_after;
    QString m_text; // the result's message, the progress aside
    QString m_last; // waiting: the last unit's result
    int m_percent = 0;
    bool m_bShown = false;
    State m_shownState = State::Waiting;
    bool m_bLeft = false; // the unit went during its run
    bool m_bLeftDownloading = false;
    QElapsedTimer m_clock;
    qint64 m_elapsedMs = 0;
    QStringList m_log;
    QPointer<QPlainTextEdit> m_logView;

    QLabel *m_titleLabel = nullptr, *m_elapsedLabel = nullptr, *m_serialLabel = nullptr,
           *m_wordLabel = nullptr, *m_versionsLabel = nullptr, *m_textLabel = nullptr;
    QProgressBar *m_bar = nullptr;
};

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
