// SPDX-License-Identifier: MIT
// A station's rows gathered into the line's PostgreSQL: a real server that
// this test starts in a scratch folder (a Unix socket only), stopped and
// started under a running station. Forwarding runs on a thread of its own:
// run under ThreadSanitizer too.
#include "NotifySocket.h"
#include "PgServer.h"
#include "StationRig.h"
#include "app/StationWindow.h"
#include "history/LineDatabase.h"
#include "history/Store.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <csignal>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

QString Q(const std::string &text) {
    return QString::fromStdString(text);
}

// A server of the case's own whose every step must succeed; its log shown
// when the case fails.
struct Server : PgServer {
    Server() { QVERIFY2(Problem().isEmpty(), qPrintable(Problem())); }
    void Start() { QVERIFY(PgServer::Start()); }
    void Crash() { QVERIFY(PgServer::Crash()); }
    void SetPassword(const QString &password) { QVERIFY(PgServer::SetPassword(password)); }
    ~Server() {
        if (QTest::currentTestFailed())
            qWarning("the server's log:\n%s", LogTail().constData());
    }
};

// A server that takes connections and never says a word: the kernel's
// backlog completes them, nobody reads.
struct SilentServer {
    SilentServer() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        QVERIFY(fd >= 0);
        QVERIFY(bind(fd, reinterpret_cast<sockaddr *>(&address), length) == 0);
        QVERIFY(listen(fd, 64) == 0);
        QVERIFY(getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0);
        port = ntohs(address.sin_port);
    }
    ~SilentServer() { close(fd); }
    QString Connection() const {
        return QString("host=127.0.0.1 port=%1 dbname=line user=line").arg(port);
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int port = 0;
};

// A station on simulated units of 100 blocks whose history goes to server.
struct Station : StationRig {
    explicit Station(const Server &server) : StationRig(TwoSections(1552)) {
        ForwardTo(server.Connection());
    }
    // Stopped once results units have ended and a while after it first spoke
    // of the line's database, so that it had time to say more; its status.
    int RunUntilSaid(int results) {
        QElapsedTimer since;
        return RunStationUntil([&] {
            if (!since.isValid() && !cli.Err().filter("line's database").isEmpty())
                since.start();
            return Results() == results && since.isValid() && since.elapsed() > 2000;
        });
    }
};

// Every field of a row, in the order Columns() names them.
QString Fields(const history::Row &r) {
    QStringList f{QString::number(r.id),
                  Q(r.source),
                  Q(r.begun),
                  Q(r.ended),
                  Q(r.host),
                  Q(r.station),
                  Q(r.program),
                  Q(r.programVersion),
                  Q(r.command),
                  QString::number(r.vid),
                  QString::number(r.pid),
                  Q(r.serial),
                  Q(r.port),
                  Q(r.node),
                  Q(r.versionBefore),
                  Q(r.versionAfter),
                  Q(r.pairVersion),
                  Q(r.imageVersion),
                  Q(r.xmlSha256),
                  Q(r.binSha256),
                  Q(r.result),
                  Q(r.code),
                  Q(r.message),
                  QString::number(r.blocks),
                  Q(r.recordFile),
                  Q(r.captureFile)};
    return f.join('|');
}

// The line's columns, each by its name, as psql gives them.
const char kColumns[] =
    "local_id, source, to_char(begun AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), "
    "to_char(ended AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), host, station, "
    "program, program_version, command, vid, pid, serial, port, node, version_before, "
    "version_after, pair_version, image_version, xml_sha256, bin_sha256, result, code, message, "
    "blocks, record_file, capture_file";

// The line's table as an older updater made it, with its rows: the
// ending's name as result, a number as code.
const char kVersion1[] = R"(
CREATE TABLE runs(
  source TEXT NOT NULL, local_id BIGINT NOT NULL,
  begun TIMESTAMPTZ NOT NULL, ended TIMESTAMPTZ,
  host TEXT NOT NULL, station TEXT NOT NULL, program TEXT NOT NULL,
  program_version TEXT NOT NULL, command TEXT NOT NULL,
  vid INTEGER NOT NULL, pid INTEGER NOT NULL,
  serial TEXT NOT NULL, port TEXT NOT NULL, node TEXT NOT NULL,
  version_before TEXT, version_after TEXT,
  pair_version TEXT NOT NULL, image_version TEXT NOT NULL,
  xml_sha256 TEXT NOT NULL, bin_sha256 TEXT NOT NULL,
  result TEXT, code INTEGER, message TEXT, blocks BIGINT NOT NULL,
  record_file TEXT NOT NULL, capture_file TEXT NOT NULL,
  received TIMESTAMPTZ NOT NULL DEFAULT now(),
  PRIMARY KEY (source, local_id));
