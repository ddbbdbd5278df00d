// SPDX-License-Identifier: MIT
#include "Output.h"

#include "protocol/Results.h"

#include <QIODevice>

namespace cli {

namespace {

// Holds what the text and JSON writers share: the choice of writer, the wording of counts and
// devices, and the write to a stream. Make picks a writer by mode, and plain and terminal output
// are one writer told apart by a flag. The static text functions depend on nothing but their
// arguments, while Prefix and Write use state kept in the Output object. Write keeps a failure
// flag for each of the two streams, so losing one does not silence the other.
QString Quoted(const std::string &text) {
    return text.empty() ? "-" : '"' + QString::fromStdString(text) + '"';
}

} // namespace

std::unique_ptr<Output> MakeTextOutput(QIODevice &out, QIODevice &err, bool terminal);
std::unique_ptr<Output> MakeJsonOutput(QIODevice &out, QIODevice &err);

const char *ResultWord(RunOutcome::Result result) {
    return results::Of(result).word;
}

QString RunResult::Version() const {
    return outcome.result == RunOutcome::Result::Completed ? QString::fromStdString(outcome.version)
                                                           : QString();
}

QString RunResult::VersionBefore() const {
    return outcome.handshaken ? QString::fromStdString(outcome.versionBefore) : QString();
}

QString CodeText(const RunResult &result) {
    return QString::fromStdString(results::Code(result.outcome));
}

// Failed, NoDevice and CannotStart share one count, so the summary does not split failures by
// cause. A stopped run counts as interrupted, not as failed.
void Counts::Add(RunOutcome::Result result) {
    switch (result) {
    case RunOutcome::Result::Completed:
        ++completed;
        break;
    case RunOutcome::Result::Skipped:
        ++skipped;
        break;
    case RunOutcome::Result::Stopped:
        ++interrupted;
        break;
    case RunOutcome::Result::Failed:
    case RunOutcome::Result::NoDevice:
    case RunOutcome::Result::CannotStart:
        ++failed;
        break;
    }
}

QString Output::Who(const DeviceView &device) {
    QString who = device.path;
    if (!device.serial.isEmpty())
        who += " [" + device.serial + "]";
    if (!device.port.isEmpty())
        who += " at port " + device.port;
    return who;
}

std::unique_ptr<Output> Output::Make(QIODevice &out, QIODevice &err, Mode mode) {
    if (mode == Mode::Json)
        return MakeJsonOutput(out, err);
    return MakeTextOutput(out, err, mode == Mode::Terminal);
}

QString Output::Prefix(const DeviceView &device) const {
    return m_bSeveral ? device.path + ": " : QString();
}

// A reader that went away or a full disk does not come back: after one failed
// (or cut) write the device gets nothing more, and the downloads go on.
void Output::Write(QIODevice &to, const QByteArray &bytes) {
    // The flag is picked by the stream's address, and whatever is not m_out counts as the error
    // stream. The reference lets the next lines read and set the member itself.
    bool &failed = &to == &m_out ? m_bOutFailed : m_bErrFailed;
    // QIODevice::write returns -1 on an error and fewer bytes on a cut write, so comparing with
    // the size catches both.
    if (!failed && !bytes.isEmpty())
        failed = to.write(bytes) != bytes.size();
}

QString Output::CountText(const Counts &counts) {
    // Zero skipped or interrupted runs are left out: 3, 1, 0 and 2 give "Summary: 3 completed, 1
    // failed, 2 interrupted".
    QString text =
        QString("Summary: %1 completed, %2 failed").arg(counts.completed).arg(counts.failed);
    if (counts.skipped > 0)
        text += QString(", %1 skipped").arg(counts.skipped);
    if (counts.interrupted > 0)
        text += QString(", %1 interrupted").arg(counts.interrupted);
    return text;
}

QString Output::StationText(const Counts &counts, int running) {
    return "Station: " + RunningText(counts, running);
}

QString Output::RunningText(const Counts &counts, int running) {
    return QString("%1 completed, %2 failed, %3 skipped; %4 running")
        .arg(counts.completed)
        .arg(counts.failed)
        .arg(counts.skipped)
        .arg(running);
}

QString Output::StoppedText(const Counts &counts) {
    return QString("Stopped: %1 completed, %2 failed, %3 skipped, %4 interrupted")
        .arg(counts.completed)
        .arg(counts.failed)
        .arg(counts.skipped)
        .arg(counts.interrupted);
}

QString Output::DeviceText(const HidDeviceInfo &device) {
    // The call of arg with several strings fills the places in one pass, so a "%1" inside a
    // device's own string stays as it is. A missing serial shows as a bare -, while a serial that
    // really is "-" shows in quotes.
    return QString("%1  port %2  serial %3  manufacturer %4  product %5")
        .arg(QString::fromStdString(device.path),
             device.port.empty() ? QString("-") : QString::fromStdString(device.port),
             Quoted(device.serial), Quoted(device.manufacturer), Quoted(device.product));
}

} // namespace cli
