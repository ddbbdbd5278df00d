// SPDX-License-Identifier: MIT
// The updater end to end: a real dialog, its buttons, and a simulated device.
#include "DialogDriver.h"
#include "Fixtures.h"
#include "SimDevices.h"
#include "app/UpdaterDlg.h"
#include "sim/SimHidBackend.h"
#include "text/StrFmt.h"
#include "text/Time.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QTranslator>
#include <QtTest>

#include <algorithm>
#include <thread>

using namespace frames;
using Bytes = std::vector<unsigned char>;
using Faults = std::vector<sim::Fault>;
Q_DECLARE_METATYPE(UpdaterConfig)
Q_DECLARE_METATYPE(Faults)

namespace {

const Bytes kDeviceVersion = {0x01, 0x02, 0x0A};
// Connect's lines: the device's version, then the one the update installs.
const QString kCurrent = "Current version : v01.02.0A";
const QString kInstalls = "This update installs v01.03.01";
constexpr int kConnectLines = 3; // with the blank line before them

// Two sections: 40 bytes (three blocks, the last carrying the 8 bytes behind
// the section) and 64 bytes, at their own device addresses.
UpdaterConfig TwoSections() {
    return SampleConfig({Section(0, 40, 0x8000, 2), Section(48, 64, 0x9000, 1)}, 112);
}

// The progress bar through a full download of TwoSections().
const QList<int> kTwoSectionsBar{200, 400, 600, 725, 850, 975, 1000};

QStringList Times(const QString &line, int n) {
    QStringList lines;
    for (int i = 0; i < n; ++i)
        lines << line;
    return lines;
}

Bytes Of(const Frame &f) {
    return Bytes(f.begin(), f.end());
}

// The window on a simulated device; the wait after the end command is cut
// short unless a test needs the product's 3 seconds.
struct Rig : DialogDriver {
    explicit Rig(const UpdaterConfig &c, std::chrono::microseconds latency = {},
                 std::chrono::milliseconds settle = std::chrono::milliseconds(50))
        : config(c), image(SampleImage(c)) {
        SetImageVersion(config, image, {0x01, 0x03, 0x01});
        WriteBundle(config, image);
        device = PlugFor(backend, config, PlugOptions().Version(kDeviceVersion).Latency(latency));
        Open(backend);
        dlg->SetSettleTime(settle);
    }
    ~Rig() {
        Close(); // before the simulated device goes
        ClearBundle();
    }

    Bytes FlashAt(uint32_t address, int length) {
        const Bytes flash = device->flash();
        const size_t at = address - device->flashBase();
        return Bytes(flash.begin() + long(at), flash.begin() + long(at) + length);
    }
    Bytes ImageAt(int offset, int length) {
        return Bytes(image.m_pBuffer + offset, image.m_pBuffer + offset + length);
    }

    sim::SimHidBackend backend;
    UpdaterConfig config;
    CBinBuffer image;
    std::shared_ptr<sim::SimDevice> device;
};

} // namespace

class TestUpdater : public QObject {
    Q_OBJECT
private slots:
    void elapsedText_data() {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("first second") << qint64(999) << "00:00";
        QTest::newRow("59 s") << qint64(59999) << "00:59";
        QTest::newRow("60 s") << qint64(60000) << "01:00";
        QTest::newRow("100 minutes") << qint64(6000000) << "100:00";
    }
    void elapsedText() {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(MinutesSeconds(ms / 1000, 2), text);
    }

