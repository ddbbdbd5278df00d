#include "BoxAnswerer.h"
#include "Fixtures.h"
#include "app/UpdaterDlg.h"
#include "sim/SimHidBackend.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QtTest>

namespace {

UpdaterConfig Config() {
    return SampleConfig({Section(0, 0x40, 0x8000)}, 0x40);
}

QString Log(QWidget &dlg) {
    return dlg.findChild<QTextEdit *>()->toPlainText();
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
        UpdaterDlg dlg;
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

    void damagedBundle_data() {
        QTest::addColumn<bool>("badConfig");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("log");
        QTest::newRow("no configuration")
            << true << "Can't verify meta data, this updater is damage!"
            << "";
        QTest::newRow("checksum mismatch")
            << false << "Can't load firmare, this updater is damage!"
            << "Error : Section 0 Checksum error, requeset 0x0000, bin file is 0x%1\n";
    }
    void damagedBundle() {
        QFETCH(bool, badConfig);
        QFETCH(QString, box);
        QFETCH(QString, log);
        const UpdaterConfig c = Config();
        CBinBuffer image = SampleImage(c);
        const BinSection &s = c.m_vecSections[0];
        image.Set(s.checksumAddr, 0);
        image.Set(s.checksumAddr + 1, 0);
        if (!badConfig) {
            WriteBundle(c, image);
            log = log.arg(MakeChecksum(image.m_pBuffer, s.size - 2) & 0xFFFF, 4, 16, QChar('0'));
        }

        BoxAnswerer boxes;
        UpdaterDlg dlg;
        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(boxes.boxes[0].title, QString("Error"));
        QCOMPARE(boxes.boxes[0].icon, QMessageBox::Critical);
        QCOMPARE(boxes.boxes[0].text, box);
        QCOMPARE(dlg.windowTitle(), QString("Updater Updater"));
        QCOMPARE(Log(dlg), log);
        QCOMPARE(RunEventLoop(dlg), 0);
        QVERIFY(!dlg.isVisible());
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
        sim::ScopedHidBackend scope(backend);
        if (!openError.isEmpty())
            backend.Plug(c.m_iVid, c.m_iPid, sim::DeviceModel(0x8000, 0x40, {1}))
                ->SetOpenError(openError.toStdString());
        BoxAnswerer boxes;
        UpdaterDlg dlg;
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
        UpdaterDlg dlg;
        QCOMPARE(boxes.Texts(), QStringList{"Can't verify meta data, this updater is damage!"});
        QCOMPARE(Log(dlg), QString("Error : Can't read decive name\n"));
    }

    void writeLogAppendsAtTheEnd() {
        BoxAnswerer boxes;
        UpdaterDlg dlg;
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
