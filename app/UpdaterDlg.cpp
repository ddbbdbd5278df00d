// SPDX-License-Identifier: MIT
#include "UpdaterDlg.h"

#include "../hid/HIDDevice.h"
#include "../pair/Bundle.h"
#include "../pair/Version.h"
#include "Language.h"
#include "Ui_Dialog.h"
#include "history/Facts.h"
#include "text/Escape.h"
#include "text/StrFmt.h"
#include "text/Time.h"
#include "text/Utf8.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QMetaObject>
#include <QSaveFile>
#include <QScreen>
#include <QTextCursor>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <thread>

// The dialog as a device job sees it: each event becomes the log line,
// signal or button change the window shows. On the GUI thread.
class UpdaterDlg::Events : public IJobEvents {
public:
    explicit Events(UpdaterDlg &dlg) : m_dlg(dlg) {}
    void Log(const Message &line) override { m_dlg.AppendLog(Translated(line)); }
    void Progress(const DownloadProgress &progress) override {
        emit m_dlg.UpdateProgress(progress.thousandths);
    }
    void Settled() override { m_dlg.m_bUpdating = false; }
    void Outcome(const RunOutcome &outcome) override {
        using Result = RunOutcome::Result;
        UpdaterDlg &dlg = m_dlg;
        dlg.SayCaptureProblem(); // before any box: the operator reads the pane there
        if (dlg.m_pHistory)
            dlg.SayHistoryProblem(QString::fromStdString(dlg.m_pHistory->Problem()));
        if (dlg.m_bEnding) {
            // Nobody is left to answer a box: its text goes where the
            // refusal's does, unless the log's lines go there already.
            if (dlg.m_pLogEcho != stderr)
                fprintf(stderr, "%s\n", Escaped(outcome.message.English()).c_str());
            QMetaObject::invokeMethod(&dlg, "close", Qt::QueuedConnection);
            return;
        }
        Ui_Dialog &ui = *dlg.m_pUi;
        const QString message = Translated(outcome.message);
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

UpdaterDlg::UpdaterDlg(HidBackend &backend, const QString &resourceDir, QWidget *parent)
    : QDialog(parent), m_pUi(new Ui_Dialog), m_bUpdating(false), m_iTimerId(0),
      m_Config(m_Pair.config), m_BinBuffer(m_Pair.image), m_Backend(backend),
      m_pEvents(new Events(*this)), m_ChooseLogFile([this] {
          return QFileDialog::getSaveFileName(this, tr("Save Log As"),
                                              QDir::home().filePath("updater-log.txt"),
                                              tr("Text files (*.txt);;All files (*)"));
      }) {
    m_pUi->setupUi(this);

    // Ctrl+S anywhere in the window, and the log pane's menu: no widget of its own.
    m_pSaveLog = new QAction(tr("Save Log As…"), this);
    m_pSaveLog->setShortcut(QKeySequence::Save);
    m_pSaveLog->setShortcutContext(Qt::WindowShortcut);
    addAction(m_pSaveLog);
    connect(m_pSaveLog, &QAction::triggered, this, &UpdaterDlg::SaveLogAs);
    m_pUi->messageEdit->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_pUi->messageEdit, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) {
                std::unique_ptr<QMenu> menu(CreateLogMenu(pos));
                menu->exec(m_pUi->messageEdit->viewport()->mapToGlobal(pos));
            });

    connect(m_pUi->connectButton, &QPushButton::released, this, &UpdaterDlg::onConnect);
    connect(m_pUi->updateButton, &QPushButton::released, this, &UpdaterDlg::onUpdate);
    connect(this, SIGNAL(ErrMsg(QString)), this, SLOT(onErrMsg(QString)));
    connect(this, SIGNAL(InfoMsg(QString)), this, SLOT(onInfoMsg(QString)));
    connect(this, SIGNAL(UpdateProgress(double)), this, SLOT(onUpdateProgress(double)));
    connect(this, SIGNAL(UpdateElapsedText(QString)), this, SLOT(onUpdateElapsedText(QString)));

    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    const std::string resources = resourceDir.isEmpty() ? ProgramResources() : ToUtf8(resourceDir);
    PairRefusal refusal;
    if (!LoadPair(resources, m_Pair, refusal, [this](const char *line) { WriteLog(line); })) {
        m_bRefused = true;
        ShowRefusal(refusal);
        QMetaObject::invokeMethod(this, "close", Qt::QueuedConnection);
        return;
    }
    //: The device's name and the update's version: Widget Updater V1.2.
    setWindowTitle(tr("%1 Updater V%2")
                       .arg(QString::fromUtf8(m_Config.m_strDeviceName.c_str()),
                            QString::fromUtf8(m_Config.m_strVersion.c_str())));
}