    void progressBar_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("shown");
        QTest::newRow("truncated") << 999.9 << 999;
        QTest::newRow("full") << 1000.0 << 1000;
        QTest::newRow("past full is full") << 1100.0 << 1000;
        QTest::newRow("negative") << -3.0 << 0;
    }
    void progressBar() {
        QFETCH(double, value);
        QFETCH(int, shown);
        Rig rig(TwoSections());
        emit rig.dlg->UpdateProgress(value);
        QCOMPARE(rig.Bar()->value(), shown);
    }

    void fullDownload_data() {
        QTest::addColumn<UpdaterConfig>("config");
        QTest::addColumn<QList<int>>("bar"); // every value the progress bar shows
        QTest::newRow("40 and 64 bytes") << TwoSections() << kTwoSectionsBar;
        QList<int> fives{500};
        for (int v = 505; v <= 1000; v += 5)
            fives << v;
        QTest::newRow("16 and 1600 bytes")
            << SampleConfig({Section(0, 16, 0x8000, 2), Section(16, 1600, 0x9000, 1)}, 1616)
            << fives;
    }
    void fullDownload() {
        QFETCH(UpdaterConfig, config);
        QFETCH(QList<int>, bar);
        Rig rig(config);
        QList<int> shown;
        connect(rig.Bar(), &QProgressBar::valueChanged, [&](int v) { shown << v; });

        QVERIFY(rig.Press(rig.ConnectButton()));
        QCOMPARE(rig.LogLines(), (QStringList{"", kCurrent, kInstalls}));
        QVERIFY(rig.UpdateButton()->isEnabled());

        QVERIFY(rig.Press(rig.UpdateButton()));
        QVERIFY(!rig.ConnectButton()->isEnabled());
        QVERIFY(!rig.UpdateButton()->isEnabled());
        QVERIFY(rig.dlg->IsUpdating());
        QVERIFY(rig.WaitForWorker(1));

        const QString done = "Update complete, new version is FW v01.02.0A";
        QCOMPARE(rig.LogLines(), (QStringList{"", kCurrent, kInstalls, done}));
        QCOMPARE(rig.boxes.boxes[0].title, QString("Updater"));
        QCOMPARE(rig.boxes.boxes[0].icon, QMessageBox::Information);
        QCOMPARE(rig.boxes.boxes[0].text, done);
        QVERIFY(rig.ConnectButton()->isEnabled());
        QVERIFY(!rig.UpdateButton()->isEnabled());
        QVERIFY(!rig.dlg->IsUpdating());
        QCOMPARE(shown, bar);
        // The download is over: the clock stops where it was.
        const QString time = rig.TimeLabel()->text();
        QTest::qWait(1200);
        QCOMPARE(rig.TimeLabel()->text(), time);

        QCOMPARE(rig.device->frames(), DownloadFrames(rig.config, rig.image));
        QCOMPARE(rig.device->mode(), sim::DeviceModel::Mode::End);
        QCOMPARE(rig.device->openConnections(), 0);
        QCOMPARE(FlashDiffers(*rig.device, rig.config, rig.image), QString());
        // A section's last block carries the image's bytes behind it too.
        for (const BinSection &s : rig.config.m_vecSections) {
            const int behind = (s.size + 15) / 16 * 16 - s.size;
            QCOMPARE(rig.FlashAt(uint32_t(s.mcuStartAddr + s.size), behind),
                     rig.ImageAt(s.binStartAddr + s.size, behind));
        }
        QCOMPARE(rig.FlashAt(kFlashBase + 0x30, 16), Bytes(16, 0xFF)); // erased, never written
    }

    void faults_data() {
        QTest::addColumn<int>("phase"); // 0 handshake, 1 erase, 2 data, 3 version query, 4 end
        QTest::addColumn<int>("kind");
        // The lines of the three attempts; for a data block, then the line that names it.
        QTest::addColumn<QStringList>("attempts");
        QTest::addColumn<QString>("final");
        // Every message with its site number, as the operator reads it.
        const struct {
            const char *phase, *write, *read, *refusal, *unknown, *final;
        } texts[] = {
            {"handshake", "Write start code fail(735)", "Read start code reply fail(748)",
             "Can't enter into upgrade mode(759)", "Unknow reply code(766)",
             "Device is not in upgrade mode(818)"},
            {"erase", "Write erase code fail(888)", "Read erase code reply fail(901)",
             "Can't erase mcu(912)", "Unknow reply code(919)", "Device Erase Flash Error(950)"},
            {"data", "Write data fail(1025)", "Read data reply fail(1038)",
             "Can't write data(1049)", "Unknow reply code(1056)",
             "Device Download Data Error(1087)"},
            {"version query", "Write get version code fail(1121)",
             "Read get version code reply fail(1134)", "Can't get version(1145)",
             "Unknow reply code(1152)", "Write get version code fail(1203)"},
            {"end", "Write end code fail(1229)", "Read end code reply fail(1242)",
             "Can't enter into end mode(1253)", "Unknow reply code(1260)",
             "Write end code fail(1291)"},
        };
        for (int p = 0; p < 5; ++p) {
            const auto &t = texts[p];
            const struct {
                const char *name;
                sim::FaultKind kind;
                QStringList attempts;
            } faults[] = {
                {"refused", sim::FaultKind::Refuse, Times(t.refusal, 3)},
                {"unrecognised reply", sim::FaultKind::Garbage, Times(t.unknown, 3)},
                {"write failure", sim::FaultKind::WriteFail, Times(t.write, 3)},
                // The first read sees the removal, then nothing can be written.
                {"device removed", sim::FaultKind::Vanish, QStringList{t.read} + Times(t.write, 2)},
            };
            // The fault is on 0x8010, the first section's second block.
            const QStringList block{"Failed data block: index 1, device address 0x00008010"};
            for (const auto &f : faults)
                QTest::addRow("%s, %s", t.phase, f.name)
                    << p << int(f.kind) << f.attempts + (p == 2 ? block : QStringList())
                    << QString(t.final);
        }
    }
    void faults() {
        QFETCH(int, phase);
        QFETCH(int, kind);
        QFETCH(QStringList, attempts);
        QFETCH(QString, final);
        Rig rig(TwoSections());
        const int commands[] = {0xC4, 0xC1, 0xC2, 0xC4, 0xC3};
        sim::Fault fault =
            sim::MakeFault(sim::FaultKind(kind), commands[phase], phase == 2 ? 0x8010 : -1);
        fault.skip = phase == 3 ? 1 : 0; // the version query is the second start
        rig.device->AddFault(fault);
        const std::vector<Bytes> all = DownloadFrames(rig.config, rig.image);
        const size_t before[] = {0, 1, 3, all.size() - 2, all.size() - 1};
        const Bytes failing = all[before[phase]];
        QList<int> shown;
        connect(rig.Bar(), &QProgressBar::valueChanged, [&](int v) { shown << v; });

        QVERIFY(rig.Press(rig.ConnectButton()));
        QStringList expected;
        if (phase > 0) {
            expected << "" << kCurrent << kInstalls;
            QVERIFY(rig.Press(rig.UpdateButton()));
        }
        QVERIFY(rig.WaitForWorker(1));
        expected << attempts << final;
        QCOMPARE(rig.LogLines(), expected);
        // Progress for every accepted block, none for the one that failed.
        const QList<int> progress[] = {{}, {}, {200}, kTwoSectionsBar, kTwoSectionsBar};
        QCOMPARE(shown, progress[phase]);

        QCOMPARE(rig.boxes.boxes[0].title, QString("Error"));
        QCOMPARE(rig.boxes.boxes[0].icon, QMessageBox::Critical);
        QCOMPARE(rig.boxes.boxes[0].text, final);
        QVERIFY(rig.boxes.logAtBox[0].endsWith(final + "\n")); // logged before the box
        QVERIFY(rig.ConnectButton()->isEnabled());
        QVERIFY(rig.UpdateButton()->isEnabled());
        QVERIFY(!rig.dlg->IsUpdating());
        QCOMPARE(rig.device->openConnections(), 0);

        // The failing frame as often as the device saw it, and nothing after it.
        const size_t seen = kind == int(sim::FaultKind::WriteFail) ? 0
                            : kind == int(sim::FaultKind::Vanish)  ? 1
                                                                   : 3;
        std::vector<Bytes> sent(all.begin(), all.begin() + long(before[phase]));
        sent.insert(sent.end(), seen, failing);
        QCOMPARE(rig.device->frames(), sent);
    }

    void silentDeviceOnConnect() {
        UpdaterConfig c = TwoSections();
        c.m_iRetryCount = 2;
        Rig rig(c);
        rig.device->AddFault(sim::MakeFault(sim::FaultKind::Silent));
        QElapsedTimer timer;
        timer.start();
        QVERIFY(rig.Press(rig.ConnectButton()));
        QVERIFY(timer.elapsed() >= 2 * 1000 - 50); // every attempt waits out its time-out
        QVERIFY(rig.WaitForWorker(1));
        QCOMPARE(rig.LogLines(), (QStringList{"Unknow reply code(766)", "Unknow reply code(766)",
                                              "Device is not in upgrade mode(818)"}));
        QCOMPARE(rig.boxes.Texts(), QStringList{"Device is not in upgrade mode(818)"});
        QCOMPARE(int(rig.device->frames().size()), 2);
    }

    void refusedThenAccepted() {
        Rig rig(TwoSections());
        rig.device->AddFault(sim::MakeFault(sim::FaultKind::Refuse, 0xC2, 0x9010, 1));
        QVERIFY(rig.Press(rig.ConnectButton()));
        QVERIFY(rig.Press(rig.UpdateButton()));
        QVERIFY(rig.WaitForWorker(1));
        QCOMPARE(rig.LogLines().mid(kConnectLines),
                 (QStringList{"Can't write data(1049)",
                              "Update complete, new version is FW v01.02.0A"}));
        std::vector<Bytes> expected = DownloadFrames(rig.config, rig.image);
        const auto at = std::find(expected.begin(), expected.end(),
                                  Of(DataFrame(0x9010, 1, rig.image.m_pBuffer + 64)));
        QVERIFY(at != expected.end());
        expected.insert(at, *at); // the identical frame again
        QCOMPARE(rig.device->frames(), expected);
    }

    void staleReplyIsNotPinnedOnTheNextBlock() {
        // The first attempt at 0x8020 is answered only after its time-out, just
        // before the answer to the retry; the next block (0x9000) is refused
        // once. Read as the answer to 0x9000, the retry's acceptance would hide
        // that refusal, and 0x9000 would stay unwritten while the download
        // reports success.
        Rig rig(TwoSections());
        rig.device->AddFault(sim::MakeFault(sim::FaultKind::Held, 0xC2, 0x8020, 1));
        rig.device->AddFault(sim::MakeFault(sim::FaultKind::Refuse, 0xC2, 0x9000, 1));
        QVERIFY(rig.Press(rig.ConnectButton()));
        QVERIFY(rig.Press(rig.UpdateButton()));
        QVERIFY(rig.WaitForWorker(1));
        QCOMPARE(rig.LogLines().mid(kConnectLines),
                 (QStringList{"Unknow reply code(1056)", "Can't write data(1049)",
                              "Update complete, new version is FW v01.02.0A"}));
        QCOMPARE(FlashDiffers(*rig.device, rig.config, rig.image), QString());
    }

    // Replies that come after their attempt timed out (the rig's time-out is
    // 1 s, 3 attempts). A download may fail, but it reports success only with
    // every block in the flash.
    void lateReplies_data() {
        QTest::addColumn<Faults>("faults");
        QTest::addColumn<QStringList>("log"); // after the handshake's lines
        auto fault = [](sim::FaultKind kind, int command, int delayMs, int64_t address = -1,
                        int times = -1) {
            sim::Fault f = sim::MakeFault(kind, command, address, times);
            f.delayMs = delayMs;
            return f;
        };
        const QString done = "Update complete, new version is FW v01.02.0A";
        const QString late = "Unknow reply code(1056)";
        const sim::FaultKind Late = sim::FaultKind::Late;

        QTest::newRow("every data reply late")
            << Faults{fault(Late, 0xC2, 1300)} << QStringList{late, late, done};
        // 0x8010's first attempt is refused 1.6 s late, during its second
        // attempt; the second attempt's acceptance comes during the third.
        QTest::newRow("every data reply late, one block refused once")
            << Faults{fault(sim::FaultKind::Refuse, 0xC2, 1600, 0x8010, 1), fault(Late, 0xC2, 1300)}
            << QStringList{late, late, "Can't write data(1049)", done};
        QTest::newRow("slow erase")
            << Faults{fault(Late, 0xC1, 1300)} << QStringList{"Unknow reply code(919)", done};
        QTest::newRow("last block late, then the version query")
            << Faults{fault(Late, 0xC2, 1300, 0x8010, 1)} << QStringList{late, done};
        // Alive but late: each block's owed replies are waited for.
        QTest::newRow("later than every attempt")
            << Faults{fault(Late, 0xC2, 3500)}
            << QStringList{late, late, late, late, late, late, done};
        // The first attempt's reply never comes: the version query cannot know
        // what a later reply would answer, so the data phase fails.
        QTest::newRow("last block's first reply lost")
            << Faults{fault(sim::FaultKind::Silent, 0xC2, 0, 0x8010, 1)}
            << QStringList{late, "Can't match the device's replies to the frames sent",
                           "Failed data block: index 1, device address 0x00008010",
                           "Device Download Data Error(1087)"};
    }
    void lateReplies() {
        QFETCH(Faults, faults);
        QFETCH(QStringList, log);
        Rig rig(SampleConfig({Section(0, 32, 0x8000, 3)}, 32));
        for (const sim::Fault &f : faults)
            rig.device->AddFault(f);
        QVERIFY(rig.Press(rig.ConnectButton()));
        QVERIFY(rig.Press(rig.UpdateButton()));
        QVERIFY(rig.WaitForWorker(1));
        if (rig.boxes.boxes[0].icon == QMessageBox::Information) // reported complete
            QCOMPARE(FlashDiffers(*rig.device, rig.config, rig.image), QString());
        QCOMPARE(rig.LogLines().mid(kConnectLines), log);
        QCOMPARE(rig.boxes.boxes[0].text, log.last());
    }

    void dialogDestroyedDuringDownload() {
        // The worker keeps using the dialog until it returns: destruction waits.
        Rig rig(TwoSections(), std::chrono::milliseconds(2));
        QVERIFY(rig.Press(rig.ConnectButton()));
        QVERIFY(rig.Press(rig.UpdateButton()));
        rig.dlg.reset();
        QCOMPARE(rig.device->mode(), sim::DeviceModel::Mode::End);
        QCOMPARE(rig.device->openConnections(), 0);
    }

    void logFromAnotherThread() {
        // Every line arrives, in order, on the GUI thread: written while the
        // GUI thread is busy elsewhere and while it takes lines at the same time.
        Rig rig(TwoSections());
        QStringList lines;
        for (int i = 0; i < 3000; ++i)
            lines << QString::number(i);
        auto write = [&rig, &lines](int from, int to) {
            return std::thread([&rig, &lines, from, to] {
                for (int i = from; i < to; ++i)
                    rig.dlg->WriteLog(lines.at(i).toUtf8().constData());
            });
        };
        write(0, 1000).join();
        QCOMPARE(rig.LogLines(), QStringList()); // none appended on the writer's thread
        std::thread writer = write(1000, 2000);
        const bool all = QTest::qWaitFor([&] { return rig.LogLines().size() >= 2000; }, 60000);
        writer.join();
        QVERIFY(all);
        QCOMPARE(rig.LogLines(), lines.mid(0, 2000));

        // Still queued when the dialog goes: they go with it, never run.
        write(2000, 3000).join();
        rig.dlg.reset();
        QCoreApplication::processEvents();
    }

    void secondDownloadWhileTheFirstWorkerCloses() {
        // The first download fails at once, but its worker takes a while to
        // close its channel; the error box lets the operator start another.
        Rig rig(TwoSections(), std::chrono::milliseconds(2));
        QVERIFY(rig.Press(rig.ConnectButton()));
        rig.device->SetCloseDelay(std::chrono::milliseconds(500));
        rig.device->AddFault(sim::MakeFault(sim::FaultKind::Refuse, 0xC1, -1, 3));
        QVERIFY(rig.Press(rig.UpdateButton()));
        QTRY_VERIFY(rig.UpdateButton()->isEnabled());
        QVERIFY(rig.Press(rig.UpdateButton()));
        // The first worker's channel is gone; the second is still at work.
        QTRY_COMPARE(rig.device->openConnections(), 1);
        rig.dlg.reset(); // must wait for the second worker too
        QCOMPARE(rig.device->openConnections(), 0);
        QCOMPARE(rig.device->mode(), sim::DeviceModel::Mode::End);
    }

    void workerThatCannotStart() {
        Rig rig(TwoSections());
        QVERIFY(rig.Press(rig.ConnectButton()));
        rig.dlg->SetWorkerStarter([](std::function<void()>) -> std::thread {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                    "no thread");
        });
        // Asked while the box is up: answered, not deadlocked.
        bool runningAtBox = true;
        rig.boxes.logSource = [&] {
            runningAtBox = rig.dlg->IsWorkerRunning();
            return rig.Log();
        };
        QVERIFY(rig.Press(rig.UpdateButton()));
        QVERIFY(rig.WaitForWorker(1));
        QVERIFY(!runningAtBox);
        const QString text = rig.LogLines().last();
        QVERIFY2(text.startsWith("Can't start the download: no thread"), qPrintable(text));
        QCOMPARE(rig.boxes.Texts(), QStringList{text});
        QVERIFY(!rig.dlg->IsUpdating());
        QVERIFY(rig.ConnectButton()->isEnabled());
        QVERIFY(rig.UpdateButton()->isEnabled());
        QCOMPARE(rig.device->frames().size(), size_t(1)); // the handshake's only
    }

    void noDevice() {
        Rig rig(TwoSections());
        rig.device->Unplug();
        QVERIFY(rig.Press(rig.ConnectButton()));
        QCOMPARE(rig.boxes.Texts(), QStringList{"Can't find device, Please connect device!"});
        QCOMPARE(rig.boxes.logAtBox[0], QString()); // the line follows the box
        QCOMPARE(rig.LogLines(),
                 (QStringList{"Can't find device",
                              "Looked for USB device 1234:5678; none is attached."}));
        QVERIFY(rig.ConnectButton()->isEnabled());
        QVERIFY(!rig.UpdateButton()->isEnabled());
    }

    void deviceThatCannotBeOpened() {
        Rig rig(TwoSections());
        rig.device->SetOpenError("Permission denied");
        QVERIFY(rig.Press(rig.ConnectButton()));
        QCOMPARE(rig.boxes.Texts(), QStringList{"Can't find device, Please connect device!"});
        QCOMPARE(rig.LogLines(), (QStringList{"Can't find device",
                                              "Looked for USB device 1234:5678; 1 attached, none "
                                              "could be opened.",
                                              "Can't open sim0: Permission denied (see the udev "
                                              "rule: updater-bundle udev-rule)"}));
    }

    void deviceGoneBeforeUpdate() {
        Rig rig(TwoSections());
        QVERIFY(rig.Press(rig.ConnectButton()));
        rig.device->Unplug();
        QVERIFY(rig.Press(rig.UpdateButton()));
        QVERIFY(rig.WaitForWorker(1));
        QCOMPARE(rig.boxes.Texts(), QStringList{"Can't find device, Please connect device!"});
        QCOMPARE(rig.LogLines().mid(kConnectLines),
                 (QStringList{"Can't find device",
                              "Looked for USB device 1234:5678; none is attached."}));
        QVERIFY(rig.ConnectButton()->isEnabled());
        QVERIFY(rig.UpdateButton()->isEnabled()); // the error box enables both
        QVERIFY(!rig.dlg->IsUpdating());
    }

    // The window in German on the core's current lines: its own words and
    // the operator's lines translated, the protocol's coded lines as written.
    void inGerman() {
        QTranslator german;
        QVERIFY(german.load(QLocale(QLocale::German, QLocale::Germany), "updater", "_",
                            UPDATER_TRANSLATIONS));
        QCoreApplication::installTranslator(&german);
        struct Uninstall {
            QTranslator &t;
            ~Uninstall() { QCoreApplication::removeTranslator(&t); }
        } uninstall{german};
        Rig rig(TwoSections());
        QPushButton *connectButton = FindButton(*rig.dlg, "Verbinden");
        QPushButton *updateButton = FindButton(*rig.dlg, "Aktualisieren");
        QVERIFY(connectButton && updateButton);
        QCOMPARE(rig.dlg->windowTitle(), QString("Widget Updater V1.2"));
        rig.device->AddFault(sim::MakeFault(sim::FaultKind::Refuse, 0xC2, 0x8010));

        QVERIFY(rig.Press(connectButton));
        QVERIFY(rig.Press(updateButton));
        QVERIFY(rig.WaitForWorker(1));
        const QStringList connectLines{"", "Aktuelle Version: v01.02.0A",
                                       "Dieses Update installiert v01.03.01"};
        const QString final = "Device Download Data Error(1087)";
        const QStringList block{"Failed data block: index 1, device address 0x00008010", final};
        QCOMPARE(rig.LogLines(), connectLines + Times("Can't write data(1049)", 3) + block);
        QCOMPARE(rig.boxes.boxes[0].title, QString("Fehler"));
        QCOMPARE(rig.boxes.boxes[0].text, final);

        rig.device->Unplug();
        QVERIFY(rig.Press(connectButton));
        QCOMPARE(rig.boxes.Texts().value(1),
                 QString("Kein Gerät gefunden. Bitte schließen Sie das Gerät an!"));
        QCOMPARE(rig.LogLines().mid(rig.LogLines().size() - 2),
                 (QStringList{"Kein Gerät gefunden",
                              "Gesucht wurde das USB-Gerät 1234:5678; keines ist angeschlossen."}));
    }

    // Save Log As… (Ctrl+S, or the log pane's menu): the program's version,
    // the pair's and the time, then the pane's lines exactly.
    void saveLog() {
        Rig rig(TwoSections());
        QVERIFY(rig.Press(rig.ConnectButton()));
        QTemporaryDir dir;
        QString path = dir.filePath("log.txt");
        rig.dlg->SetLogFileChooser([&path] { return path; });
        QVERIFY(QTest::qWaitForWindowActive(rig.dlg.get()));
        QTest::keyClick(rig.dlg.get(), Qt::Key_S, Qt::ControlModifier);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
        QCOMPARE(lines.value(0), QString("Updater " UPDATER_VERSION));
        QCOMPARE(lines.value(1),
                 "Update: Widget V1.2, installs v01.03.01, from " +
                     QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../Resources"));
        const QRegularExpression time(
            R"(^Saved: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)$)");
        QVERIFY2(time.match(lines.value(2)).hasMatch(), qPrintable(lines.value(2)));
        QCOMPARE(lines.value(3), QString());
        QCOMPARE(lines.mid(4), rig.Log().split('\n'));
        QCOMPARE(rig.LogLines(), (QStringList{"", kCurrent, kInstalls}));

        // The pane's own menu, and the same action at its end.
        std::unique_ptr<QMenu> menu(rig.dlg->CreateLogMenu(QPoint()));
        const QList<QAction *> actions = menu->actions();
        QVERIFY(std::any_of(actions.begin(), actions.end(),
                            [](QAction *a) { return a->text().startsWith("&Copy"); }));
        QCOMPARE(actions.last()->text(), QString("Save Log As…"));
        path = dir.filePath("again.txt");
        actions.last()->trigger();
        QVERIFY(QFile::exists(path));
        QVERIFY(rig.boxes.boxes.isEmpty());
    }

    // A log that cannot be written is told, with the file and the reason.
    void saveLogFailure_data() {
        QTest::addColumn<QString>("path"); // %dir: a folder of the test's own
        QTest::newRow("folder that does not exist") << "%dir/no-such-folder/log.txt";
        QTest::newRow("a folder") << "%dir";
        QTest::newRow("where no file can be made") << "/proc/updater-log.txt";
    }
    void saveLogFailure() {
        QFETCH(QString, path);
        QTemporaryDir dir;
        path.replace("%dir", dir.path());
        Rig rig(TwoSections());
        rig.dlg->SetLogFileChooser([&path] { return path; });
        QVERIFY(!rig.dlg->SaveLogAs());
        QCOMPARE(rig.boxes.boxes.size(), 1);
        const BoxAnswerer::Box &box = rig.boxes.boxes[0];
        QCOMPARE(box.title, QString("Error"));
        QCOMPARE(box.icon, QMessageBox::Critical);
        const QString prefix = "Can't save the log to " + path + ": ";
        QVERIFY2(box.text.startsWith(prefix) && box.text.size() > prefix.size(),
                 qPrintable(box.text));
        QVERIFY(!QFileInfo(path).isFile());
    }

    void closeRefusedWhileUpdating() {
        Rig rig(TwoSections(), {}, std::chrono::seconds(3));
        QVERIFY(rig.Press(rig.ConnectButton()));
        QVERIFY(rig.Press(rig.UpdateButton()));
        // The end command is in: the worker waits its 3 seconds, still updating.
        QTRY_COMPARE(int(rig.device->frames().size()),
                     int(DownloadFrames(rig.config, rig.image).size()));
        QVERIFY(rig.dlg->IsUpdating());
        QVERIFY(!rig.dlg->close());
        QTest::keyClick(rig.dlg.get(), Qt::Key_Escape);
        QVERIFY(rig.dlg->isVisible());
        QVERIFY(rig.WaitForWorker(1));
        const QString lastTime = rig.TimeLabel()->text();
        QVERIFY(lastTime != "00:00"); // the 3-second wait alone moves it on

        // A second download keeps the bar and the label until its first reports.
        QList<int> shown;
        connect(rig.Bar(), &QProgressBar::valueChanged, [&](int v) { shown << v; });
        QVERIFY(rig.Press(rig.ConnectButton()));
        QVERIFY(rig.Press(rig.UpdateButton()));
        QCOMPARE(rig.Bar()->value(), 1000);
        QCOMPARE(rig.TimeLabel()->text(), lastTime);
        QVERIFY(rig.WaitForWorker(2));
        QCOMPARE(shown.value(0), 200);
        QCOMPARE(rig.Bar()->value(), 1000);

        QVERIFY(rig.dlg->close());
        QVERIFY(!rig.dlg->isVisible());
    }
    // SIGTERM or SIGINT (End) closes the window without a box: at once when
    // idle, with a box of its own; a download is stopped after its exchange
    // and the device needs a new update; in the wait after the end command
    // the update completes first.
    void endOnSignal_data() {
        QTest::addColumn<QString>("when");
        QTest::addColumn<QString>("lastLine"); // empty: End added none
        QTest::newRow("idle") << "idle" << QString();
        QTest::newRow("connected") << "connected" << QString();
        QTest::newRow("a box open") << "box"
                                    << "Looked for USB device 1234:5678; none is attached.";
        QTest::newRow("downloading") << "downloading"
                                     << "Download stopped; the device needs a new update";
        QTest::newRow("after the end command") << "settling"
                                               << "Update complete, new version is FW v01.02.0A";
    }
    void endOnSignal() {
        QFETCH(QString, when);
        QFETCH(QString, lastLine);
        // 1024 blocks, each answered 2 ms late: a download outlasts the steps below.
        Rig rig(SampleConfig({Section(0, 0x4000, 0x8000, 3)}, 0x4000),
                std::chrono::milliseconds(when == "downloading" ? 2 : 0),
                std::chrono::milliseconds(when == "settling" ? 3000 : 50));
        bool boxGone = false;
        rig.boxes.onBox = [&](const BoxAnswerer::Box &) {
            rig.dlg->End();
            boxGone = QApplication::activeModalWidget() == nullptr;
        };
        if (when == "box")
            rig.device->Unplug();
        if (when != "idle")
            QVERIFY(rig.Press(rig.ConnectButton()));
        if (when == "downloading" || when == "settling") {
            QVERIFY(rig.Press(rig.UpdateButton()));
            const int frames =
                when == "downloading" ? 4 : int(DownloadFrames(rig.config, rig.image).size());
            QTRY_VERIFY(int(rig.device->frames().size()) >= frames);
            QVERIFY(rig.dlg->IsUpdating());
        }
        const QStringList before = rig.LogLines();
        if (when != "box")
            rig.dlg->End();
        QTRY_VERIFY(!rig.dlg->isVisible());
        QTRY_VERIFY(!rig.dlg->IsWorkerRunning());
        QCOMPARE(rig.boxes.boxes.size(), when == "box" ? 1 : 0);
        QCOMPARE(boxGone, when == "box");
        const QStringList after = rig.LogLines();
        QCOMPARE(after.value(after.size() - 1),
                 lastLine.isEmpty() ? before.value(before.size() - 1) : lastLine);
        const bool written = when == "settling";
        QCOMPARE(FlashDiffers(*rig.device, rig.config, rig.image).isEmpty(), written);
        QCOMPARE(rig.device->mode() == sim::DeviceModel::Mode::End, written);
    }
};

QTEST_MAIN(TestUpdater)
#include "tst_updater.moc"
