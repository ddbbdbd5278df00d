// SPDX-License-Identifier: MIT
// The run history: a row for every device run of every face, begun when the
// run starts and completed when it ends; a history that cannot be kept is
// said and never stops a device.
#include "CliDriver.h"
#include "DialogDriver.h"
#include "Fixtures.h"
#include "SimDevices.h"
#include "app/UpdaterDlg.h"
#include "history/Store.h"
#include "protocol/Frames.h"
#include "sim/SimHidBackend.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

using Bytes = std::vector<unsigned char>;

namespace {

// Two sections, 7 data blocks.
UpdaterConfig Config() {
    return SampleConfig({Section(0, 48, 0x8000, 2), Section(48, 64, 0x9000, 1)}, 112);
}

std::string Sha256Of(const QString &path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

std::vector<history::Row> Rows(const QString &path, const history::Filter &filter = {}) {
    std::string problem;
    auto store = history::Store::Open(path.toStdString(), problem, false);
    std::vector<history::Row> rows;
    if (!store || !store->Query(filter, rows, problem))
        qWarning("%s", problem.c_str());
    return rows;
}

void Sql(const QString &path, const char *sql) {
    sqlite3 *db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    QCOMPARE(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

struct Rig {
    Rig() : config(Config()), image(SampleImage(config)) {
        SetImageVersion(config, image, {1, 3, 1});
        WriteBundle(config, image);
        cli.env.historyFile = dir.filePath("history.sqlite");
    }
    ~Rig() { ClearBundle(); }

    std::shared_ptr<sim::SimDevice> Plug(const std::string &serial, const std::string &port) {
        devices.push_back(PlugFor(
            backend, config,
            PlugOptions().Serial(serial).Port(port).Version({1, 2, 0xA}).VersionFromImage()));
        return devices.back();
    }

    QTemporaryDir dir;
    UpdaterConfig config;
    CBinBuffer image;
    sim::SimHidBackend backend;
    std::vector<std::shared_ptr<sim::SimDevice>> devices;
    CliDriver cli{backend};
};

} // namespace

class TestHistory : public QObject {
    Q_OBJECT

private slots:
    // updater-cli: one row per device, every field the run knew.
    void commandLineRows() {
        Rig rig;
        rig.Plug("A", "1-1");
        auto b = rig.Plug("B", "1-2");
        b->AddFault(sim::MakeFault(sim::FaultKind::Refuse, int(frames::Command::Data)));
        const QString logs = rig.dir.filePath("logs");
        rig.cli.env.station = "line7";
        QCOMPARE(rig.cli.Run({"update", "--all", "--log-dir", logs}), 1);

        const auto rows = Rows(rig.cli.env.historyFile);
        QCOMPARE(rows.size(), size_t(2));
        QVERIFY(rows[0].begun >= rows[1].begun);
        history::Row a = rows[0].serial == "A" ? rows[0] : rows[1];
        history::Row bRow = rows[0].serial == "A" ? rows[1] : rows[0];
        QCOMPARE(a.result, std::string("completed"));
        QCOMPARE(a.command, std::string("update"));
        QCOMPARE(a.program, std::string("updater-cli"));
        QCOMPARE(a.programVersion, std::string(UPDATER_VERSION));
        QCOMPARE(a.station, std::string("line7"));
        QCOMPARE(a.port, std::string("1-1"));
        QCOMPARE(a.node, rig.devices[0]->info().path);
        QCOMPARE(a.vid, rig.config.m_iVid);
        QCOMPARE(a.pid, rig.config.m_iPid);
        QCOMPARE(a.versionBefore, std::string("01.02.0A"));
        QCOMPARE(QString::fromStdString(a.versionAfter), QString("01.03.01"));
        QCOMPARE(a.imageVersion, std::string("01.03.01"));
        QCOMPARE(a.blocks, 7LL);
        QCOMPARE(a.code, 0);
        QVERIFY(!a.ended.empty() && a.ended >= a.begun);
        QCOMPARE(a.xmlSha256, Sha256Of(ResourceDir() + "/Updater.xml"));
        QCOMPARE(a.binSha256, Sha256Of(ResourceDir() + "/Updater.bin"));
        QVERIFY(QFile::exists(QString::fromStdString(a.recordFile)));
        QVERIFY(QString::fromStdString(a.recordFile).startsWith(logs));
        QVERIFY(a.pending); // no line's database has it yet

        QCOMPARE(bRow.result, std::string("failed"));
        QVERIFY(bRow.code != 0);
        QVERIFY(QString::fromStdString(bRow.message).endsWith(QString("(%1)").arg(bRow.code)));
        QCOMPARE(bRow.versionAfter, std::string());
        QCOMPARE(bRow.blocks, 0LL);

        // Queries by serial and result find them.
        history::Filter bySerial;
        bySerial.serial = "B";
        QCOMPARE(Rows(rig.cli.env.historyFile, bySerial).size(), size_t(1));
        history::Filter byResult;
        byResult.result = "completed";
        QCOMPARE(Rows(rig.cli.env.historyFile, byResult)[0].serial, std::string("A"));
    }

    // A run that never ended (a crash, a power loss) stays so: the next run
    // on the machine adds its own row and leaves it.
    void begunNeverEndedStays() {
        Rig rig;
        {
            std::string problem;
            auto store = history::Store::Open(rig.cli.env.historyFile.toStdString(), problem);
            QVERIFY(store);
            RunBegin run;
            run.device.serial = "A";
            QVERIFY(store->Begin(run) > 0);
        }
        rig.Plug("A", "1-1");
        QCOMPARE(rig.cli.Run({"update"}), 0);
        const auto rows = Rows(rig.cli.env.historyFile);
        QCOMPARE(rows.size(), size_t(2));
        QCOMPARE(rows[0].result, std::string("completed"));
        QCOMPARE(rows[1].result, std::string());
        QCOMPARE(rows[1].ended, std::string());
        history::Filter begun;
        begun.result = "begun";
        QCOMPARE(Rows(rig.cli.env.historyFile, begun).size(), size_t(1));
    }

    // A history that cannot be kept is said, naming the file and what is
    // wrong; the device is updated and its record written all the same.
    void unusableHistory_data() {
        QTest::addColumn<QByteArray>("sql"); // empty: the file is not a database
        QTest::addColumn<QString>("said");
        QTest::newRow("damaged") << QByteArray() << "file is not a database";
        QTest::newRow("newer") << QByteArray("PRAGMA user_version=2")
                               << "made by a newer updater (history version 2; this one reads "
                                  "version 1 only)";
    }
    void unusableHistory() {
        QFETCH(QByteArray, sql);
        QFETCH(QString, said);
        Rig rig;
        const QString path = rig.cli.env.historyFile;
        if (sql.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(4096, 'x'));
        } else {
            std::string problem;
            QVERIFY(history::Store::Open(path.toStdString(), problem));
            Sql(path, sql.constData());
        }
        const QByteArray before = [&path] {
            QFile f(path);
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }();
        auto device = rig.Plug("A", "1-1");
        const QString logs = rig.dir.filePath("logs");
        QCOMPARE(rig.cli.Run({"update", "--log-dir", logs}), 0);
        QVERIFY(FlashDiffers(*device, rig.config, rig.image).isEmpty());
        QCOMPARE(QDir(logs).entryList(QDir::Files).size(), 1);
        QCOMPARE(rig.cli.Err().filter("history").join('\n'),
                 "Can't keep the run history in " + path + ": " + said);
        if (sql.isEmpty()) {
            QFile f(path);
            f.open(QIODevice::ReadOnly);
            QCOMPARE(f.readAll(), before); // never "repaired" over what was there
        }
    }

    // The window: its handshake and its download are one run, begun at
    // Connect and completed by the download's outcome.
    void windowRow() {
        const UpdaterConfig config = Config();
        CBinBuffer image = SampleImage(config);
        SetImageVersion(config, image, {1, 3, 1});
        WriteBundle(config, image);
        sim::SimHidBackend backend;
        auto device = PlugFor(backend, config,
                              PlugOptions().Serial("W").Version({1, 2, 0xA}).VersionFromImage());
        QTemporaryDir dir;
        const QString path = dir.filePath("history.sqlite");
        std::string problem;
        auto store = history::Store::Open(path.toStdString(), problem);
        QVERIFY(store);
        {
            DialogDriver d;
            d.Open(backend);
            d.dlg->SetSettleTime(std::chrono::milliseconds(0));
            d.dlg->SetHistory(store.get());
            QVERIFY(d.Press(d.ConnectButton()));
            auto rows = Rows(path);
            QCOMPARE(rows.size(), size_t(1));
            QCOMPARE(rows[0].ended, std::string()); // under way until the download ends
            QVERIFY(d.Press(d.UpdateButton()));
            QVERIFY(d.WaitForWorker(1));
            d.Close();
        }
        const auto rows = Rows(path);
        QCOMPARE(rows.size(), size_t(1));
        QCOMPARE(rows[0].program, std::string("Updater"));
        QCOMPARE(rows[0].command, std::string("window"));
        QCOMPARE(rows[0].result, std::string("completed"));
        QCOMPARE(rows[0].versionBefore, std::string("01.02.0A"));
        QCOMPARE(QString::fromStdString(rows[0].versionAfter), QString("01.03.01"));
        QCOMPARE(rows[0].blocks, 7LL);
        QCOMPARE(rows[0].vid, config.m_iVid);
        ClearBundle();
    }
};

QTEST_MAIN(TestHistory)
#include "tst_history.moc"
