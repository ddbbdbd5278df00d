// SPDX-License-Identifier: MIT
// The text writers: plain lines, or a terminal's with a live block below them.
#include "Output.h"

#include "text/Escape.h"
#include "text/Time.h"

#include <QIODevice>

#include <functional>

namespace station {

namespace {

const char kFinishing[] = "finishing: waiting for the device to restart";

QString Rate(double bytesPerSecond) {
    if (bytesPerSecond >= 1000)
        return QString::number(bytesPerSecond / 1000, 'f', 1) + " kB/s";
    return QString::number(bytesPerSecond, 'f', 0) + " B/s";
}

// A device's live line: in its handshake, its download or the final wait.
QString LiveLine(const Run &run) {
    const QString who = Output::Who(run.device);
    if (run.stage == Stage::Finishing)
        return who + "  " + kFinishing;
    if (run.stage == Stage::Handshake)
        return who + "  entering upgrade mode";
    const Figures &f = run.figures;
    return QString("%1  %2%  %3/%4 blocks  %5  %6 left")
        .arg(who)
        .arg(f.Percent(), 3)
        .arg(f.blocks)
        .arg(f.totalBlocks)
        .arg(f.bytesPerSecond > 0 ? Rate(f.bytesPerSecond) : QString("-- B/s"))
        .arg(f.secondsLeft >= 0 ? MinutesSeconds(static_cast<long long>(f.secondsLeft + 0.5))
                                : QString("-:--"));
}

// Plain lines, or a terminal's with the live block below them.
class TextOutput : public Output {
public:
    TextOutput(QIODevice &out, QIODevice &err, bool terminal)
        : Output(out, err), m_bTerminal(terminal) {}
    ~TextOutput() override { SetLive({}); }

    void Notice(const QString &text) override {
        if (!Quiet())
            Line(m_out, text);
    }
    void Error(const QString &message, int, const QStringList &details) override {
        // The headline first: what went wrong, then what explains it.
        QString text = Escaped(message) + '\n';
        for (const QString &line : details)
            text += Escaped(line) + '\n';
        Text(m_err, text);
    }
    void Device(const HidDeviceInfo &device, bool checked, bool opened,
                const QString &reason) override {
        QString text = DeviceText(device);
        if (checked)
            text += "  " + (opened ? QString("can be opened") : reason);
        Line(m_out, text);
    }
    void Started(const Run &) override {}
    void Staged(const Run &run) override {
        // A terminal shows it in the live line; the others are told by the log.
        if (!m_bTerminal && !Quiet() && run.stage == Stage::Finishing)
            Line(m_out, Prefix(run.device) + kFinishing);
    }
    void Log(const Run &run, const Message &text) override {
        const QString line = QString::fromStdString(text.English());
        if (!line.isEmpty() && !Quiet()) // the window's blank separator line
            Line(m_out, Prefix(run.device) + line);
    }
    void Progress(const Run &run) override {
        // A terminal shows it in the live line.
        const Figures &figures = run.figures;
        if (m_bTerminal || Quiet() || figures.Percent() % 10 != 0)
            return;
        Line(m_out, QString("%1%2% (%3/%4 blocks)")
                        .arg(Prefix(run.device))
                        .arg(figures.Percent())
                        .arg(figures.blocks)
                        .arg(figures.totalBlocks));
    }
    void Ended(const Run &run, const Tally &tally) override {
        const RunResult &result = run.result;
        const QString who = Who(run.device);
        const bool completed = result.Ending() == RunOutcome::Result::Completed;
        if (ResultWord(result.Ending()) == QLatin1String("failed"))
            m_failed << Escaped(QString("%1 failed: %2").arg(who, result.Message()));
        QString message = result.Message();
        if (result.showImageVersion)
            message += "; this update installs " + (result.imageVersion.isNull()
                                                        ? QString("an unknown version")
                                                        : 'v' + result.imageVersion);
        Line(m_out, QString("%1 %2 %3 %4 s: %5")
                        .arg(who, ResultWord(result.Ending()), completed ? "in" : "after")
                        .arg(result.seconds, 0, 'f', 1)
                        .arg(message));
        if (run.began && tally.station && !Live())
            Notice(tally.counts.StationText(int(tally.running.size())));
    }
    void Warning(const QString &text, const QStringList &) override { Line(m_err, text); }
    void Summary(const Tally &tally, int) override {
        if (tally.station || tally.started > 1)
            Line(m_out, tally.counts.SummaryText());
    }
    void SetRows(std::function<int()> rows) override { m_rows = std::move(rows); }
    // Whether the live block shows: a terminal.
    bool Live() const { return m_bTerminal && !Quiet(); }
    void Running(const Tally &tally, bool last) override {
        if (!Live())
            return;
        QStringList lines;
        if (!last) {
            for (const Run *run : tally.running)
                lines << Escaped(LiveLine(*run));
            if (tally.station)
                lines << tally.counts.StationText(int(tally.running.size()));
        }
        // One row stays free for the cursor.
        const int rows = m_rows ? m_rows() - 1 : 0;
        SetLive(rows <= 0 || lines.size() <= rows ? lines : Condensed(tally, rows));
    }

private:
    // More devices than rows: the totals, every failed device, then as many
    // running ones as fit.
    QStringList Condensed(const Tally &tally, int rows) const {
        const std::vector<const Run *> &runs = tally.running;
        int stages[3] = {};
        for (const Run *run : runs)
            ++stages[int(run->stage)];
        QStringList lines{QString("%1 (%2 entering upgrade mode, %3 downloading, %4 finishing)")
                              .arg(tally.counts.RunningText(int(runs.size())))
                              .arg(stages[int(Stage::Handshake)])
                              .arg(stages[int(Stage::Download)])
                              .arg(stages[int(Stage::Finishing)])};
        lines << m_failed;
        const int room = rows - int(lines.size()) - 1; // the last for the rest's count
        int shown = 0;
        for (; shown < int(runs.size()) && shown < room; ++shown)
            lines << Escaped(LiveLine(*runs[size_t(shown)]));
        if (shown < int(runs.size()))
            lines << QString("... and %1 more running").arg(int(runs.size()) - shown);
        return lines;
    }

    void SetLive(const QStringList &lines) {
        if (!Live() && m_iLiveDrawn == 0)
            return;
        QByteArray bytes = ClearLive();
        m_live = lines;
        bytes += DrawLive();
        m_iLiveDrawn = m_live.size();
        Write(m_out, bytes);
    }
    // A line whose values came from outside: a device's strings, a file's
    // or a database's text cannot move the cursor or make a line of their own.
    void Line(QIODevice &to, const QString &line) { Text(to, Escaped(line) + '\n'); }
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
    std::function<int()> m_rows;
    QStringList m_failed; // every failed device's line, kept in view
    QStringList m_live;
    int m_iLiveDrawn = 0;
};

} // namespace

std::unique_ptr<Output> MakeTextOutput(QIODevice &out, QIODevice &err, bool terminal) {
    return std::make_unique<TextOutput>(out, err, terminal);
}

} // namespace station
