// SPDX-License-Identifier: MIT
#include "BoxAnswerer.h"
#include "DialogDriver.h"
#include "Fixtures.h"
#include "PairCases.h"
#include "SimDevices.h"
#include "StdoutCapture.h"
#include "app/UpdaterDlg.h"
#include "sim/SimHidBackend.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

namespace {

UpdaterConfig Config() {
    return SampleConfig({Section(0, 0x40, 0x8000)}, 0x40);
}

QString Log(QWidget &dlg) {
    return DialogDriver::LogOf(dlg);
}

// Runs the application's event loop as the entry point does; -1 if it hangs.
int RunEventLoop(UpdaterDlg &dlg) {
    dlg.show();
    QTimer::singleShot(10000, qApp, [] { qApp->exit(-1); });
    return qApp->exec();
}

} // namespace

class TestStartup : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { ClearBundle(); }

    void validBundle() {
        UpdaterConfig c = Config();
        c.m_strDeviceName = "X";
        WriteBundle(c, SampleImage(c));
        BoxAnswerer boxes;
        sim::SimHidBackend backend;
        UpdaterDlg dlg(backend);
        QCOMPARE(dlg.windowTitle(), QString("X Updater V1.2"));
        QVERIFY(boxes.boxes.isEmpty());
        QVERIFY(!(dlg.windowFlags() & Qt::WindowContextHelpButtonHint));
        QVERIFY(FindButton(dlg, "Connect")->isEnabled());
        QVERIFY(!FindButton(dlg, "Update")->isEnabled());
        QCOMPARE(dlg.findChild<QProgressBar *>()->maximum(), 1000);
        QCOMPARE(dlg.findChild<QProgressBar *>()->value(), 0);
        QCOMPARE(dlg.findChild<QLabel *>()->text(), QString("00:00"));
        QCOMPARE(Log(dlg), QString());
    }

    // The refusal every face shows: the box, its details and standard error;
    // the checks' lines in the log pane; then the window closes.
    void damagedBundle_data() { pair_cases::AddRows(); }
    void damagedBundle() {
        QFETCH(QString, damage);
        QFETCH(QString, message);
        QFETCH(QStringList, details);
        QTemporaryDir dir;
        details = pair_cases::MakeFolder(dir.path(), damage, details);
        const bool empty = damage == "empty";
        // Behind the hint and the refused file's line.
        const QStringList checks = details.mid(empty ? 2 : 1);

        BoxAnswerer boxes;
        StdoutCapture err(stderr);
        sim::SimHidBackend backend;
        UpdaterDlg dlg(backend, dir.path());
        // Behind whatever libxml2 says of a file that is no XML.
        const QStringList lines = err.Lines();
        QCOMPARE(lines.mid(damage == "garbage xml" ? lines.size() - details.size() : 0), details);
        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(boxes.boxes[0].title, QString("Error"));
        QCOMPARE(boxes.boxes[0].icon, QMessageBox::Critical);
        QCOMPARE(boxes.boxes[0].text, message);
        QCOMPARE(boxes.boxes[0].detailedText, details.join('\n'));
        // Only an empty folder adds a line to the box's own text.
        QCOMPARE(boxes.boxes[0].informativeText, empty ? details[0] : QString());
        // Centred, although the window it belongs to is not shown yet (Qt sets
        // a box off by the frame it assumes: at most 10 by 40 pixels).
        const QPoint off = boxes.boxes[0].frame.center() - boxes.boxes[0].screen.center();
        QVERIFY2(qAbs(off.x()) <= 12 && qAbs(off.y()) <= 42,
                 qPrintable(QString("box at %1,%2 on a %3x%4 screen")
                                .arg(boxes.boxes[0].frame.x())
                                .arg(boxes.boxes[0].frame.y())
                                .arg(boxes.boxes[0].screen.width())
                                .arg(boxes.boxes[0].screen.height())));
        QCOMPARE(dlg.windowTitle(), QString("Updater Updater"));
        QCOMPARE(Log(dlg), checks.isEmpty() ? QString() : checks.join('\n') + '\n');
        QCOMPARE(RunEventLoop(dlg), 0);
        QVERIFY(!dlg.isVisible());
    }

    // Beside the program, ../Resources/ is where the pair is looked for.
    void emptyResources() {
        BoxAnswerer boxes;
        StdoutCapture err(stderr);
        sim::SimHidBackend backend;
        UpdaterDlg dlg(backend);
        const QString dir = QDir::cleanPath(ResourceDir());
        QCOMPARE(err.Lines(),
                 (QStringList{"This updater holds no update: Updater.xml and Updater.bin belong "
                              "in " +
                                  dir + ".",
                              dir + "/Updater.xml: No such file or directory"}));
        QCOMPARE(boxes.Texts(), QStringList{"Can't verify meta data, this updater is damage!"});
    }

    void bundleElsewhere() {
        // The pair in a folder of its own; ../Resources/ stays empty.
        QTemporaryDir dir;
        const UpdaterConfig c = Config();
        const CBinBuffer image = SampleImage(c);
        QFile xml(dir.filePath("Updater.xml"));
        QVERIFY(xml.open(QIODevice::WriteOnly));
        xml.write(QByteArray::fromStdString(UpdaterConfigXml(c)));
        xml.close();
        QVERIFY(image.Save(dir.filePath("Updater.bin").toStdString()));
        BoxAnswerer boxes;
        sim::SimHidBackend backend;
        UpdaterDlg dlg(backend, dir.path());
        QCOMPARE(dlg.windowTitle(), QString("Widget Updater V1.2"));
        QVERIFY(boxes.boxes.isEmpty());
    }

    void noDevice_data() {
        QTest::addColumn<QString>("openError"); // empty: nothing attached
        QTest::addColumn<QStringList>("log");
        QTest::newRow("nothing attached")
            << ""
            << QStringList{"Can't find device",
                           "Looked for USB device 1234:abcd; none is attached."};
        QTest::newRow("attached but cannot be opened")
            << "Permission denied"
            << QStringList{"Can't find device",
                           "Looked for USB device 1234:abcd; 1 attached, none could be opened.",
                           "Can't open sim0: Permission denied (see the udev rule: "
                           "updater-bundle udev-rule)"};
    }
    void noDevice() {
        QFETCH(QString, openError);
        QFETCH(QStringList, log);
        UpdaterConfig c = Config();
        c.m_iPid = 0xABCD;
        WriteBundle(c, SampleImage(c));
        sim::SimHidBackend backend;
        if (!openError.isEmpty())
            PlugFor(backend, c)->SetOpenError(openError.toStdString());
        BoxAnswerer boxes;
        UpdaterDlg dlg(backend);
        QTest::mouseClick(FindButton(dlg, "Connect"), Qt::LeftButton);
        QCOMPARE(boxes.Texts(), QStringList{"Can't find device, Please connect device!"});
        QCOMPARE(Log(dlg), log.join('\n') + '\n');
    }

    void emptyDeviceName() {
        UpdaterConfig c = Config();
        c.m_strDeviceName = "";
        WriteBundle(c, SampleImage(c));
        // An empty element has no text node: the configuration is refused.
        BoxAnswerer boxes;
        sim::SimHidBackend backend;
        UpdaterDlg dlg(backend);
        QCOMPARE(boxes.Texts(), QStringList{"Can't verify meta data, this updater is damage!"});
        QCOMPARE(Log(dlg), QString("Error : Can't read decive name\n"));
    }

    void writeLogAppendsAtTheEnd() {
        BoxAnswerer boxes;
        sim::SimHidBackend backend;
        UpdaterDlg dlg(backend);
        auto *pane = dlg.findChild<QTextEdit *>();
        pane->clear();
        dlg.WriteLog("first");
        // Select text at the start: the next line still goes to the end.
        QTextCursor cursor = pane->textCursor();
        cursor.setPosition(0);
        cursor.setPosition(3, QTextCursor::KeepAnchor);
        pane->setTextCursor(cursor);
        dlg.WriteLog("");
        dlg.WriteLog("ends with newline\n");
        dlg.WriteLog("Gr\xC3\xBC\xC3\x9F"
                     "e");
        QCOMPARE(pane->toPlainText(),
                 QString::fromUtf8("first\n\nends with newline\n\nGr\xC3\xBC\xC3\x9F"
                                   "e\n"));
        QVERIFY(!pane->textCursor().hasSelection());
        QCOMPARE(pane->textCursor().position(), pane->toPlainText().size());
    }
};

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
