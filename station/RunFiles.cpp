// SPDX-License-Identifier: MIT
#include "RunFiles.h"

#include "job/DeviceJob.h"

#include <QDir>
#include <QFile>

namespace station {

// Opens the record and the capture that the settings ask for, feeds the record and closes both.
// The constructor does not report a file that failed to open; the object is kept, so that the
// failure comes out of End as a problem line. Both names are built from the same start and number,
// so a run's record and capture can be matched. The job has to use Backend(), or the capture would
// miss its traffic.
RunFiles::RunFiles(const Settings &settings, const Pair &pair, HidBackend &backend,
                   const HidDeviceInfo &device, const QDateTime &start, int number)
    : m_backend(backend) {
    const Settings &options = settings;
    const DeviceView view = DeviceView::Of(device);
    if (!options.logDir.isEmpty()) {
        m_record = std::make_unique<Record>();
        const QString name = RecordName(start, number, view.serial, view.port, view.path);
        m_recordPath = QDir(options.logDir).filePath(name);
        if (m_record->Open(m_recordPath))
            m_record->Head(settings.CommandWord(), QString::fromStdString(pair.files.resources),
                           QString::fromStdString(version::Label(pair.installs)), view);
    }
    if (!options.captureDir.isEmpty()) {
        m_capture = std::make_unique<capture::Writer>(
            capture::RunHeader((settings.program + " " UPDATER_VERSION).toStdString(),
                               version::Label(pair.installs), pair.files.resources, device));
        const QString name =
            RecordName(start, number, view.serial, view.port, view.path, ".capture.jsonl.gz");
        m_capturePath = QDir(options.captureDir).filePath(name);
        m_capture->Open(QFile::encodeName(m_capturePath).toStdString());
        // Declared after m_capture, so it is destroyed before the writer it was given.
        m_capturing = std::make_unique<capture::CapturingBackend>(m_backend, *m_capture);
    }
}

void RunFiles::Line(const QString &line) {
    if (m_record && !line.isEmpty())
        m_record->Line(line);
}

QStringList RunFiles::End(const RunResult &result) {
    QStringList problems;
    // The two files are closed independently: a record that fails does not keep the capture from
    // being closed and checked, and the result can hold a line for each.
    if (m_record && !m_record->End(result))
        problems << "Can't keep the record: " + m_record->Error();
    if (m_capture && !m_capture->Close())
        problems << "Can't keep the capture: " + QString::fromStdString(m_capture->Error());
    return problems;
}

} // namespace station
