#include "UpdaterDlg.h"

#include "../config/Utf8.h"
#include "../image/BinImage.h"
#include "Ui_Dialog.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QShowEvent>
#include <QTextCursor>
#include <QThread>

UpdaterDlg::UpdaterDlg(QWidget *parent)
    : QDialog(parent), m_pUi(new Ui_Dialog), m_bUpdating(false), m_iTimerId(0), m_bFirstShow(true) {
    m_pUi->setupUi(this);

    connect(m_pUi->connectButton, &QPushButton::released, this, &UpdaterDlg::onConnect);
    connect(m_pUi->updateButton, &QPushButton::released, this, &UpdaterDlg::onUpdate);
    connect(this, SIGNAL(ErrMsg(QString)), this, SLOT(onErrMsg(QString)));
    connect(this, SIGNAL(InfoMsg(QString)), this, SLOT(onInfoMsg(QString)));
    connect(this, SIGNAL(UpdateProgress(double)), this, SLOT(onUpdateProgress(double)));
    connect(this, SIGNAL(UpdateElapsedText(QString)), this, SLOT(onUpdateElapsedText(QString)));

    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    const char *failure = nullptr;
    if (!VerifyConfig())
        failure = "Can't verify meta data, this updater is damage!";
    else if (!VerifyBin())
        failure = "Can't load firmare, this updater is damage!";

    if (failure) {
        ShowCritical(QString::fromUtf8(failure));
        QMetaObject::invokeMethod(this, "close", Qt::QueuedConnection);
        return;
    }
    setWindowTitle(QString::fromUtf8(
        (m_Config.m_strDeviceName + " Updater V" + m_Config.m_strVersion).c_str()));
}

UpdaterDlg::~UpdaterDlg() {
    delete m_pUi;
}

std::string UpdaterDlg::ResourcePath(const std::string &fileName) {
    return ToUtf8(QCoreApplication::applicationDirPath()) + "/" + "../Resources/" + fileName;
}

void UpdaterDlg::WriteLog(const char *text) {
    const QString line = QString::fromUtf8(text);
    if (QThread::currentThread() == thread()) {
        AppendLog(line);
        return;
    }
    QMetaObject::invokeMethod(
        this, [this, line] { AppendLog(line); }, Qt::QueuedConnection);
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

void UpdaterDlg::onConnect() {}
void UpdaterDlg::onUpdate() {}
void UpdaterDlg::onErrMsg(QString) {}
void UpdaterDlg::onInfoMsg(QString) {}
void UpdaterDlg::timerEvent(QTimerEvent *) {}
void UpdaterDlg::onUpdateProgress(double) {}
void UpdaterDlg::onUpdateElapsedText(QString) {}
