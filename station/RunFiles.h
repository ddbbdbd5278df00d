// SPDX-License-Identifier: MIT
#pragma once

#include "Record.h"
#include "Settings.h"
#include "capture/CapturingBackend.h"

#include <QDateTime>
#include <QStringList>

#include <memory>

namespace station {

// The files one device's run leaves: its record (--log-dir) and its capture
// (--capture), each a new file, written as the run goes and proven whole at
// its end. A file that cannot be made is said when the run ends.
class RunFiles {
public:
    // number: the run's in this process, so that two runs never share a name.
    RunFiles(const Settings &settings, const Pair &pair, HidBackend &backend,
             const HidDeviceInfo &device, const QDateTime &start, int number);
    RunFiles(const RunFiles &) = delete;
    RunFiles &operator=(const RunFiles &) = delete;

    // The backend the run's job opens the device on: the station's,
    // captured when the settings keep captures.
    HidBackend &Backend() { return m_capturing ? *m_capturing : m_backend; }
    // One of the run's log lines, for the record.
    void Line(const QString &line);
    // The record's last lines, then both files closed: one line for each
    // that could not be kept whole, empty when both were.
    QStringList End(const RunResult &result);
    // Where the record and the capture go; empty for none.
    const QString &RecordPath() const { return m_recordPath; }
    const QString &CapturePath() const { return m_capturePath; }

private:
    std::unique_ptr<Record> m_record;
    QString m_recordPath;
    QString m_capturePath;
    HidBackend &m_backend;
    std::unique_ptr<capture::Writer> m_capture;
    std::unique_ptr<capture::CapturingBackend> m_capturing;
};

} // namespace station
