// SPDX-License-Identifier: MIT
#pragma once

#include "Command.h"
#include "Output.h"
#include "Record.h"
#include "hid/Capture.h"

#include <QDateTime>
#include <QStringList>

#include <memory>

namespace cli {

// The files one device's run leaves: its record (--log-dir) and its capture
// (--capture), each a new file, written as the run goes and proven whole at
// its end. A file that cannot be made is said when the run ends.
class RunFiles {
public:
    // commandWord: "update" or "version"; number: the run's in this process,
    // so that two runs never share a name.
    RunFiles(const Command &command, const char *commandWord, const HidDeviceInfo &device,
             const DeviceView &view, const QDateTime &start, int number);

    // Where the job captures the run; null without --capture.
    capture::Writer *Capture() const { return m_capture.get(); }
    // One of the run's log lines, for the record.
    void Line(const QString &line);
    // The record's last lines, then both files closed: one line for each
    // that could not be kept whole, empty when both were.
    QStringList End(const RunResult &result);

private:
    std::unique_ptr<Record> m_record;
    std::unique_ptr<capture::Writer> m_capture;
};

} // namespace cli
