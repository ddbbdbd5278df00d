// SPDX-License-Identifier: MIT
#include "UpdaterDlg.h"

#include "../hid/HIDDevice.h"
#include "Ui_Dialog.h"
#include "text/StrFmt.h"
#include "text/Utf8.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QScreen>
#include <QTextCursor>
#include <QThread>

#include <cstdio>
#include <system_error>
#include <thread>

// The dialog as a device job sees it: each event becomes the log line,
// signal or button change the window shows. On the GUI thread.
class UpdaterDlg::Events : public IJobEvents {
public:
    explicit Events(UpdaterDlg &dlg) : m_dlg(dlg) {}
    void Log(const std::string &line) override { m_dlg.AppendLog(QString::fromUtf8(line.c_str())); }
    void Progress(const DownloadProgress &progress) override {
        emit m_dlg.UpdateProgress(progress.thousandths);
    }
    void Settled() override { m_dlg.m_bUpdating = false; }
    void Outcome(const RunOutcome &outcome) override {
        using Result = RunOutcome::Result;
        UpdaterDlg &dlg = m_dlg;
        Ui_Dialog &ui = *dlg.m_pUi;
        const QString message = QString::fromUtf8(outcome.message.c_str());
        if (outcome.phase == RunOutcome::Phase::Handshake) {
            if (outcome.result == Result::NoDevice)
                dlg.ShowCritical(message);
            else if (outcome.result != Result::Completed)
                emit dlg.ErrMsg(message);
            else if (!dlg.m_BinBuffer.IsEmpty())
                ui.updateButton->setEnabled(true);
            return;
        }
        if (outcome.result == Result::Completed) {
            // The box first; the buttons change in its event loop.
            dlg.m_Queue.Queue([&ui] {
                ui.connectButton->setEnabled(true);
                ui.updateButton->setEnabled(false);
            });
            emit dlg.InfoMsg(message);
            return;
        }
        if (outcome.result == Result::NoDevice) {
            ui.connectButton->setEnabled(true);
            ui.updateButton->setEnabled(false);
        }
        emit dlg.ErrMsg(message);
    }

private:
    UpdaterDlg &m_dlg;
};

QString ElapsedText(qint64 elapsedMs) {
    const quint32 seconds = static_cast<quint32>(elapsedMs / 1000);
    return QString::fromStdString(StrFmt::Format("%02d:%02d", static_cast<int>(seconds / 60),
                                                 static_cast<int>(seconds % 60)));
}

UpdaterDlg::UpdaterDlg(HidBackend &backend, const QString &resourceDir, QWidget *parent)
    : QDialog(parent), m_pUi(new Ui_Dialog), m_bUpdating(false), m_iTimerId(0),
      m_Config(m_Pair.config), m_BinBuffer(m_Pair.image), m_Backend(backend),
      m_pEvents(new Events(*this)),
      m_StartWorker([](std::function<void()> body) { std::thread(std::move(body)).detach(); }) {
    m_pUi->setupUi(this);

    connect(m_pUi->connectButton, &QPushButton::released, this, &UpdaterDlg::onConnect);
    connect(m_pUi->updateButton, &QPushButton::released, this, &UpdaterDlg::onUpdate);
    connect(this, SIGNAL(ErrMsg(QString)), this, SLOT(onErrMsg(QString)));
    connect(this, SIGNAL(InfoMsg(QString)), this, SLOT(onInfoMsg(QString)));
    connect(this, SIGNAL(UpdateProgress(double)), this, SLOT(onUpdateProgress(double)));
    connect(this, SIGNAL(UpdateElapsedText(QString)), this, SLOT(onUpdateElapsedText(QString)));

    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    const std::string resources =
        resourceDir.isEmpty() ? ToUtf8(QCoreApplication::applicationDirPath()) + "/../Resources"
                              : ToUtf8(resourceDir);
    PairRefusal refusal;
    if (!LoadPair(resources, m_Pair, refusal, [this](const char *line) { WriteLog(line); })) {
        m_bRefused = true;
        ShowRefusal(refusal);
        QMetaObject::invokeMethod(this, "close", Qt::QueuedConnection);
        return;
    }
    setWindowTitle(QString::fromUtf8(
        (m_Config.m_strDeviceName + " Updater V" + m_Config.m_strVersion).c_str()));
}

UpdaterDlg::~UpdaterDlg() {
    std::unique_lock<std::mutex> lock(m_WorkerMutex);
    m_WorkerDone.wait(lock, [this] { return m_iWorkers == 0; });
    delete m_pUi;
}

void UpdaterDlg::WriteLog(const char *text) {
    const QString line = QString::fromUtf8(text); // copied now: text may not outlive the call
    m_Queue.Post([this, line] { AppendLog(line); });
}

