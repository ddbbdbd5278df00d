// SPDX-License-Identifier: MIT
#include "Record.h"

#include "text/Escape.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace station {

namespace {

// Names, probes and writes the record of one device run. RecordName and CheckRecordDir stand
// alone: one builds the file's name, the other proves that its folder takes new files. A Record is
// opened first; Head and End then write through Line, as the run's log lines do, into the one
// NewFile. Line reports no failure to its caller; Close, which End calls last, gives the verdict.
QString Safe(const QString &text) {
    QString safe = text;
    // A hyphen is not among the kept characters, so one inside a value cannot pass for a separator
    // of the name: port "1-2.3" becomes "1_2.3".
    safe.replace(QRegularExpression("[^A-Za-z0-9._]+"), "_");
    return safe;
}

QString SystemReason(int error) {
    return QString::fromLocal8Bit(strerror(error));
}

} // namespace

QString RecordName(const QDateTime &start, int index, const QString &serial, const QString &port,
                   const QString &devicePath, const QString &suffix) {
    const QString device = Safe(devicePath.section('/', -1));
    // The port brings its own hyphen, so a missing port leaves no doubled one. Index 7 gives
    // "0007"; from 10000 on the number just grows wider.
    return QString("%1-%2-%3-%4%5%6")
        .arg(start.toUTC().toString("yyyyMMddTHHmmss.zzzZ"))
        .arg(index, 4, 10, QChar('0'))
        .arg(serial.isEmpty() ? QString("no-serial") : Safe(serial))
        .arg(port.isEmpty() ? QString() : Safe(port) + '-')
        .arg(device.isEmpty() ? QString("device") : device, suffix);
}

bool CheckRecordDir(const QString &dir, QString &reason) {
    errno = 0;
    if (!QDir().mkpath(dir)) {
        // QDir keeps no reason: ask the system for the folder itself.
        const QByteArray path = QFile::encodeName(dir);
        reason =
            mkdir(path.constData(), 0777) != 0 ? SystemReason(errno) : QString("cannot be made");
        return false;
    }
    // mkstemp writes the name it chose over the X's, so the buffer must be writable, and unlink
    // later finds the file by it.
    QByteArray probe = QFile::encodeName(QDir(dir).filePath(".updater-cli-XXXXXX"));
    const int fd = mkstemp(probe.data());
    if (fd < 0) {
        reason = SystemReason(errno);
        return false;
    }
    const bool closed = ::close(fd) == 0;
    // Saved at once, because unlink may set errno anew.
    const int closeError = errno;
    unlink(probe.constData());
    if (!closed)
        reason = SystemReason(closeError);
    return closed;
}

bool Record::Open(const QString &path) {
    return m_file.Open(QFile::encodeName(path).toStdString());
}

void Record::Line(const QString &text) {
    const QByteArray bytes =
        (IsoTime(QDateTime::currentDateTimeUtc()) + ' ' + Escaped(text) + '\n').toUtf8();
    // A line cut short (a full disk) is taken back: the record says nothing
    // it could not say whole.
    m_file.Write(bytes.constData(), size_t(bytes.size()), true);
}

bool Record::Close() {
    return m_file.Close();
}

void Record::Head(const QString &command, const QString &pair, const QString &pairVersion,
                  const DeviceView &device) {
    Line(QString("updater-cli %1 %2").arg(UPDATER_VERSION, command));
    Line("pair: " + pair);
    Line("pair version: " + pairVersion);
    Line(QString("device: %1 serial %2 port %3")
             .arg(device.path, device.serial.isEmpty() ? "-" : device.serial,
                  device.port.isEmpty() ? "-" : device.port));
}

bool Record::End(const RunResult &result) {
    const QString before = result.VersionBefore();
    // A skipped run leaves the device on the version it had. After a failed or interrupted run the
    // version is not known, even when the handshake read one: "v01.02.00" before, "unknown" after.
    const QString after = !result.Version().isNull()                       ? result.Version()
                          : result.Ending() == RunOutcome::Result::Skipped ? before
                                                                           : QString();
    Line("device version before: " + (before.isNull() ? "unknown" : 'v' + before));
    Line("device version after: " + (after.isNull() ? "unknown" : 'v' + after));
    Line(QString("result: %1, code %2: %3")
             .arg(ResultWord(result.Ending()), CodeText(result), result.Message()));
    return Close();
}

} // namespace station