UpdaterDlg::~UpdaterDlg() {
    m_workers.clear(); // each joined
    delete m_pUi;
}

void UpdaterDlg::WriteLog(const char *text) {
    const QString line = QString::fromUtf8(text); // copied now: text may not outlive the call
    m_Queue.Post([this, line] { AppendLog(line); });
}

void UpdaterDlg::EchoLog(FILE *stream, const char *prefix) {
    m_pLogEcho = stream;
    m_strLogEchoPrefix = prefix;
    if (stream == nullptr)
        return;
    for (const QString &line : m_pUi->messageEdit->toPlainText().split('\n', Qt::SkipEmptyParts))
        fprintf(stream, "%s%s\n", prefix, Escaped(line).toLocal8Bit().constData());
    fflush(stream);
}

void UpdaterDlg::AppendLog(const QString &text) {
    if (m_pLogEcho) {
        fprintf(m_pLogEcho, "%s%s\n", m_strLogEchoPrefix.c_str(),
                Escaped(text).toLocal8Bit().constData());
        fflush(m_pLogEcho);
    }
    QTextCursor cursor = m_pUi->messageEdit->textCursor();
    cursor.movePosition(QTextCursor::End);
    m_pUi->messageEdit->setTextCursor(cursor);
    m_pUi->messageEdit->insertPlainText(text + QLatin1Char('\n'));
    cursor.movePosition(QTextCursor::End);
    m_pUi->messageEdit->setTextCursor(cursor);
}

void UpdaterDlg::ShowCritical(const QString &text) {
    QMessageBox::critical(this, tr("Error"), text, QMessageBox::Ok, QMessageBox::NoButton);
}

QMenu *UpdaterDlg::CreateLogMenu(const QPoint &pos) {
    QMenu *menu = m_pUi->messageEdit->createStandardContextMenu(pos);
    menu->addSeparator();
    menu->addAction(m_pSaveLog);
    return menu;
}

QString UpdaterDlg::LogFileText() const {
    // Support's header stays English, as the protocol's lines do.
    QDateTime now = QDateTime::currentDateTime();
    now.setOffsetFromUtc(now.offsetFromUtc());
    const version::ImageVersion installs = version::OfImage(m_BinBuffer, m_Config.m_vecSections);
    return QString::fromUtf8(StrFmt::Format("Updater %s\n"
                                            "Update: %s V%s, installs %s, from %s\n",
                                            UPDATER_VERSION, m_Config.m_strDeviceName.c_str(),
                                            m_Config.m_strVersion.c_str(),
                                            version::Label(installs).c_str(),
                                            m_Pair.resources.c_str())
                                 .c_str()) +
           "Saved: " + now.toString(Qt::ISODate) + "\n\n" + m_pUi->messageEdit->toPlainText();
}

