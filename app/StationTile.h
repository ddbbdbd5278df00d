// SPDX-License-Identifier: MIT
#pragma once

#include "station/Run.h"

#include <QColor>
#include <QElapsedTimer>
#include <QFrame>
#include <QPointer>
#include <QStringList>

#include <utility>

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

    static constexpr int kWidth = 148;
    static constexpr int kHeight = 150;

    // title: "Port 1-2" or "Node /dev/hidraw3".
    StationTile(const QString &title, QWidget *parent);

    State state() const { return m_state; }
    QString Title() const { return m_title; }
    QString Word() const { return WordOf(m_state); }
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
