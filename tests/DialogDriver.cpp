// SPDX-License-Identifier: MIT
#include "DialogDriver.h"

#include "protocol/Frames.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTextEdit>

// Drives an UpdaterDlg from the test's own thread, pumping the event loop by hand. Open must come
// first, since the log and wait methods dereference dlg, and Close destroys it. DownloadFrames
// stands apart and builds the frame sequence expected for an image.
void DialogDriver::Open() {
    dlg.reset(new UpdaterDlg);
    boxes.logSource = [this] { return Log(); };
    dlg->show();
}

void DialogDriver::Close() {
    dlg.reset();
    QCoreApplication::processEvents();
}

QString DialogDriver::Log() {
    return dlg->findChild<QTextEdit *>()->toPlainText();
}

QStringList DialogDriver::LogLines() {
    const QString log = Log();
    // Keeps only lines ended by a newline: "a\nb" has one newline, so just "a" is returned.
    return log.split('\n').mid(0, log.count('\n'));
}

bool DialogDriver::Press(QPushButton *button) {
    if (!button->isEnabled())
        return false;
    QTest::mouseClick(button, Qt::LeftButton);
    return true;
}

bool DialogDriver::WaitForWorker(int boxCount, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Using >= ends the wait early when too many boxes came; the exact count is tested below.
        if (!dlg->IsWorkerRunning() && boxes.boxes.size() >= boxCount &&
            QApplication::activeModalWidget() == nullptr) {
            // One more pass lets a late extra box appear and fail the count.
            QCoreApplication::processEvents();
            return boxes.boxes.size() == boxCount;
        }
    }
    return false;
}

std::vector<std::vector<unsigned char>> DownloadFrames(const UpdaterConfig &config,
                                                       const CBinBuffer &image) {
    using namespace frames;
    auto of = [](const Frame &f) { return std::vector<unsigned char>(f.begin(), f.end()); };
    std::vector<std::vector<unsigned char>> out{of(CommandFrame(Command::Start)),
                                                of(CommandFrame(Command::Erase))};
    // n restarts at 0 in each section, while the address goes on from that section's mcuStartAddr.
    for (const BinSection &s : config.m_vecSections)
        for (int offset = 0, n = 0; offset < s.size; offset += kBlockSize, ++n)
            out.push_back(of(DataFrame(uint32_t(s.mcuStartAddr + offset), uint32_t(n),
                                       image.m_pBuffer + s.binStartAddr + offset)));
    out.push_back(of(CommandFrame(Command::Start)));
    out.push_back(of(CommandFrame(Command::End)));
    return out;
}