INSERT INTO runs(source, local_id, begun, ended, host, station, program, program_version,
  command, vid, pid, serial, port, node, pair_version, image_version, xml_sha256, bin_sha256,
  result, code, message, blocks, record_file, capture_file)
SELECT 'old', n, now(), CASE WHEN r IS NULL THEN NULL ELSE now() END, 'h', 's', 'updater-cli',
  '1.0', 'update', 1, 2, 'S' || n, '', '', '1', '1', 'x', 'b', r, c, r, 0, '', ''
FROM (VALUES (1, 'completed', 0), (2, 'failed', 1087), (3, 'no-device', 0),
             (4, 'cannot-start', 0), (5, NULL, NULL)) AS v(n, r, c);
SELECT count(*) FROM runs;
)";

} // namespace

class TestLine : public QObject {
    Q_OBJECT

private slots:
    // Rows arrive, as the machine keeps them, from updater-cli's station and
    // from the station window alike; history --db answers from the line.
    void rowsArrive_data() {
        QTest::addColumn<bool>("window");
        QTest::newRow("updater-cli") << false;
        QTest::newRow("station window") << true;
    }
    void rowsArrive() {
        QFETCH(bool, window);
        Server server;
        Station station(server);
        station.Plug("A", "1-1.1");
        station.Plug("B", "1-1.2");
        StationWindow tiles;
        QStringList files{"--log-dir", station.dir.filePath("logs"), "--capture",
                          station.dir.filePath("captures")};
        if (window) {
            station.face = &tiles;
            station.cli.env.settings.logDir = files[1];
            station.cli.env.settings.captureDir = files[3];
            files.clear();
        }
        QCOMPARE(station.RunStationUntil(
                     [&] { return station.Results() == 2 && station.Pending() == 0; }, files),
                 0);
        QCOMPARE(server.Sql("SELECT string_agg(serial || ':' || result || ':' || station || ':' "
                            "|| version_after, ',' ORDER BY serial) FROM runs"),
                 QString("A:completed:line1:01.03.01,B:completed:line1:01.03.01"));
        // Every field as the machine keeps it, read back both ways: by each
        // column's name, and as history --db reads them.
        std::string problem;
        auto store = history::Store::Open(station.HistoryFile().toStdString(), problem,
                                          history::Store::Mode::Read);
        QVERIFY2(store, problem.c_str());
        std::vector<history::Row> local, line;
        QVERIFY(store->Query({}, local, problem));
        QCOMPARE(history::QueryLine(station.cli.env.settings.lineDb.toStdString(), {}, {}, line,
                                    problem),
                 history::LineAnswer::Rows);
        QCOMPARE(local.size(), size_t(2));
        QCOMPARE(line.size(), size_t(2));
        for (size_t i = 0; i < local.size(); ++i) {
            QVERIFY(!local[i].ended.empty() && !local[i].xmlSha256.empty() &&
                    !local[i].recordFile.empty() && !local[i].captureFile.empty());
            QVERIFY(!local[i].serial.empty() && !local[i].port.empty() && !local[i].node.empty());
            QCOMPARE(Fields(line[i]), Fields(local[i]));
            QCOMPARE(server.Sql(QString("SELECT concat_ws('|', %1) FROM runs WHERE serial = '%2'")
                                    .arg(kColumns, Q(local[i].serial))),
                     Fields(local[i]));
        }
        station.cli.out.buffer().clear();
        station.cli.out.seek(0);
        QCOMPARE(station.cli.Run({"history", "--db", "--serial", "B", "--json"}), 0);
        const QStringList out = station.cli.Out();
        QCOMPARE(out.size(), 1);
        QVERIFY2(out[0].contains("\"serial\":\"B\"") && out[0].contains("\"result\":\"completed\""),
                 qPrintable(out[0]));
    }