bool UpdaterDlg::SaveLogAs() {
    const QString path = m_ChooseLogFile();
    if (path.isEmpty())
        return false;
    const QByteArray text = LogFileText().toUtf8();
    // Written to a temporary file and renamed over path only once all of it
    // is on disk: a failure leaves no half log and is always told.
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit())
        return true;
    //: %1: the file; %2: the system's reason.
    ShowCritical(
        tr("Can't save the log to %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
    return false;
}

void UpdaterDlg::ShowRefusal(const PairRefusal &refusal) {
    QStringList lines;
    for (const std::string &line : refusal.details)
        lines << QString::fromUtf8(line.c_str());
    // stderr has the English lines; the box the person's words for the hint.
    fprintf(stderr, "%s\n", lines.join('\n').toUtf8().constData());
    if (!refusal.hint.empty() && !lines.isEmpty())
        lines[0] = Translated(refusal.hint);
    const QString details = lines.join('\n');

    QMessageBox box(QMessageBox::Critical, tr("Error"), Translated(refusal.message),
                    QMessageBox::Ok, this);
    box.setDefaultButton(QMessageBox::NoButton);
    box.setDetailedText(details);
    // The window is not shown yet, and a box centres over where its parent
    // is: place the window first, or the box opens at the screen's corner.
    if (!isVisible())
        move(screen()->availableGeometry().center() - rect().center());
    if (!refusal.hint.empty())
        box.setInformativeText(Translated(refusal.hint));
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
    return std::any_of(m_workers.begin(), m_workers.end(),
                       [](const std::unique_ptr<Worker> &worker) { return worker->Running(); });
}

void UpdaterDlg::End() {
    m_bEnding = true;
    m_bStop = true;
    // A box runs an event loop of its own, which would keep the window open.
    for (QDialog *box : findChildren<QDialog *>())
        if (box->isVisible())
            box->reject();
    if (!m_bUpdating)
        close();
}

void UpdaterDlg::reject() {
    if (m_bUpdating)
        return;
    QDialog::reject();
}

void UpdaterDlg::SetCapture(capture::Writer *writer) {
    m_pCapturing.reset();
    m_pCaptureWriter = writer;
    m_bCaptureProblemSaid = false;
    if (writer == nullptr)
        return;
    SayCaptureProblem();
    writer->Describe(capture::RunHeader(
        "Updater " UPDATER_VERSION,
        version::Label(version::OfImage(m_BinBuffer, m_Config.m_vecSections)), m_Pair.resources));
    m_pCapturing = std::make_unique<capture::CapturingBackend>(m_Backend, *writer);
}

void UpdaterDlg::SayCaptureProblem() {
    if (m_pCaptureWriter == nullptr || m_bCaptureProblemSaid)
        return;
    const std::string problem = m_pCaptureWriter->Error();
    if (problem.empty())
        return;
    m_bCaptureProblemSaid = true;
    //: %1: the file and the system's reason.
    AppendLog(tr("Can't keep the capture: %1").arg(QString::fromStdString(problem)));
}

void UpdaterDlg::SetHistory(history::Store *store, const QString &problem) {
    m_pTrace.reset();
    m_pHistory = store;
    m_bHistoryProblemSaid = false;
    SayHistoryProblem(problem);
    if (store == nullptr || m_bRefused)
        return;
    RunBegin run;
    run.facts = history::FactsOf("Updater", UPDATER_VERSION, "window", m_Pair);
    run.device.vendorId = m_Config.m_iVid;
    run.device.productId = m_Config.m_iPid;
    m_pTrace = std::make_unique<RunTrace>(*store, std::move(run));
}

void UpdaterDlg::SayHistoryProblem(const QString &problem) {
    if (problem.isEmpty() || m_bHistoryProblemSaid)
        return;
    m_bHistoryProblemSaid = true;
    //: %1: the file and what is wrong with it.
    AppendLog(tr("Can't keep the run history in %1").arg(problem));
}

HidBackend &UpdaterDlg::Backend() {
    return m_pCapturing ? *m_pCapturing : m_Backend;
}

DeviceJob UpdaterDlg::Job() {
    JobOptions options;
    options.settleTime = m_SettleTime;
    options.diagnostics = m_pDiagnostics;
    options.trace = m_pTrace.get();
    options.stop = &m_bStop;
    // By the configured ids at every phase: a device in upgrade mode may
    // come back at another node.
    return DeviceJob(Backend(), m_Pair, HidDeviceInfo(), options, *m_pEvents, m_Queue);
}

void UpdaterDlg::Connect(CHIDDevice &device) {
    Job().Handshake(device);
}

void UpdaterDlg::Update() {
    Job().Download();
}

void UpdaterDlg::onConnect() {
    m_pUi->updateButton->setEnabled(false);
    CHIDDevice device(Backend(), m_pDiagnostics);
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

    // Those whose body has returned are joined without a wait.
    m_workers.remove_if([](const std::unique_ptr<Worker> &worker) { return !worker->Running(); });
    m_workers.push_back(std::make_unique<Worker>());
    Job().Start(
        *m_workers.back(), m_StartWorker, [this] { Update(); }, RunOutcome::Phase::Download);
}

void UpdaterDlg::timerEvent(QTimerEvent *) {
    if (!m_bUpdating) {
        killTimer(m_iTimerId);
        m_iTimerId = 0;
        return;
    }
    emit UpdateElapsedText(MinutesSeconds(m_ElapsedTimer.elapsed() / 1000, 2));
}

void UpdaterDlg::onErrMsg(QString text) {
    ShowCritical(text);
    m_pUi->connectButton->setEnabled(true);
    m_pUi->updateButton->setEnabled(true);
}

void UpdaterDlg::onInfoMsg(QString text) {
    QMessageBox::information(this, tr("Updater"), text, QMessageBox::Ok, QMessageBox::NoButton);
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
