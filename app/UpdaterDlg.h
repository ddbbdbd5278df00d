#pragma once

#include "../config/UpdaterConfig.h"
#include "../image/BinBuffer.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QString>

#include <atomic>
#include <string>

class Ui_Dialog;
class QCloseEvent;
class QShowEvent;
class QTimerEvent;

class UpdaterDlg : public QDialog {
    Q_OBJECT

public:
    explicit UpdaterDlg(QWidget *parent = nullptr);
    ~UpdaterDlg() override;

    // Appends one UTF-8 line at the end of the log pane; safe from any thread.
    void WriteLog(const char *text);

    bool VerifyConfig();
    bool VerifyBin();
    bool LoadBin(const std::string &fileName, int expectedSize, CBinBuffer &target);
    static unsigned int MakeChecksum(unsigned char *bytes, int count);

    bool IsUpdating() const { return m_bUpdating; }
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

private:
    // Path of a file in the bundle's resource folder.
    static std::string ResourcePath(const std::string &fileName);
    void AppendLog(const QString &text);
    void ShowCritical(const QString &text);

    Ui_Dialog *m_pUi;
    std::atomic<bool> m_bUpdating;
    CBinBuffer m_BinBuffer;
    int m_iTimerId;
    QElapsedTimer m_ElapsedTimer;
    bool m_bFirstShow;
    UpdaterConfig m_Config;
};
