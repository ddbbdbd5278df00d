// SPDX-License-Identifier: MIT
// The JSON writer: one object a line.
#include "Output.h"
#include "Record.h"

#include <QDateTime>
#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace station {

namespace {

// Turns the station's events into JSON objects, told apart by their event key, for a program to
// read. Each handler builds its object, those about a run starting from the shared device, serial
// and port keys, and hands it to one last step that adds the time and writes the line. In quiet
// mode notices, log lines, progress and phases are dropped, while errors, devices, warnings,
// results and the summary are still written.
QJsonObject DeviceObject(const char *event, const DeviceView &device) {
    QJsonObject o{{"event", event}, {"device", device.path}};
    o["serial"] = device.serial;
    o["port"] = device.port;
    return o;
}

// Only a null string becomes JSON null; an empty one that is not null stays an empty string in the
// output.
QJsonValue Nullable(const QString &text) {
    return text.isNull() ? QJsonValue() : QJsonValue(text);
}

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
        // The opens key is absent when the device was not checked, and reason appears only after a
        // check that failed, so a reader must test for both keys.
        if (checked)
            o["opens"] = opened;
        if (checked && !opened)
            o["reason"] = reason;
        Json(o);
    }
    void Started(const Run &run) override { Phase(run.device, "handshake"); }
    // Any stage other than Download is reported as finishing.
    void Staged(const Run &run) override {
        Phase(run.device, run.stage == Stage::Download ? "download" : "finishing");
    }
    void Log(const Run &run, const Message &line) override {
        if (Quiet())
            return;
        QJsonObject o = DeviceObject("log", run.device);
        o["line"] = QString::fromStdString(line.English());
        Json(o);
    }
    void Progress(const Run &run) override {
        if (Quiet())
            return;
        const Figures &figures = run.figures;
        QJsonObject o = DeviceObject("progress", run.device);
        o["percent"] = figures.Percent();
        o["blocks"] = figures.blocks;
        o["totalBlocks"] = figures.totalBlocks;
        o["bytesPerSecond"] = qRound64(figures.bytesPerSecond);
        // A negative figure goes out as null, which a reader can tell from 0 seconds left.
        o["secondsLeft"] = figures.secondsLeft < 0 ? QJsonValue() : qRound64(figures.secondsLeft);
        Json(o);
    }
    void Ended(const Run &run, const Tally &) override {
        const RunResult &result = run.result;
        QJsonObject o = DeviceObject("result", run.device);
        o["result"] = ResultWord(result.Ending());
        o["message"] = result.Message();
        // The version key is left out when null, unlike the two below, which are always present
        // and may be null.
        if (!result.Version().isNull())
            o["version"] = result.Version();
        o["versionBefore"] = Nullable(result.VersionBefore());
        o["imageVersion"] = Nullable(result.imageVersion);
        // The type varies: a number when the code is not 0, otherwise the text from CodeText.
        o["code"] = result.Code() != 0 ? QJsonValue(result.Code()) : QJsonValue(CodeText(result));
        // Rounds to tenths: 12.34 becomes 123.4, then 123, then 12.3.
        o["seconds"] = qRound64(result.seconds * 10) / 10.0;
        Json(o);
    }
    void Warning(const QString &text, const QStringList &devices) override {
        Json({{"event", "warning"},
              {"message", text},
              {"devices", QJsonArray::fromStringList(devices)}});
    }
    void Summary(const Tally &tally, int status) override {
        const Counts &counts = tally.counts;
        Json({{"event", "summary"},
              {"completed", counts.completed},
              {"failed", counts.failed},
              {"skipped", counts.skipped},
              {"interrupted", counts.interrupted},
              {"status", status}});
    }

private:
    void Phase(const DeviceView &device, const char *phase) {
        if (Quiet())
            return;
        QJsonObject o = DeviceObject("phase", device);
        o["phase"] = phase;
        Json(o);
    }
    // The object comes by value, so the time goes into this call's own copy. Compact output has no
    // line breaks of its own and escapes those inside strings, so the newline added here is the
    // only one and a reader can split on it.
    void Json(QJsonObject object) {
        object["time"] = IsoTime(QDateTime::currentDateTimeUtc());
        Write(m_out, QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
    }
};

} // namespace

std::unique_ptr<Output> MakeJsonOutput(QIODevice &out, QIODevice &err) {
    return std::make_unique<JsonOutput>(out, err);
}

} // namespace station
