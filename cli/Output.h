// SPDX-License-Identifier: MIT
#pragma once

#include "hid/HidBackend.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

class QIODevice;

namespace cli {

// A device as the output names it.
struct DeviceView {
    QString path;
    QString serial;
};

// Where a download stands.
struct Figures {
    long long blocks = 0;
    long long totalBlocks = 0;
    double bytesPerSecond = 0; // 0: not known yet
    double secondsLeft = -1;   // < 0: not known yet
    int Percent() const { return totalBlocks > 0 ? int(blocks * 100LL / totalBlocks) : 100; }
};

// Everything updater-cli prints, in one of three forms: plain lines (not a
// terminal: no control characters), a terminal with one live line per device
// redrawn below the other lines, or one JSON object per line. A stream that
// refuses a write gets nothing more. Main thread only.
class Output {
public:
    enum class Mode { Plain, Terminal, Json };
    Output(QIODevice &out, QIODevice &err, Mode mode);
    ~Output();

    Mode mode() const { return m_mode; }
    // Several devices: their lines carry the device's path in front.
    void SetSeveral(bool several) { m_bSeveral = several; }

    // Text for the operator.
    void Notice(const QString &text);
    // A problem that ends the run: standard error in text, an "error" object
    // in JSON; details are the lines that explain it.
    void Error(const QString &message, int status, const QStringList &details = {});
    // One matching device; checked: whether it was tried, opened says how
    // that went (reason: why not).
    void Device(const HidDeviceInfo &device, bool checked, bool opened, const QString &reason);
    // The text Device shows, for lists inside an error's details.
    static QString DeviceText(const HidDeviceInfo &device);
    void Phase(const DeviceView &device, const char *phase);
    void Log(const DeviceView &device, const QString &line);
    void Progress(const DeviceView &device, const Figures &figures);
    void Result(const DeviceView &device, const char *result, const QString &message,
                const QString &version, double seconds);
    void Warning(const QString &text, const QStringList &devices);
    void Summary(int completed, int failed, int interrupted, int status);

    // The live line of a device in its handshake (figures null) or download.
    static QString LiveLine(const DeviceView &device, const Figures *figures);
    // Terminal: the live lines below everything else, redrawn in place.
    void SetLive(const QStringList &lines);

private:
    void Write(QIODevice &to, const QByteArray &bytes);
    void Json(QJsonObject object);
    void Text(QIODevice &to, const QString &lines);
    QByteArray ClearLive();
    QByteArray DrawLive() const;
    QString Prefix(const DeviceView &device) const;

    QIODevice &m_out;
    QIODevice &m_err;
    Mode m_mode;
    bool m_bSeveral = false;
    QStringList m_live;
    int m_iLiveDrawn = 0;
    bool m_bOutFailed = false;
    bool m_bErrFailed = false;
};

} // namespace cli
