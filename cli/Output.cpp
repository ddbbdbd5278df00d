// SPDX-License-Identifier: MIT
#include "Output.h"

#include "Record.h"

#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>

namespace cli {

namespace {

QJsonObject DeviceObject(const char *event, const DeviceView &device) {
    QJsonObject o{{"event", event}, {"device", device.path}};
    o["serial"] = device.serial;
    o["port"] = device.port;
    return o;
}

// The path, then the serial and the USB port where known.
QString Who(const DeviceView &device) {
    QString who = device.path;
    if (!device.serial.isEmpty())
        who += " [" + device.serial + "]";
    if (!device.port.isEmpty())
        who += " at port " + device.port;
    return who;
}

QString Quoted(const std::string &text) {
    return text.empty() ? "-" : '"' + QString::fromStdString(text) + '"';
}

const char kFinishing[] = "finishing: waiting for the device to restart";

QJsonValue Nullable(const QString &text) {
    return text.isNull() ? QJsonValue() : QJsonValue(text);
}

QString Duration(double seconds) {
    const long long s = static_cast<long long>(seconds + 0.5);
    return QString("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QChar('0'));
}

QString Rate(double bytesPerSecond) {
    if (bytesPerSecond >= 1000)
        return QString::number(bytesPerSecond / 1000, 'f', 1) + " kB/s";
    return QString::number(bytesPerSecond, 'f', 0) + " B/s";
}

// Plain lines, or a terminal's with the live block below them.
class TextOutput : public Output {
public:
    TextOutput(QIODevice &out, QIODevice &err, bool terminal)
        : Output(out, err), m_bTerminal(terminal) {}
    ~TextOutput() override { SetLive({}); }

    void Notice(const QString &text) override {
        if (!Quiet())
            Text(m_out, text + '\n');
    }
    void Error(const QString &message, int, const QStringList &details) override {
        // The headline first: what went wrong, then what explains it.
        QString text = message + '\n';
        for (const QString &line : details)
            text += line + '\n';
        Text(m_err, text);
    }
    void Device(const HidDeviceInfo &device, bool checked, bool opened,
                const QString &reason) override {
        QString text = DeviceText(device);
        if (checked)
            text += "  " + (opened ? QString("can be opened") : reason);
        Text(m_out, text + '\n');
    }
    void Phase(const DeviceView &device, const char *phase) override {
        // A terminal shows it in the live line; the others are told by the log.
        if (!m_bTerminal && !Quiet() && QLatin1String(phase) == QLatin1String("finishing"))
            Text(m_out, Prefix(device) + kFinishing + '\n');
    }
    void Log(const DeviceView &device, const QString &line) override {
        if (!line.isEmpty() && !Quiet()) // the window's blank separator line
            Text(m_out, Prefix(device) + line + '\n');
    }
    void Progress(const DeviceView &device, const Figures &figures) override {
        // A terminal shows it in the live line.
        if (m_bTerminal || Quiet() || figures.Percent() % 10 != 0)
            return;
        Text(m_out, QString("%1%2% (%3/%4 blocks)\n")
                        .arg(Prefix(device))
                        .arg(figures.Percent())
                        .arg(figures.blocks)
                        .arg(figures.totalBlocks));
    }
    void Result(const DeviceView &device, const RunResult &result) override {
        const QString who = Who(device);
        const bool completed = QLatin1String(result.result) == QLatin1String("completed");
        QString message = result.message;
        if (result.showImageVersion)
            message += "; this update installs " + (result.imageVersion.isNull()
                                                        ? QString("an unknown version")
                                                        : 'v' + result.imageVersion);
        Text(m_out, QString("%1 %2 %3 %4 s: %5\n")
                        .arg(who, result.result, completed ? "in" : "after")
                        .arg(result.seconds, 0, 'f', 1)
                        .arg(message));
    }
    void Warning(const QString &text, const QStringList &) override { Text(m_err, text + '\n'); }
    void Summary(const Counts &counts, int) override { Text(m_out, CountText(counts) + '\n'); }
    bool Live() const override { return m_bTerminal && !Quiet(); }
    void SetLive(const QStringList &lines) override {
        if (!Live() && m_iLiveDrawn == 0)
            return;
        QByteArray bytes = ClearLive();
        m_live = lines;
        bytes += DrawLive();
        m_iLiveDrawn = m_live.size();
        Write(m_out, bytes);
    }

private:
    void Text(QIODevice &to, const QString &lines) {
        // Terminal: the lines go above the live block, which is drawn again below.
        const bool live = m_iLiveDrawn > 0;
        if (live)
            Write(m_out, ClearLive());
        Write(to, lines.toUtf8());
        if (live) {
            Write(m_out, DrawLive());
            m_iLiveDrawn = m_live.size();
        }
    }
    QByteArray ClearLive() {
        QByteArray bytes;
        if (m_iLiveDrawn > 0)
            bytes = "\x1b[" + QByteArray::number(m_iLiveDrawn) + "A\r\x1b[J";
        m_iLiveDrawn = 0;
        return bytes;
    }
    QByteArray DrawLive() const {
        QByteArray bytes;
        for (const QString &line : m_live)
            bytes += line.toUtf8() + '\n';
        return bytes;
    }

    const bool m_bTerminal;
    QStringList m_live;
    int m_iLiveDrawn = 0;
};

// One JSON object a line, on standard output.
class JsonOutput : public Output {
public:
    JsonOutput(QIODevice &out, QIODevice &err) : Output(out, err) {}

    void Notice(const QString &text) override {
        if (!Quiet())
            Json({{"event", "notice"}, {"message", text}});
    }
    void Error(const QString &message, int status, const QStringList &details) override {
        QJsonObject o{{"event", "error"}, {"message", message}, {"status", status}};
        if (!details.isEmpty())
            o["details"] = QJsonArray::fromStringList(details);
        Json(o);
    }
    void Device(const HidDeviceInfo &device, bool checked, bool opened,
                const QString &reason) override {
        QJsonObject o{{"event", "device"},
                      {"device", QString::fromStdString(device.path)},
                      {"serial", QString::fromStdString(device.serial)},
                      {"port", QString::fromStdString(device.port)},
                      {"manufacturer", QString::fromStdString(device.manufacturer)},
                      {"product", QString::fromStdString(device.product)}};
        if (checked)
            o["opens"] = opened;
        if (checked && !opened)
            o["reason"] = reason;
        Json(o);
    }
    void Phase(const DeviceView &device, const char *phase) override {
        if (Quiet())
            return;
        QJsonObject o = DeviceObject("phase", device);
        o["phase"] = phase;
        Json(o);
    }
    void Log(const DeviceView &device, const QString &line) override {
        if (Quiet())
            return;
        QJsonObject o = DeviceObject("log", device);
        o["line"] = line;
        Json(o);
    }
    void Progress(const DeviceView &device, const Figures &figures) override {
        if (Quiet())
            return;
        QJsonObject o = DeviceObject("progress", device);
        o["percent"] = figures.Percent();
        o["blocks"] = figures.blocks;
        o["totalBlocks"] = figures.totalBlocks;
        o["bytesPerSecond"] = qRound64(figures.bytesPerSecond);
        o["secondsLeft"] = figures.secondsLeft < 0 ? QJsonValue() : qRound64(figures.secondsLeft);
        Json(o);
    }
    void Result(const DeviceView &device, const RunResult &result) override {
        QJsonObject o = DeviceObject("result", device);
        o["result"] = result.result;
        o["message"] = result.message;
        if (!result.version.isNull())
            o["version"] = result.version;
        o["versionBefore"] = Nullable(result.versionBefore);
        o["imageVersion"] = Nullable(result.imageVersion);
        o["code"] = result.code != 0 ? QJsonValue(result.code) : QJsonValue(result.codeName);
        o["seconds"] = qRound64(result.seconds * 10) / 10.0;
        Json(o);
    }
    void Warning(const QString &text, const QStringList &devices) override {
        Json({{"event", "warning"},
              {"message", text},
              {"devices", QJsonArray::fromStringList(devices)}});
    }
    void Summary(const Counts &counts, int status) override {
        Json({{"event", "summary"},
              {"completed", counts.completed},
              {"failed", counts.failed},
              {"skipped", counts.skipped},
              {"interrupted", counts.interrupted},
              {"status", status}});
    }

private:
    void Json(QJsonObject object) {
        object["time"] = IsoTime(QDateTime::currentDateTimeUtc());
        Write(m_out, QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
    }
};

} // namespace

std::unique_ptr<Output> Output::Make(QIODevice &out, QIODevice &err, Mode mode) {
    if (mode == Mode::Json)
        return std::make_unique<JsonOutput>(out, err);
    return std::make_unique<TextOutput>(out, err, mode == Mode::Terminal);
}

QString Output::Prefix(const DeviceView &device) const {
    return m_bSeveral ? device.path + ": " : QString();
}

// A reader that went away or a full disk does not come back: after one failed
// (or cut) write the device gets nothing more, and the downloads go on.
void Output::Write(QIODevice &to, const QByteArray &bytes) {
    bool &failed = &to == &m_out ? m_bOutFailed : m_bErrFailed;
    if (!failed && !bytes.isEmpty())
        failed = to.write(bytes) != bytes.size();
}

QString Output::CountText(const Counts &counts) {
    QString text =
        QString("Summary: %1 completed, %2 failed").arg(counts.completed).arg(counts.failed);
    if (counts.skipped > 0)
        text += QString(", %1 skipped").arg(counts.skipped);
    if (counts.interrupted > 0)
        text += QString(", %1 interrupted").arg(counts.interrupted);
    return text;
}

QString Output::FinishingLine(const DeviceView &device) {
    return Who(device) + "  " + kFinishing;
}

QString Output::StationText(const Counts &counts, int running) {
    return QString("Station: %1 completed, %2 failed, %3 skipped; %4 running")
        .arg(counts.completed)
        .arg(counts.failed)
        .arg(counts.skipped)
        .arg(running);
}

QString Output::DeviceText(const HidDeviceInfo &device) {
    return QString("%1  port %2  serial %3  manufacturer %4  product %5")
        .arg(QString::fromStdString(device.path),
             device.port.empty() ? QString("-") : QString::fromStdString(device.port),
             Quoted(device.serial), Quoted(device.manufacturer), Quoted(device.product));
}

QString Output::LiveLine(const DeviceView &device, const Figures *figures) {
    const QString who = Who(device);
    if (figures == nullptr)
        return who + "  entering upgrade mode";
    return QString("%1  %2%  %3/%4 blocks  %5  %6 left")
        .arg(who)
        .arg(figures->Percent(), 3)
        .arg(figures->blocks)
        .arg(figures->totalBlocks)
        .arg(figures->bytesPerSecond > 0 ? Rate(figures->bytesPerSecond) : QString("-- B/s"))
        .arg(figures->secondsLeft >= 0 ? Duration(figures->secondsLeft) : QString("-:--"));
}

} // namespace cli
