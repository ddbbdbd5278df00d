// SPDX-License-Identifier: MIT
#include "UpdaterDlg.h"

#include "../config/Bundle.h"
#include "../config/StrFmt.h"
#include "../config/Utf8.h"
#include "../hid/HIDDevice.h"
#include "../image/BinImage.h"
#include "../protocol/Session.h"
#include "Ui_Dialog.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QMetaObject>
#include <QScreen>
#include <QShowEvent>
#include <QTextCursor>
#include <QThread>

#include <cstdio>
#include <system_error>
#include <thread>

// The dialog as the handshake and the download see it.
class UpdaterDlg::Report : public IUpdateReport {
public:
    explicit Report(UpdaterDlg &dlg) : m_dlg(dlg) {}
    void WriteLog(const char *text) override { m_dlg.WriteLog(text); }
    void SetEnabled(Button button, bool enabled) override {
        QPushButton *target =
            button == Button::Connect ? m_dlg.m_pUi->connectButton : m_dlg.m_pUi->updateButton;
        m_dlg.OnGuiThread([target, enabled] { target->setEnabled(enabled); });
    }
    void ClearUpdating() override { m_dlg.m_bUpdating = false; }
    // Signals cross to the GUI thread through their queued connections.
    void ErrMsg(const std::string &text) override {
        emit m_dlg.ErrMsg(QString::fromUtf8(text.c_str()));
    }
    void InfoMsg(const std::string &text) override {
        emit m_dlg.InfoMsg(QString::fromUtf8(text.c_str()));
    }
    void UpdateProgress(double value) override { emit m_dlg.UpdateProgress(value); }

private:
    UpdaterDlg &m_dlg;
};

QString ElapsedText(qint64 elapsedMs) {
    const quint32 seconds = static_cast<quint32>(elapsedMs / 1000);
    return QString::fromStdString(StrFmt::Format("%02d:%02d", static_cast<int>(seconds / 60),
                                                 static_cast<int>(seconds % 60)));
}

UpdaterDlg::UpdaterDlg(QWidget *parent) : UpdaterDlg(QString(), parent) {}

UpdaterDlg::UpdaterDlg(const QString &resourceDir, QWidget *parent)
    : QDialog(parent), m_pUi(new Ui_Dialog), m_bUpdating(false), m_iTimerId(0), m_bFirstShow(true),
      m_pReport(new Report(*this)),
      m_StartWorker([](std::function<void()> body) { std::thread(std::move(body)).detach(); }) {
    m_pUi->setupUi(this);

    connect(m_pUi->connectButton, &QPushButton::released, this, &UpdaterDlg::onConnect);
    connect(m_pUi->updateButton, &QPushButton::released, this, &UpdaterDlg::onUpdate);
    connect(this, SIGNAL(ErrMsg(QString)), this, SLOT(onErrMsg(QString)));
    connect(this, SIGNAL(InfoMsg(QString)), this, SLOT(onInfoMsg(QString)));
    connect(this, SIGNAL(UpdateProgress(double)), this, SLOT(onUpdateProgress(double)));
    connect(this, SIGNAL(UpdateElapsedText(QString)), this, SLOT(onUpdateElapsedText(QString)));

    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    m_strResourceDir = resourceDir.isEmpty()
                           ? ToUtf8(QCoreApplication::applicationDirPath()) + "/../Resources"
                           : ToUtf8(resourceDir);
    const char *failure = nullptr;
    const char *failedFile = "Updater.xml";
    if (!VerifyConfig())
        failure = "Can't verify meta data, this updater is damage!";
    else if (!VerifyBin()) {
        failure = "Can't load firmare, this updater is damage!";
        failedFile = "Updater.bin";
    }

    if (failure) {
        m_bRefused = true;
        ShowRefusal(QString::fromUtf8(failure), failedFile);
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

std::string UpdaterDlg::ResourcePath(const std::string &fileName) const {
    return m_strResourceDir + "/" + fileName;
}

void UpdaterDlg::OnGuiThread(std::function<void()> call) {
    if (QThread::currentThread() == thread())
        call();
    else
        QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

void UpdaterDlg::WriteLog(const char *text) {
    const QString line = QString::fromUtf8(text); // copied now: text may not outlive the call
    OnGuiThread([this, line] { AppendLog(line); });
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

void UpdaterDlg::ShowRefusal(const QString &text, const char *fileName) {
    const std::string folder = ToUtf8(
        QDir::cleanPath(QFileInfo(QString::fromUtf8(m_strResourceDir.c_str())).absoluteFilePath()));
    const std::string path = folder + "/" + fileName;
    const std::string hint = NoUpdateHint(folder);
    const std::string problem = fileName == std::string("Updater.bin")
                                    ? BinLoadProblem(path, m_Config.m_iBinSize)
                                    : ReadProblem(path);
    QStringList lines;
    if (!hint.empty())
        lines << QString::fromUtf8(hint.c_str());
    lines << QString::fromUtf8(problem.empty() ? ("File: " + path).c_str() : problem.c_str());
    const QString logged = m_pUi->messageEdit->toPlainText();
    if (!logged.isEmpty())
        lines << logged.split('\n').mid(0, logged.count('\n'));
    const QString details = lines.join('\n');
    fprintf(stderr, "%s\n", details.toUtf8().constData());

    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), text, QMessageBox::Ok, this);
    box.setDefaultButton(QMessageBox::NoButton);
    box.setDetailedText(details);
    // The window is not shown yet, and a box centres over where its parent
    // is: place the window first, or the box opens at the screen's corner.
    if (!isVisible())
        move(screen()->availableGeometry().center() - rect().center());
    if (!hint.empty())
        box.setInformativeText(QString::fromUtf8(hint.c_str()));
    box.exec();
}

bool UpdaterDlg::VerifyConfig() {
    return LoadUpdaterConfig(ResourcePath("Updater.xml"), m_Config,
                             [this](const char *line) { WriteLog(line); });
}

bool UpdaterDlg::LoadBin(const std::string &fileName, int expectedSize, CBinBuffer &target) {
    return ::LoadBin(ResourcePath(fileName), expectedSize, target);
}

unsigned int UpdaterDlg::MakeChecksum(unsigned char *bytes, int count) {
    return ::MakeChecksum(bytes, count);
}

bool UpdaterDlg::VerifyBin() {
    if (!LoadBin("Updater.bin", m_Config.m_iBinSize, m_BinBuffer))
        return false;
    return VerifyBinSections(m_Config, m_BinBuffer, [this](const char *line) { WriteLog(line); });
}

void UpdaterDlg::closeEvent(QCloseEvent *event) {
    if (m_bUpdating) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void UpdaterDlg::showEvent(QShowEvent *) {
    if (m_bFirstShow)
        m_bFirstShow = false;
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

void UpdaterDlg::Connect(CHIDDevice &device) {
    RunHandshake(device, m_Config, m_BinBuffer, *m_pReport);
}

void UpdaterDlg::Update() {
    RunDownload(m_Config, m_BinBuffer, *m_pReport, std::chrono::seconds(3));
}

void UpdaterDlg::onConnect() {
    m_pUi->updateButton->setEnabled(false);
    CHIDDevice device;
    if (device.open(1, m_Config.m_iVid, m_Config.m_iPid, 0, 0) != 0) {
        Connect(device);
    } else {
        ShowCritical(QStringLiteral("Can't find device, Please connect device!"));
        WriteLog("Can't find device");
        LogDeviceNotFound(device, m_Config, *m_pReport);
    }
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
