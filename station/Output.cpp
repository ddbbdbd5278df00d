// SPDX-License-Identifier: MIT
#include "Output.h"

#include <QIODevice>

namespace station {

namespace {

QString Quoted(const std::string &text) {
    return text.empty() ? "-" : '"' + QString::fromStdString(text) + '"';
}

} // namespace

std::unique_ptr<Output> MakeTextOutput(QIODevice &out, QIODevice &err, bool terminal);
std::unique_ptr<Output> MakeJsonOutput(QIODevice &out, QIODevice &err);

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
    bool &failed = &to == &m_out ? m_bOutFailed : m_bErrFailed;
    if (!failed && !bytes.isEmpty())
        failed = to.write(bytes) != bytes.size();
}

QString Output::DeviceText(const HidDeviceInfo &device) {
    return QString("%1  port %2  serial %3  manufacturer %4  product %5")
        .arg(QString::fromStdString(device.path),
             device.port.empty() ? QString("-") : QString::fromStdString(device.port),
             Quoted(device.serial), Quoted(device.manufacturer), Quoted(device.product));
}

} // namespace station
