// SPDX-License-Identifier: MIT
// The station window on updater-cli's station, against simulated units
// plugged into the ports of a fixture: each tile read as assistive
// technology reads it, the counts, the operator's cycle and the close
// question. Runs on several threads: under ThreadSanitizer too.
#include "BoxAnswerer.h"
#include "StationRig.h"
#include "app/StationWindow.h"
#include "protocol/Frames.h"
#include "sim/SimHidBackend.h"
#include "station/Settings.h"

#include <QAccessible>
#include <QBuffer>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

using Bytes = std::vector<unsigned char>;
using State = StationTile::State;
Q_DECLARE_METATYPE(StationTile::State)

namespace {

// The station window on units of 100 data blocks.
struct Rig : StationRig {
    Rig() : StationRig(TwoSections(1552)) {
        face = &window;
        window.show();
    }

    std::shared_ptr<sim::SimDevice> Plug(const QString &serial, const QString &port,
                                         const Bytes &version = {1, 2, 0x0A}) {
        return StationRig::Plug(
            Unit(serial.toStdString()).Port(port.toStdString()).Version(version));
    }

    StationWindow window;
    BoxAnswerer boxes;
};

QString Name(QWidget *widget) {
    return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name);
}

QString Description(QWidget *widget) {
    return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Description);
}

