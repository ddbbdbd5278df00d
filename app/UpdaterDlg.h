// SPDX-License-Identifier: MIT
#pragma once

#include "../hid/HidBackend.h"
#include "../job/DeviceJob.h"
#include "../job/MainThreadQueue.h"
#include "../pair/Pair.h"
#include "capture/CapturingBackend.h"
#include "history/Store.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <list>
#include <memory>
#include <string>

class CHIDDevice;
class Ui_Dialog;
class QAction;
class QMenu;
class QPoint;
class QCloseEvent;
class QTimerEvent;

class UpdaterDlg : public QDialog {
    Q_OBJECT

public:
    // Talks to devices through backend, which outlives the dialog. Reads
    // Updater.xml and Updater.bin from resourceDir instead of the
    // ../Resources/ folder beside the program (empty: that folder).
    explicit UpdaterDlg(HidBackend &backend, const QString &resourceDir = QString(),
                        QWidget *parent = nullptr);
    ~UpdaterDlg() override;

    // Appends one UTF-8 line at the end of the log pane; safe from any thread.
    void WriteLog(const char *text);

    // The handshake on an open channel (GUI thread).
    void Connect(CHIDDevice &device);
    // The download (worker thread).
    void Update();

    bool IsUpdating() const { return m_bUpdating; }
    // Whether construction refused Updater.xml and Updater.bin; the window
    // then closes as soon as the event loop runs.
    bool IsRefused() const { return m_bRefused; }
    // Whether a download worker has not returned yet.
    bool IsWorkerRunning();
    // Ends the window as SIGTERM or SIGINT asks: idle, it closes at once,
    // with any box of its own; a download is stopped after its current
    // exchange (the log says the device needs a new update) and the window
    // closes once it has. The text a box would have shown for the run's end
    // goes to standard error instead.
    void End();

    // Replaces how Update makes its worker's thread (tests make it fail).
    void SetWorkerStarter(StartThread starter) { m_StartWorker = std::move(starter); }
    // The wait between the end command and completion (3 s); tests shorten it.
    void SetSettleTime(std::chrono::milliseconds time) { m_SettleTime = time; }
    // Where the channels write their diagnostic lines (standard output;
    // nullptr drops them).
    void SetDiagnosticStream(FILE *stream) { m_pDiagnostics = stream; }
    // Every device run from now on is captured into writer, which outlives
    // the dialog's channels; nullptr: none.
    void SetCapture(capture::Writer *writer);
    // Every device run from now on is kept in store, which outlives the
    // dialog's workers; nullptr: none. problem: why the history could not be
    // opened, said once in the log pane.
    void SetHistory(history::Store *store, const QString &problem = QString());
    // Writes the log pane's lines so far to stream, each after prefix, and
    // every later line as it is added (nullptr stops).
    void EchoLog(FILE *stream, const char *prefix = "");
    // Asks where Save Log As writes; an empty path cancels. Tests name a
    // path without a dialog; the window asks with a file dialog.
    using LogFileChooser = std::function<QString()>;
    void SetLogFileChooser(LogFileChooser chooser) { m_ChooseLogFile = std::move(chooser); }
    // The log pane's menu: its standard one and Save Log As…; the caller owns it.
    QMenu *CreateLogMenu(const QPoint &pos);

signals:
    void ErrMsg(QString text);
    void InfoMsg(QString text);
    void UpdateProgress(double value);
    void UpdateElapsedText(QString text);

private slots:
    void closeEvent(QCloseEvent *event) override;
    void onConnect();
    void onUpdate();
    void onErrMsg(QString text);
    void onInfoMsg(QString text);
    void timerEvent(QTimerEvent *event) override;
    void onUpdateProgress(double value);
    void onUpdateElapsedText(QString text);

public slots:
    // Escape is refused while a download runs, as a close is.
    void reject() override;
    // Save Log As… (Ctrl+S): the program's version, the pair's and the time,
    // then the log pane's lines, into the file the chooser names. Returns
    // whether all of it was written; a failure is told in a box.
    bool SaveLogAs();

private:
    class Events;

    // The refused pair's box, with the refusal's lines as its details; the
    // same lines go to stderr.
    void ShowRefusal(const PairRefusal &refusal);
    void AppendLog(const QString &text);
    void ShowCritical(const QString &text);
    QString LogFileText() const;
    // The device job on the first device with the pair's ids.
    DeviceJob Job();
    // The backend every channel opens: captured when a capture was given.
    HidBackend &Backend();
    // One line in the log pane, once, when the capture could not be made or
    // written.
    void SayCaptureProblem();

    Ui_Dialog *m_pUi;
    std::atomic<bool> m_bUpdating;
    std::atomic<bool> m_bStop{false}; // the download's, set by End
    bool m_bEnding = false;
    int m_iTimerId;
    QElapsedTimer m_ElapsedTimer;
    UpdatePair m_Pair;
    UpdaterConfig &m_Config; // of m_Pair
    CBinBuffer &m_BinBuffer; // of m_Pair
    HidBackend &m_Backend;   // every channel's, from construction on (see Backend())
    std::chrono::milliseconds m_SettleTime{3000};
    FILE *m_pDiagnostics = stdout;
    FILE *m_pLogEcho = nullptr;
    std::string m_strLogEchoPrefix;
    // With a capture: m_Backend as every channel sees it from then on.
    std::unique_ptr<capture::CapturingBackend> m_pCapturing;
    capture::Writer *m_pCaptureWriter = nullptr;
    bool m_bCaptureProblemSaid = false;
    history::Store *m_pHistory = nullptr;
    std::unique_ptr<RunTrace> m_pTrace; // the run the window is on, with m_pHistory
    bool m_bHistoryProblemSaid = false;
    void SayHistoryProblem(const QString &problem);
    bool m_bRefused = false;

    std::unique_ptr<Events> m_pEvents;
    // Everything a worker shows reaches the GUI thread through here, in order.
    MainThreadQueue m_Queue;
    StartThread m_StartWorker = NewThread;
    LogFileChooser m_ChooseLogFile;
    QAction *m_pSaveLog = nullptr;
    // The dialog outlives its download workers: each is joined once its body
    // has returned and another starts, or when the dialog goes. A worker may
    // still be closing its channel when the next starts.
    std::list<std::unique_ptr<Worker>> m_workers;
};
