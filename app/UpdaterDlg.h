// SPDX-License-Identifier: MIT
#pragma once

#include "../config/UpdaterConfig.h"
#include "../image/BinBuffer.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class CHIDDevice;
class Ui_Dialog;
class QCloseEvent;
class QShowEvent;
class QTimerEvent;

class UpdaterDlg : public QDialog {
    Q_OBJECT

public:
    explicit UpdaterDlg(QWidget *parent = nullptr);
    // Reads Updater.xml and Updater.bin from resourceDir instead of the
    // ../Resources/ folder beside the program (empty: that folder).
    explicit UpdaterDlg(const QString &resourceDir, QWidget *parent = nullptr);
    ~UpdaterDlg() override;

    // Appends one UTF-8 line at the end of the log pane; safe from any thread.
    void WriteLog(const char *text);

    bool VerifyConfig();
    bool VerifyBin();
    bool LoadBin(const std::string &fileName, int expectedSize, CBinBuffer &target);
    static unsigned int MakeChecksum(unsigned char *bytes, int count);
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

    // Starts body on a new thread and lets it run on its own; throws
    // std::system_error when no thread can be started.
    using WorkerStarter = std::function<void(std::function<void()> body)>;
    // Replaces how Update starts its worker (tests make the start fail).
    void SetWorkerStarter(WorkerStarter starter) { m_StartWorker = std::move(starter); }
    const UpdaterConfig &Config() const { return m_Config; }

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
    void showEvent(QShowEvent *event) override;
    void onUpdateProgress(double value);
    void onUpdateElapsedText(QString text);

public slots:
    // Escape is refused while a download runs, as a close is.
    void reject() override;

private:
    class Report;

    // Path of a file in the bundle's resource folder.
    std::string ResourcePath(const std::string &fileName) const;
    // The refused pair's box, with the file that was read and the checks'
    // lines as its details; the same lines go to stderr.
    void ShowRefusal(const QString &text, const char *fileName);
    void AppendLog(const QString &text);
    void ShowCritical(const QString &text);
    // Runs call on the GUI thread: at once there, queued in order elsewhere.
    void OnGuiThread(std::function<void()> call);

    Ui_Dialog *m_pUi;
    std::atomic<bool> m_bUpdating;
    CBinBuffer m_BinBuffer;
    int m_iTimerId;
    QElapsedTimer m_ElapsedTimer;
    bool m_bFirstShow;
    UpdaterConfig m_Config;
    std::string m_strResourceDir;
    bool m_bRefused = false;

    std::unique_ptr<Report> m_pReport;
    WorkerStarter m_StartWorker;
    // The dialog outlives its download workers: the destructor waits for every
    // one. A worker may still be closing its channel when the next starts.
    std::mutex m_WorkerMutex;
    std::condition_variable m_WorkerDone;
    int m_iWorkers = 0;
};

// "mm:ss" of an elapsed time; minutes are not capped.
QString ElapsedText(qint64 elapsedMs);
