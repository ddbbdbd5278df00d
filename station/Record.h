// SPDX-License-Identifier: MIT
#pragma once

#include "Run.h"
#include "text/NewFile.h"
#include "text/Time.h"

#include <QDateTime>
#include <QString>

#include <sys/types.h>

namespace station {

// The file name of one device run's record: when it started (UTC), the run's
// number in this process (so that two runs never share a name), the serial
// ("no-serial" when blank), the USB port when known and the device's path,
// cut to characters safe in a file name:
// "20261215T130501.123Z-0001-A123-1_2.3-hidraw3.log" (suffix: ".log").
QString RecordName(const QDateTime &start, int index, const QString &serial, const QString &port,
                   const QString &devicePath, const QString &suffix = ".log");

// Whether records can be written to dir: it is made when missing, and a file
// is made there and removed. False with reason (the system's) otherwise.
bool CheckRecordDir(const QString &dir, QString &reason);

// One device run's record: a file of lines, each after its time. A file that
// exists already is never overwritten. Every write is checked, and Close
// says whether all of it reached the file.
class Record {
public:
    bool Open(const QString &path);
    void Line(const QString &text);
    // The lines that say what the run is: the program and its command, the
    // pair and the version it installs, the device.
    void Head(const QString &command, const QString &pair, const QString &pairVersion,
              const DeviceView &device);
    // The lines that say how it ended, then Close.
    bool End(const RunResult &result);
    // True when the file was made, every line written and the file closed;
    // otherwise Error() says what failed.
    bool Close();
    QString Error() const { return QString::fromLocal8Bit(m_file.Error().c_str()); }

private:
    NewFile m_file;
};

} // namespace station