void UpdaterDlg::AppendLog(const QString &text) {
    QTextCursor cursor = m_pUi->messageEdit->textCursor();
    cursor.movePosition(QTextCursor::End);
    m_pUi->messageEdit->setTextCursor(cursor);
    m_pUi->messageEdit->insertPlainText(text + QLatin1Char('\n'));
    cursor.movePosition(QTextCursor::End);
    m_pUi->messageEdit->setTextCursor(cursor);
}

void UpdaterDlg::ShowCritical(const QString &text) {
    QMessageBox::critical(this, QStringLiteral("Error"), text, QMessageBox::Ok,
                          QMessageBox::NoButton);
}

void UpdaterDlg::ShowRefusal(const PairRefusal &refusal) {
    QStringList lines;
    for (const std::string &line : refusal.details)
        lines << QString::fromUtf8(line.c_str());
    const QString details = lines.join('\n');
    fprintf(stderr, "%s\n", details.toUtf8().constData());

    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"),
                    QString::fromUtf8(refusal.message.c_str()), QMessageBox::Ok, this);
    box.setDefaultButton(QMessageBox::NoButton);
    box.setDetailedText(details);
    // The window is not shown yet, and a box centres over where its parent
    // is: place the window first, or the box opens at the screen's corner.
    if (!isVisible())
        move(screen()->availableGeometry().center() - rect().center());
    if (!refusal.hint.empty())
        box.setInformativeText(QString::fromUtf8(refusal.hint.c_str()));
    box.exec();
}

void UpdaterDlg::closeEvent(QCloseEvent *event) {
    if (m_bUpdating) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

bool UpdaterDlg::IsWorkerRunning() {
    std::lock_guard<std::mutex> lock(m_WorkerMutex);
    return m_iWorkers > 0;
}

void UpdaterDlg::reject() {
    if (m_bUpdating)
        return;
    QDialog::reject();
}

void UpdaterDlg::SetCapture(capture::Writer *writer) {
    m_pCapture = writer;
    if (writer != nullptr)
        writer->Describe(CaptureHeader("Updater " UPDATER_VERSION, m_Pair));
}

DeviceJob UpdaterDlg::Job() {
    JobOptions options;
    options.settleTime = m_SettleTime;
    options.diagnostics = m_pDiagnostics;
    options.capture = m_pCapture;
    return DeviceJob(m_Backend, m_Pair, std::string(), options, *m_pEvents, m_Queue);
}

void UpdaterDlg::Connect(CHIDDevice &device) {
    Job().Handshake(device);
}

void UpdaterDlg::Update() {
    Job().Download();
}

void UpdaterDlg::onConnect() {
    m_pUi->updateButton->setEnabled(false);
    CHIDDevice device(m_Backend, m_pDiagnostics);
    if (Job().Open(device, RunOutcome::Phase::Handshake))
        Connect(device);
    device.close(0);
}

void UpdaterDlg::onUpdate() {
    m_pUi->connectButton->setEnabled(false);
    m_pUi->updateButton->setEnabled(false);
    m_ElapsedTimer.start();
    m_iTimerId = startTimer(100, Qt::CoarseTimer);
    m_bUpdating = true;

    {
        std::lock_guard<std::mutex> lock(m_WorkerMutex);
        ++m_iWorkers;
    }
    try {
        m_StartWorker([this] {
            Update();
            std::lock_guard<std::mutex> lock(m_WorkerMutex);
            --m_iWorkers;
            m_WorkerDone.notify_all();
        });
    } catch (const std::system_error &e) {
        {
            std::lock_guard<std::mutex> lock(m_WorkerMutex);
            --m_iWorkers;
        }
        // Reported with no lock held: the box runs an event loop.
        m_bUpdating = false;
        killTimer(m_iTimerId);
        m_iTimerId = 0;
        const std::string text = StrFmt::Format("Can't start the download: %s", e.what());
        WriteLog(text.c_str());
        emit ErrMsg(QString::fromUtf8(text.c_str()));
    }
}

void UpdaterDlg::timerEvent(QTimerEvent *) {
    if (!m_bUpdating) {
        killTimer(m_iTimerId);
        m_iTimerId = 0;
        return;
    }
    emit UpdateElapsedText(ElapsedText(m_ElapsedTimer.elapsed()));
}

void UpdaterDlg::onErrMsg(QString text) {
    ShowCritical(text);
    m_pUi->connectButton->setEnabled(true);
    m_pUi->updateButton->setEnabled(true);
}

void UpdaterDlg::onInfoMsg(QString text) {
    QMessageBox::information(this, QStringLiteral("Updater"), text, QMessageBox::Ok,
                             QMessageBox::NoButton);
}

void UpdaterDlg::onUpdateProgress(double value) {
    // Truncated, and kept on the bar's scale: a total past 1000 would be
    // ignored by the bar and leave it short of full.
    const int shown = value >= 1000 ? 1000 : value > 0 ? static_cast<int>(value) : 0;
    m_pUi->progressBar->setValue(shown);
}

void UpdaterDlg::onUpdateElapsedText(QString text) {
    m_pUi->timeLabel->setText(text);
}
