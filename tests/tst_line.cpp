// SPDX-License-Identifier: MIT
// A station's rows gathered into the line's PostgreSQL: a real server that
// this test starts in a scratch folder (a Unix socket only), stopped and
// started under a running station. Forwarding runs on a thread of its own:
// run under ThreadSanitizer too.
#include "NotifySocket.h"
#include "PgServer.h"
#include "StationRig.h"
#include "history/Line.h"
#include "history/Store.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

namespace {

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

// A station on simulated units of 100 blocks whose history goes to server.
struct Station : StationRig {
    explicit Station(const Server &server) : StationRig(TwoSections(1552)) {
        ForwardTo(server.Connection());
    }
};

} // namespace

class TestLine : public QObject {
    Q_OBJECT

private slots:
    // Rows arrive, as the machine keeps them; history --db answers from the line.
    void rowsArrive() {
        Server server;
        Station station(server);
        station.Plug("A");
        station.Plug("B");
        QCOMPARE(station.RunStationUntil(
                     [&] { return station.Results() == 2 && station.Pending() == 0; }),
                 0);
        QCOMPARE(server.Sql("SELECT string_agg(serial || ':' || result || ':' || station || ':' "
                            "|| version_after, ',' ORDER BY serial) FROM runs"),
                 QString("A:completed:line1:01.03.01,B:completed:line1:01.03.01"));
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

    // A login the server refuses is said once, however many rows wait; the
    // devices are updated all the same, and the password is never shown.
    void wrongPasswordSaidOnce() {
        Server server;
        server.SetPassword("not-the-password");
        Station station(server);
        for (const char *serial : {"A", "B", "C"})
            station.Plug(serial);
        // Stopped a while after the first word, so that it had time to say more.
        QElapsedTimer since;
        QCOMPARE(station.RunStationUntil([&] {
            if (!since.isValid() && !station.cli.Err().filter("line's database").isEmpty())
                since.start();
            return station.Results() == 3 && since.isValid() && since.elapsed() > 2000;
        }),
                 0);
        QCOMPARE(station.Pending(), 3LL);
        const QStringList said = station.cli.Err().filter("line's database");
        QCOMPARE(said.size(), 1);
        QVERIFY2(said[0].contains("password authentication failed"), qPrintable(said[0]));
        const QString all = QString::fromUtf8(station.cli.out.data() + station.cli.err.data());
        QVERIFY(!all.contains("not-the-password") && !all.contains(PgServer::kPassword));
        server.SetPassword(PgServer::kPassword);
    }
};

QTEST_MAIN(TestLine)
#include "tst_line.moc"