double Luminance(const QColor &c) {
    auto channel = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double Contrast(const QColor &a, const QColor &b) {
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

class StationTest : public QObject {
    Q_OBJECT

private slots:
    // Eight units, one after another, each into a port of its own in no
    // order: each tile, read through accessibility, at each step of the
    // operator's cycle, and the counts in the header.
    void operatorCycle() {
        Rig rig;
        struct Unit {
            QString serial, port;
            State ending;
            QString text; // the tile's description holds it once the run ended
        };
        const QList<Unit> units{
            {"A", "1-1.3", State::Done, "01.02.0A → 01.03.01"},
            {"B", "1-1.1", State::Failed, "Device Download Data Error(1087)"},
            {"C", "1-1.10", State::Failed, "unplugged during the download: update it again"},
            {"D", "1-1.2", State::Skipped, "already current"},
            {"E", "1-1.4", State::Done, "serial E"},
            {"F", "1-1.5", State::Done, "serial F"},
            {"G", "1-1.6", State::Done, "serial G"},
            {"H", "1-1.7", State::Done, "serial H"},
        };
        int done = 0, failed = 0, skipped = 0;
        auto counts = [&] {
            return QString("done %1 · failed %2 · skipped %3 · running 0")
                .arg(done)
                .arg(failed)
                .arg(skipped);
        };
        const int status = rig.RunStation([&] {
            QCOMPARE(rig.window.UpdateText(),
                     "Widget: installs version 01.03.01\nUpdate from " + ResourceDir());
            for (const Unit &unit : units) {
                const QString title = "Port " + unit.port;
                auto device =
                    rig.Plug(unit.serial, unit.port,
                             unit.ending == State::Skipped ? Bytes{1, 3, 1} : Bytes{1, 2, 0x0A});
                if (unit.serial == "B")
                    device->AddFault(sim::MakeFault(sim::FaultKind::Refuse, 0xC2, 0x9100));
                if (unit.serial == "C")
                    device->SetLatency(std::chrono::milliseconds(5));
                QTRY_VERIFY(rig.window.Tile(title));
                StationTile *tile = rig.window.Tile(title);
                if (unit.serial == "C") {
                    QTRY_COMPARE(Name(tile), title + ": downloading");
                    QTRY_VERIFY(Description(tile).contains(QRegularExpression(" [1-9]\\d? %")));
                    device->Unplug();
                }
                QTRY_COMPARE_WITH_TIMEOUT(tile->state(), unit.ending, 20000);
                if (unit.ending == State::Done)
                    ++done;
                else if (unit.ending == State::Failed)
                    ++failed;
                else
                    ++skipped;
                QCOMPARE(Name(tile), title + ": " + StationTile::WordOf(unit.ending));
                QVERIFY2(Description(tile).contains(unit.text), qPrintable(Description(tile)));
                QCOMPARE(tile->palette().color(QPalette::Window),
                         StationTile::ColoursOf(unit.ending).first);
                QTRY_COMPARE(rig.window.CountsText(), counts());
                if (unit.serial == "C") {
                    // Pulled out already: it stays failed until it is back.
                    QTest::qWait(100);
                    QCOMPARE(tile->state(), State::Failed);
                    QTest::keyClick(tile, Qt::Key_Return);
                    auto *log = rig.window.findChild<QPlainTextEdit *>("runLog");
                    QVERIFY(log);
                    QCOMPARE(log->toPlainText(), tile->LogLines().join('\n'));
                    // The window's lines, in the order the run gave them.
                    QVERIFY(log->toPlainText().contains(
                        QRegularExpression("Current version : v01.02.0A\n(.*\n)*"
                                           "Device Download Data Error\\(1087\\)$")));
                    log->window()->close();
                    device->Replug();
                    device->SetLatency(std::chrono::microseconds(0));
                    QTRY_COMPARE_WITH_TIMEOUT(tile->state(), State::Done, 20000);
                    QVERIFY(FlashDiffers(*device, rig.config, rig.image).isEmpty());
                    ++done;
                    QTRY_COMPARE(rig.window.CountsText(), counts());
                }
                device->Unplug();
                QTRY_COMPARE(Name(tile), title + ": waiting for a unit");
                QVERIFY2(Description(tile).startsWith("last: "), qPrintable(Description(tile)));
                QVERIFY(Description(tile).endsWith("(" + unit.serial + ")"));
            }
            // By port, 1-1.2 before 1-1.10, whatever the order the units came in.
            QStringList titles;
            for (StationTile *tile : rig.window.Tiles())
                titles << tile->Title();
            QCOMPARE(titles,
                     (QStringList{"Port 1-1.1", "Port 1-1.2", "Port 1-1.3", "Port 1-1.4",
                                  "Port 1-1.5", "Port 1-1.6", "Port 1-1.7", "Port 1-1.10"}));
        });
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(status, 1); // a unit failed
        QCOMPARE(rig.boxes.boxes.size(), 0);
    }

    // Closing while a unit is written asks first, naming it; a yes stops the
    // station as a second Ctrl-C does, a no leaves it running. With nothing
    // written it closes without a question.
    void closeQuestion_data() {
        QTest::addColumn<bool>("writing");
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("boxes");
        QTest::addColumn<State>("ending");
        QTest::addColumn<int>("status");
        QTest::newRow("writing, stop them")
            << true << int(QMessageBox::Yes) << 1 << State::Stopped << 130;
        QTest::newRow("writing, go on") << true << int(QMessageBox::No) << 1 << State::Done << 0;
        QTest::newRow("nothing written: no question")
            << false << int(QMessageBox::Yes) << 0 << State::Done << 0;
    }
    void closeQuestion() {
        QFETCH(bool, writing);
        QFETCH(int, answer);
        QFETCH(int, boxes);
        QFETCH(State, ending);
        QFETCH(int, status);
        Rig rig;
        rig.boxes.answer = QMessageBox::StandardButton(answer);
        const int result = rig.RunStation([&] {
            auto device = rig.Plug("A", "2-1");
            if (writing)
                device->SetLatency(std::chrono::milliseconds(20)); // 2 s to answer in
            QTRY_VERIFY(rig.window.Tile("Port 2-1"));
            StationTile *tile = rig.window.Tile("Port 2-1");
            if (writing) {
                QTRY_COMPARE(tile->state(), State::Download);
                rig.window.close();
                QCOMPARE(rig.boxes.boxes.size(), 1);
                QCOMPARE(rig.boxes.boxes[0].text,
                         QString("Stopping now leaves these units needing a new update:\n"
                                 "Port 2-1 (serial A)\n\nStop them and close?"));
            }
            QTRY_COMPARE_WITH_TIMEOUT(Name(tile), "Port 2-1: " + StationTile::WordOf(ending),
                                      20000);
            if (ending == State::Done)
                rig.window.close(); // nothing written: stops at once
        });
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(result, status);
        QCOMPARE(rig.boxes.boxes.size(), boxes);
    }

    // A line database's connection string that libpq refuses stops the
    // station window before it begins, as it stops updater-cli: a usage
    // error in the box, which never repeats the string (it may hold a
    // password).
    void refusedLineDatabase() {
        Rig rig;
        rig.cli.env.settings.lineDb = "host=db password='MARKER";
        QCOMPARE(rig.RunStation([] {}), 2);
        QCOMPARE(rig.boxes.boxes.size(), 1);
        const QString text = rig.boxes.Texts().first();
        QVERIFY2(text.contains("UPDATER_LINE_DB is no connection string"), qPrintable(text));
        QVERIFY(!text.contains("MARKER"));
        QVERIFY(!rig.cli.err.data().contains("MARKER"));
    }

    // A tile for each state, as the station's events leave it, and the
    // window's picture for the README when STATION_SCREENSHOT names a file.
    void everyState() {
        StationWindow window;
        station::Settings settings;
        settings.bundle = "/srv/updates/line1/Updater.app";
        station::Pair pair;
        pair.files.config.m_strDeviceName = "Widget";
        pair.installs = {true, "01.03.01"};
        window.Begin(settings, pair);
        window.show();
        // The station's runs as it keeps them, each event told of one.
        std::vector<station::Run> runs(9);
        station::Tally tally;
        for (int n = 1; n <= 8; ++n) {
            station::Run &run = runs[size_t(n)];
            run.number = n;
            run.device = {QString("/dev/hidraw%1").arg(n), QString("SN-%1").arg(100 + n),
                          QString("1-1.%1").arg(n)};
            window.Started(run);
            window.Log(run, Message::Marked("Current version : v%1", {"01.02.0A"}));
        }
        auto stage = [&](int n, station::Stage stage) {
            runs[size_t(n)].stage = stage;
            window.Staged(runs[size_t(n)]);
        };
        auto end = [&](int n, RunOutcome::Result ending, const char *message,
                       std::string version = {}) {
            station::RunResult &r = runs[size_t(n)].result;
            r.outcome.result = ending;
            r.outcome.message = Message(message);
            r.outcome.version = std::move(version);
            r.outcome.handshaken = true;
            r.outcome.versionBefore =
                ending == RunOutcome::Result::Skipped ? "01.03.01" : "01.02.0A";
            runs[size_t(n)].ended = true;
            tally.counts.Add(ending);
            window.Ended(runs[size_t(n)], tally);
        };
        stage(2, station::Stage::Download);
        runs[2].figures.blocks = 42;
        runs[2].figures.totalBlocks = 100;
        window.Progress(runs[2]);
        stage(3, station::Stage::Finishing);
        end(4, RunOutcome::Result::Completed, "Update complete, new version is FW v01.03.01",
            "01.03.01");
        end(5, RunOutcome::Result::Failed, "Device Download Data Error(1087)");
        stage(6, station::Stage::Download);
        window.Gone("/dev/hidraw6");
        end(6, RunOutcome::Result::Failed, "Write data fail(1025)");
        end(7, RunOutcome::Result::Skipped, "Already up to date");
        end(8, RunOutcome::Result::Completed, "Update complete, new version is FW v01.03.01",
            "01.03.01");
        window.Gone("/dev/hidraw8");
        const QStringList expected{
            "Port 1-1.1: entering upgrade mode",
            "Port 1-1.2: downloading",
            "Port 1-1.3: finishing",
            "Port 1-1.4: done",
            "Port 1-1.5: failed",
            "Port 1-1.6: failed",
            "Port 1-1.7: skipped",
            "Port 1-1.8: waiting for a unit",
        };
        QStringList names;
        for (StationTile *tile : window.Tiles())
            names << Name(tile);
        QCOMPARE(names, expected);
        const QList<StationTile *> tiles = window.Tiles();
        QVERIFY(Description(tiles[1]).contains("; 42 %;"));
        QVERIFY(Description(tiles[3]).contains("01.02.0A → 01.03.01"));
        QVERIFY(Description(tiles[4]).endsWith("Device Download Data Error(1087)"));
        QVERIFY(Description(tiles[5]).endsWith("unplugged during the download: update it again"));
        QVERIFY(Description(tiles[6]).contains("already current"));
        QCOMPARE(Description(tiles[7]), QString("last: done 01.03.01 (SN-108)"));
        QCOMPARE(window.CountsText(), QString("done 2 · failed 2 · skipped 1 · running 3"));
        const QString screenshot = qEnvironmentVariable("STATION_SCREENSHOT");
        if (!screenshot.isEmpty()) {
            window.resize(1280, 340);
            QVERIFY(window.grab().save(screenshot));
        }
        // Thirty-two tiles on a 1280 x 800 screen, its title bar aside: no scrolling.
        runs.resize(33);
        for (int n = 9; n <= 32; ++n) {
            runs[size_t(n)].number = n;
            runs[size_t(n)].device = {QString("/dev/hidraw%1").arg(n), {}, QString("2-%1").arg(n)};
            window.Started(runs[size_t(n)]);
        }
        window.resize(1280, 770);
        auto *scroll = window.findChild<QScrollArea *>();
        QVERIFY(scroll);
        QTRY_VERIFY(scroll->widget()->height() > 0);
        QCOMPARE(scroll->verticalScrollBar()->maximum(), 0);
        QCOMPARE(scroll->horizontalScrollBar()->maximum(), 0);
    }

    // Every state's word and colours, with text that keeps 4.5:1 on its
    // background; what the colour means is never the only sign.
    void stateColours() {
        const QList<State> states{State::Waiting,   State::Handshake, State::Download,
                                  State::Finishing, State::Done,      State::Failed,
                                  State::Skipped,   State::Stopped};
        QSet<QString> words;
        for (State state : states) {
            const auto colours = StationTile::ColoursOf(state);
            QVERIFY2(Contrast(colours.first, colours.second) >= 4.5,
                     qPrintable(StationTile::WordOf(state)));
            words.insert(StationTile::WordOf(state));
        }
        QCOMPARE(words.size(), states.size());
        // Done and failed apart in lightness too, for an operator who sees no hue.
        QVERIFY(Luminance(StationTile::ColoursOf(State::Failed).first) >
                1.4 * Luminance(StationTile::ColoursOf(State::Done).first));
    }
};

QTEST_MAIN(StationTest)
#include "tst_station.moc"