    // The server crashes in the middle of a station's run of several devices
    // and comes back: every row arrives exactly once, and complete.
    void serverCrashesMidRun() {
        Server server;
        Station station(server);
        for (const char *serial : {"A", "B"})
            station.Plug(StationRig::Unit(serial).Latency(std::chrono::milliseconds(5)));
        int step = 0;
        const int status = station.RunStationUntil([&] {
            switch (step) {
            case 0: // the first rows in: the server goes, two more units come
                if (server.Sql("SELECT count(*) FROM runs").toInt() >= 1) {
                    server.Crash();
                    station.Plug(StationRig::Unit("C").Latency(std::chrono::milliseconds(5)));
                    station.Plug(StationRig::Unit("D").Latency(std::chrono::milliseconds(5)));
                    ++step;
                }
                return false;
            case 1:
                if (station.Results() == 4 &&
                    !station.cli.Err().filter("has not taken the latest runs").isEmpty()) {
                    server.Start();
                    ++step;
                }
                return false;
            default:
                return station.Pending() == 0 &&
                       !station.cli.Out().filter("takes runs again").isEmpty();
            }
        });
        QCOMPARE(status, 0);
        QCOMPARE(server.Sql("SELECT count(*), count(DISTINCT serial), count(ended) FROM runs"),
                 QString("4|4|4"));
        QCOMPARE(station.cli.Err().filter("has not taken the latest runs").size(), 1);
        QCOMPARE(station.cli.Out().filter("takes runs again").size(), 1);
    }

    // A station started while the line's database is down keeps its rows and
    // sends them once it is back, however late.
    void startedWhileDown() {
        Server server;
        server.Crash();
        Station station(server);
        station.Plug("A");
        QCOMPARE(station.RunStationUntil([&] { return station.Results() == 1; }), 0);
        QCOMPARE(station.Pending(), 1LL);
        server.Start();
        station.devices[0]->Unplug(); // the next start finds no device, only its backlog
        QCOMPARE(station.RunStationUntil([&] { return station.Pending() == 0; }), 0);
        QCOMPARE(server.Sql("SELECT serial || ':' || result FROM runs"), QString("A:completed"));
    }

    // Run as a service, the station's status shows its backlog while the
    // line's database is down, and drops it once the rows are in.
    void statusShowsTheBacklog() {
#ifndef UPDATER_LINUX
        QSKIP("built without systemd");
#endif
        Server server;
        server.Crash();
        NotifySocket systemd;
        Station station(server);
        station.Plug("A");
        station.Plug("B");
        const QString waiting =
            "STATUS=2 completed, 0 failed, 0 skipped; 0 running; 2 runs waiting for the line's "
            "database";
        QStringList said;
        bool restarted = false;
        QCOMPARE(station.RunStationUntil([&] {
            said += systemd.Said();
            if (!restarted && said.contains(waiting)) {
                server.Start();
                restarted = true;
            }
            return restarted && station.Pending() == 0 &&
                   !station.cli.Out().filter("takes runs again").isEmpty();
        }),
                 0);
        said += systemd.Said();
        QVERIFY2(restarted, qPrintable(said.join('|')));
        // The last word before stopping has no backlog left in it.
        const int stopping = int(said.indexOf("STOPPING=1"));
        QVERIFY2(stopping > 0, qPrintable(said.join('|')));
        QCOMPARE(said[stopping - 1], QString("STATUS=2 completed, 0 failed, 0 skipped; 0 running"));
        QCOMPARE(server.Sql("SELECT count(*) FROM runs"), QString("2"));
    }

    // With nothing waiting, a line that cannot be reached is still said.
    void statusShowsTheLineDown() {
#ifndef UPDATER_LINUX
        QSKIP("built without systemd");
#endif
        Server server;
        server.Crash();
        NotifySocket systemd;
        Station station(server);
        const QString down = "STATUS=0 completed, 0 failed, 0 skipped; 0 running; the line's "
                             "database not reached";
        QStringList said;
        QCOMPARE(station.RunStationUntil([&] {
            said += systemd.Said();
            return said.contains(down);
        }),
                 0);
        QVERIFY(said.filter("runs waiting").isEmpty());
    }

