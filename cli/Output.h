// SPDX-License-Identifier: MIT
#pragma once

#include "hid/HidBackend.h"
#include "protocol/JobEvents.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QIODevice;

namespace cli {

// A device as the output names it.
struct DeviceView {
    QString path;
    QString serial;
    QString port; // the USB port path; empty when unknown
};

// How one device's run ended, as the output shows it.
struct RunResult {
    RunOutcome outcome;
    // The version the pair installs ("01.03.01"); null when it is unknown.
    QString imageVersion;
    bool showImageVersion = false; // text: named after the message (version)
    double seconds = 0;

    RunOutcome::Result Ending() const { return outcome.result; }
    QString Message() const { return QString::fromStdString(outcome.message.English()); }
    // Completed: the device's version; null otherwise.
    QString Version() const;
    // What the handshake read; null when it did not.
    QString VersionBefore() const;
    // The final message's own number ("...(1087)"); 0 when it has none.
    int Code() const { return outcome.result == RunOutcome::Result::Failed ? outcome.code : 0; }
};

// "completed", "skipped", "failed" or "interrupted" (stopped).
const char *ResultWord(RunOutcome::Result result);
// The final message's number, or the name of an ending whose message has
// none: completed, skipped, interrupted, no-device, cannot-start.
QString CodeText(const RunResult &result);

// The running count of the results.
struct Counts {
    int completed = 0;
    int failed = 0;
    int skipped = 0;
    int interrupted = 0;
    void Add(RunOutcome::Result result);
};

// Where a download stands, with its speed.
struct Figures : DownloadProgress {
    double bytesPerSecond = 0; // 0: not known yet
    double secondsLeft = -1;   // < 0: not known yet
};

// A running device as the terminal's live lines show it.
struct LiveRun {
    enum class Stage { Handshake, Download, Finishing };
    DeviceView device;
    Stage stage = Stage::Handshake;
    Figures figures; // Download
};

// Everything updater-cli prints. Three writers: plain lines (not a terminal:
// no control characters), a terminal with one live line per device redrawn
// below the other lines, or one JSON object per line. A stream that refuses a
// write gets nothing more. Main thread only.
class Output {
public:
    enum class Mode { Plain, Terminal, Json };
    static std::unique_ptr<Output> Make(QIODevice &out, QIODevice &err, Mode mode);
    virtual ~Output() = default;

    // Several devices: their lines carry the device's path in front.
    void SetSeveral(bool several) { m_bSeveral = several; }
    // Result lines only: no notices, log lines, phases or progress.
    void SetQuiet(bool quiet) { m_bQuiet = quiet; }

    // Text for the operator.
    virtual void Notice(const QString &text) = 0;
    // A problem that ends the run: standard error in text, an "error" object
    // in JSON; details are the lines that explain it.
    virtual void Error(const QString &message, int status, const QStringList &details = {}) = 0;
    // One matching device; checked: whether it was tried, opened says how
    // that went (reason: why not).
    virtual void Device(const HidDeviceInfo &device, bool checked, bool opened,
                        const QString &reason) = 0;
    virtual void Phase(const DeviceView &device, const char *phase) = 0;
    virtual void Log(const DeviceView &device, const QString &line) = 0;
    virtual void Progress(const DeviceView &device, const Figures &figures) = 0;
    virtual void Result(const DeviceView &device, const RunResult &result) = 0;
    virtual void Warning(const QString &text, const QStringList &devices) = 0;
    virtual void Summary(const Counts &counts, int status) = 0;
    // The terminal's height in rows, asked at every redraw (0: unknown).
    virtual void SetRows(std::function<int()> rows) { (void)rows; }
    // Whether ShowRunning shows anything: a terminal.
    virtual bool Live() const { return false; }
    // Terminal: a live line for each running device (and the station's count
    // when not empty) below everything else, redrawn in place; nothing
    // clears them.
    virtual void ShowRunning(const std::vector<LiveRun> &runs, const QString &station) {
        (void)runs;
        (void)station;
    }

    // "Summary: 3 completed, 1 failed", the skipped and interrupted when there are any.
    static QString CountText(const Counts &counts);
    // A station's running count: "Station: 3 completed, 1 failed, 0 skipped; 2 running".
    static QString StationText(const Counts &counts, int running);
    // The same without "Station: ".
    static QString RunningText(const Counts &counts, int running);
    // A station's last status: "Stopped: 3 completed, 1 failed, 0 skipped, 1 interrupted"
    static QString StoppedText(const Counts &counts);
    // The text Device shows, for lists inside an error's details.
    static QString DeviceText(const HidDeviceInfo &device);
    // The path, then the serial and the USB port where known.
    static QString Who(const DeviceView &device);

protected:
    Output(QIODevice &out, QIODevice &err) : m_out(out), m_err(err) {}
    void Write(QIODevice &to, const QByteArray &bytes);
    QString Prefix(const DeviceView &device) const;
    bool Quiet() const { return m_bQuiet; }

    QIODevice &m_out;
    QIODevice &m_err;

private:
    bool m_bSeveral = false;
    bool m_bQuiet = false;
    bool m_bOutFailed = false;
    bool m_bErrFailed = false;
};

} // namespace cli
