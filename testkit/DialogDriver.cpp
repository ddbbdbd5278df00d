// SPDX-License-Identifier: MIT
#include "DialogDriver.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTextEdit>

// Owns one dialog at a time and pumps the event loop while waiting, so that the box answerer's
// timer can fire.
void DialogDriver::Open(HidBackend &backend) {
    dlg.reset(new UpdaterDlg(backend));
    boxes.logSource = [this] { return Log(); };
    dlg->show();
}

void DialogDriver::Close() {
    dlg.reset();
    QCoreApplication::processEvents();
}

QString DialogDriver::LogOf(const QWidget &dlg) {
    return dlg.findChild<QTextEdit *>()->toPlainText();
}

QStringList DialogDriver::LogLines() {
    const QString log = Log();
    // Keeps only lines ended by a newline: "a\nb" holds one, so only a is returned.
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
        // A box is counted before its click, so the count alone could be reached with the box
        // still open.
        if (!dlg->IsWorkerRunning() && boxes.boxes.size() >= boxCount &&
            QApplication::activeModalWidget() == nullptr) {
            // One more pass can bring a further box; with boxCount 1, a second makes the result
            // false.
            QCoreApplication::processEvents();
            return boxes.boxes.size() == boxCount;
        }
    }
    return false;
}