    // Two stations forwarding at once, to a database neither has made yet:
    // no collision, no row lost.
    void twoStationsAtOnce() {
        Server server;
        QTemporaryDir dir;
        std::vector<std::unique_ptr<history::Store>> stores;
        for (const char *name : {"one.sqlite", "two.sqlite"}) {
            std::string problem;
            stores.push_back(history::Store::Open(dir.filePath(name).toStdString(), problem));
            QVERIFY(stores.back());
            for (int i = 0; i < 300; ++i) {
                RunBegin run;
                run.facts.station = name;
                run.device.serial = "S" + std::to_string(i);
                RunOutcome outcome;
                outcome.result = RunOutcome::Result::Completed;
                stores.back()->End(stores.back()->Begin(run), outcome, 7);
            }
        }
        {
            std::vector<std::unique_ptr<history::Forwarder>> forwarders;
            for (const auto &store : stores)
                forwarders.push_back(std::make_unique<history::Forwarder>(
                    store->Path(), server.Connection().toStdString(),
                    [](const history::Forwarder::State &) {}, nullptr));
            QTRY_VERIFY_WITH_TIMEOUT(
                stores[0]->PendingCount() == 0 && stores[1]->PendingCount() == 0, 60000);
        }
        QCOMPARE(server.Sql("SELECT count(*), count(DISTINCT source), count(ended) FROM runs"),
                 QString("600|2|600"));
    }

    // A table an older updater made on the line is brought up to date by
    // the stations that meet it, once however many start together; its rows
    // then read as the stations' own.
    void olderLineTable() {
        Server server;
        const QString made = server.Sql(kVersion1);
        QVERIFY2(made.endsWith("INSERT 0 5\n5"), qPrintable(made));
        QTemporaryDir dir;
        std::vector<std::unique_ptr<history::Store>> stores;
        for (const char *name : {"one.sqlite", "two.sqlite"}) {
            std::string problem;
            stores.push_back(history::Store::Open(dir.filePath(name).toStdString(), problem));
            QVERIFY2(stores.back(), problem.c_str());
            RunBegin run;
            run.device.serial = name;
            RunOutcome outcome;
            outcome.result = RunOutcome::Result::NoDevice;
            stores.back()->End(stores.back()->Begin(run), outcome, 0);
        }
        {
            std::vector<std::unique_ptr<history::Forwarder>> forwarders;
            std::mutex mutex;
            QStringList problems;
            for (const auto &store : stores)
                forwarders.push_back(std::make_unique<history::Forwarder>(
                    store->Path(), server.Connection().toStdString(),
                    [&](const history::Forwarder::State &state) {
                        std::lock_guard<std::mutex> lock(mutex);
                        if (!state.problem.empty())
                            problems << Q(state.problem);
                    },
                    nullptr));
            QTRY_VERIFY_WITH_TIMEOUT(
                stores[0]->PendingCount() == 0 && stores[1]->PendingCount() == 0, 60000);
            std::lock_guard<std::mutex> lock(mutex);
            QCOMPARE(problems, QStringList());
        }
        QCOMPARE(server.Sql("SELECT data_type FROM information_schema.columns WHERE "
                            "table_name = 'runs' AND column_name = 'code'"),
                 QString("text"));
        QCOMPARE(server.Sql("SELECT string_agg(local_id || ':' || coalesce(result, '-') || ':' || "
                            "coalesce(code, '-'), ',' ORDER BY local_id) FROM runs "
                            "WHERE source = 'old'"),
                 QString("1:completed:completed,2:failed:1087,3:failed:no-device,"
                         "4:failed:cannot-start,5:-:-"));
        std::vector<history::Row> rows;
        std::string problem;
        history::Filter noDevice;
        noDevice.result = "no-device";
        QCOMPARE(history::QueryLine(server.Connection().toStdString(), noDevice, {}, rows, problem),
                 history::LineAnswer::Rows);
        QStringList found;
        for (const history::Row &row : rows)
            found << Q(row.serial + ':' + row.result + ':' + row.code);
        found.sort();
        QCOMPARE(found, (QStringList{"S3:failed:no-device", "one.sqlite:failed:no-device",
                                     "two.sqlite:failed:no-device"}));
    }

    // A login the server refuses is said once, however many rows wait; the
    // devices are updated all the same, and the password is never shown.
    void wrongPasswordSaidOnce() {
        Server server;
        server.SetPassword("not-the-password");
        Station station(server);
        for (const char *serial : {"A", "B", "C"})
            station.Plug(serial);
        QCOMPARE(station.RunUntilSaid(3), 0);
        QCOMPARE(station.Pending(), 3LL);
        const QStringList said = station.cli.Err().filter("line's database");
        QCOMPARE(said.size(), 1);
        QVERIFY2(said[0].contains("password authentication failed"), qPrintable(said[0]));
        const QString all = QString::fromUtf8(station.cli.out.data() + station.cli.err.data());
        QVERIFY(!all.contains("not-the-password") && !all.contains(PgServer::kPassword));
        server.SetPassword(PgServer::kPassword);
    }

    // A server that never answers holds neither the devices nor the stop
    // (its waits are far longer than the case's patience: only the stop can
    // end them); the runs it missed stay pending and go to the next server.
    void silentServerHoldsNothing() {
        SilentServer silent;
        Server server;
        Station station(server);
        station.cli.env.settings.lineDb = silent.Connection();
        station.cli.env.settings.lineLimits = {std::chrono::minutes(10), std::chrono::minutes(10)};
        station.Plug("A");
        QCOMPARE(station.RunStationUntil([&] { return station.Results() == 1; }), 0);
        QCOMPARE(station.Pending(), 1LL);
        station.cli.env.settings.lineDb = server.Connection();
        station.devices[0]->Unplug();
        QCOMPARE(station.RunStationUntil([&] { return station.Pending() == 0; }), 0);
        QCOMPARE(server.Sql("SELECT serial || ':' || result FROM runs"), QString("A:completed"));
    }

    // One that never answers within the limits is an outage, said once.
    void silentServerSaidOnce() {
        SilentServer silent;
        Server server;
        Station station(server);
        station.cli.env.settings.lineDb = silent.Connection();
        station.cli.env.settings.lineLimits = {std::chrono::milliseconds(200),
                                               std::chrono::milliseconds(200)};
        station.Plug("A");
        QCOMPARE(station.RunUntilSaid(1), 0);
        QCOMPARE(station.cli.Err().filter("line's database"),
                 QStringList{"The line's database has not taken the latest runs, which wait "
                             "here: no answer from the server within 1 s while connecting"});
    }

    // history --db of a server that never answers: its time-out, or a
    // signal's stop well before it.
    void historyOfASilentServer_data() {
        QTest::addColumn<int>("signal"); // 0: none
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("said");
        QTest::newRow("time-out")
            << 0 << 1
            << "Can't ask the line's database: no answer from the server within 1 s while "
               "connecting";
        QTest::newRow("SIGTERM") << int(SIGTERM) << 130
                                 << "Stopped before the line's database answered";
        QTest::newRow("SIGINT") << int(SIGINT) << 130
                                << "Stopped before the line's database answered";
    }
    void historyOfASilentServer() {
        QFETCH(int, signal);
        QFETCH(int, status);
        QFETCH(QString, said);
        SilentServer silent;
        Server server;
        Station station(server);
        station.cli.env.settings.lineDb = silent.Connection();
        const auto limit = signal ? std::chrono::milliseconds(std::chrono::minutes(10))
                                  : std::chrono::milliseconds(300);
        station.cli.env.settings.lineLimits = {limit, limit};
        std::thread raiser;
        if (signal)
            raiser = std::thread([&station, signal] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                station.cli.interrupts.Raise(signal);
            });
        QCOMPARE(station.cli.Run({"history", "--db"}), status);
        if (raiser.joinable())
            raiser.join();
        QCOMPARE(station.cli.Err(), QStringList{said});
    }

    // The connection string is never printed, whatever libpq says of it:
    // a marker password in malformed strings of both forms, and in good ones
    // whose server is not there.
    void connectionNeverPrinted_data() {
        QTest::addColumn<QString>("connection");
        QTest::addColumn<int>("status");
        QTest::newRow("URI, IPv6 host unclosed") << "postgresql://line:SECRETMARK@[::1/line" << 2;
        QTest::newRow("URI, bad percent") << "postgresql://u:SECRETMARK%zz@h/db" << 2;
        QTest::newRow("URI, percent NUL") << "postgresql://u:SECRETMARK%00@h/db" << 2;
        QTest::newRow("URI, empty IPv6 host") << "postgresql://u:SECRETMARK@[]/db" << 2;
        QTest::newRow("URI, bad parameter")
            << "postgresql://u@h/db?password=SECRETMARK&frob=SECRETMARK" << 2;
        QTest::newRow("keywords, a word without =") << "host=h password=x SECRETMARK" << 2;
        QTest::newRow("keywords, a quote in a word without =")
            << "host=h password=my pass\"SECRETMARK" << 2;
        QTest::newRow("URI, a quote in the password") << "postgresql://u:p\"SECRETMARK@[]/db" << 2;
        QTest::newRow("keywords, quote unclosed") << "host=h password='SECRETMARK" << 2;
        QTest::newRow("keywords, unknown option") << "SECRETMARK=1 password=SECRETMARK" << 2;
        QTest::newRow("keywords, bad port")
            << "host=127.0.0.1 port=SECRETMARK password=SECRETMARK" << 1;
        QTest::newRow("keywords, nobody there")
            << "host=127.0.0.1 port=1 dbname=SECRETMARKdb password=SECRETMARK" << 1;
        QTest::newRow("URI, nobody there") << "postgresql://u:SECRETMARK@127.0.0.1:1/db" << 1;
    }
    void connectionNeverPrinted() {
        QFETCH(QString, connection);
        QFETCH(int, status);
        Server server;
        Station station(server);
        station.cli.env.settings.lineDb = connection;
        for (const QStringList &args :
             {QStringList{"history", "--db"}, QStringList{"history", "--db", "--json"}})
            QCOMPARE(station.cli.Run(args), status);
        // A station: refused at once, or said in its warnings while it runs.
        station.Plug("A");
        if (status == 2)
            QCOMPARE(station.cli.Run({"update", "--station", "--json"}), 2);
        else
            QCOMPARE(station.RunStationUntil([&] {
                return station.Results() == 1 &&
                       !station.cli.Err().filter("line's database").isEmpty();
            }),
                     0);
        const QByteArray all = station.cli.out.data() + station.cli.err.data();
        QVERIFY2(!all.contains("SECRETMARK"), all.constData());
        QVERIFY2(all.contains("UPDATER_LINE_DB") || all.contains("line's database"),
                 all.constData());
        QFile history(station.HistoryFile());
        if (history.open(QIODevice::ReadOnly))
            QVERIFY(!history.readAll().contains("SECRETMARK"));
    }

    // Before any station has connected the line has no table: no runs yet.
    // A station's --json keeps standard error empty: the server's notices
    // come as its warnings.
    void noTableYetAndNoNotices() {
        Server server;
        Station station(server);
        QCOMPARE(station.cli.Run({"history", "--db"}), 0);
        QCOMPARE(station.cli.Out(),
                 QStringList{"No runs yet: the line's database has no runs table yet"});
        QVERIFY(station.cli.err.data().isEmpty());
        for (const char *serial : {"A", "B"}) {
            station.Plug(serial);
            station.cli.out.buffer().clear();
            station.cli.out.seek(0);
            // The second station's start finds the table there.
            QCOMPARE(station.RunStationUntil(
                         [&] {
                             return station.Pending() == 0 &&
                                    station.cli.Out().filter("\"event\":\"result\"").size() == 1;
                         },
                         {"--json"}),
                     0);
            station.devices.back()->Unplug();
        }
        QVERIFY2(station.cli.err.data().isEmpty(), station.cli.err.data().constData());
        QCOMPARE(server.Sql("SELECT count(*) FROM runs"), QString("2"));
    }
};

QTEST_MAIN(TestLine)
#include "tst_line.moc"
