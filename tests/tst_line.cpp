// SPDX-License-Identifier: MIT
// A station's rows gathered into the line's PostgreSQL: a real server that
// this test starts in a scratch folder (a Unix socket only), stopped and
// started under a running station. Forwarding runs on a thread of its own:
// run under ThreadSanitizer too.
#include "CliDriver.h"
#include "Fixtures.h"
#include "SimDevices.h"
#include "history/Line.h"
#include "history/Store.h"
#include "sim/SimHidBackend.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <unistd.h>

namespace {

const char kBin[] = "/usr/lib/postgresql/15/bin/";
const char kPassword[] = "line-secret";

// A PostgreSQL server of the test's own. PostgreSQL refuses to run as root:
// as root the server runs as the postgres user Debian's package makes.
class Server {
public:
    Server() {
        QVERIFY(m_dir.isValid());
        QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                QFileDevice::ExeOther | QFileDevice::WriteOther);
        QVERIFY(QFile::exists(QString(kBin) + "initdb")); // scripts/setup installs postgresql
        const QString pw = m_dir.filePath("pw");
        QFile file(pw);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(kPassword);
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::ReadOther);
        QVERIFY(Run("initdb",
                    {"-D", Data(), "-U", "line", "-A", "scram-sha-256", "--pwfile", pw, "-N"}));
        Start();
        SetPassword(kPassword);
    }
    ~Server() {
        if (QTest::currentTestFailed()) {
            QFile log(m_dir.filePath("log"));
            log.open(QIODevice::ReadOnly);
            qWarning("the server's log:\n%s", log.readAll().right(4000).constData());
        }
        Run("pg_ctl", {"-D", Data(), "-m", "immediate", "stop"});
    }

    void Start() {
        QVERIFY(Run("pg_ctl",
                    {"-D", Data(), "-l", m_dir.filePath("log"), "-w", "-o",
                     "-k " + m_dir.path() + " -c listen_addresses='' -c fsync=off", "start"}));
    }
    // As a crash: no shutdown checkpoint, connections cut.
    void Crash() { QVERIFY(Run("pg_ctl", {"-D", Data(), "-m", "immediate", "stop"})); }

    // The password libpq's password file gives: the connection string has none.
    void SetPassword(const QString &password) {
        const QString path = m_dir.filePath("pgpass");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(("*:*:*:line:" + password + "\n").toUtf8());
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        qputenv("PGPASSFILE", QFile::encodeName(path));
    }
    QString Connection() const {
        return "host=" + m_dir.path() + " dbname=postgres user=line connect_timeout=5";
    }
    QString Sql(const QString &sql) const {
        QProcess psql;
        psql.start(QString(kBin) + "psql", {"-X", "-A", "-t", "-d", Connection(), "-c", sql});
        psql.waitForFinished(30000);
        return QString::fromUtf8(psql.readAllStandardOutput()).trimmed();
    }

private:
    QString Data() const { return m_dir.filePath("data"); }
    bool Run(const QString &tool, const QStringList &args) {
        QProcess p;
        if (geteuid() == 0)
            p.start("runuser", QStringList{"-u", "postgres", "--", QString(kBin) + tool} + args);
        else
            p.start(QString(kBin) + tool, args);
        const bool ok = p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit &&
                        p.exitCode() == 0;
        if (!ok)
            qWarning("%s: %s%s", qPrintable(tool), p.readAllStandardOutput().constData(),
                     p.readAllStandardError().constData());
        return ok;
    }

    QTemporaryDir m_dir;
};

UpdaterConfig Config() {
    return SampleConfig({Section(0, 48, 0x8000, 2), Section(48, 1552, 0x9000, 1)}, 1600);
}

long long Pending(const QString &path) {
    std::string problem;
    auto store = history::Store::Open(path.toStdString(), problem, false);
    return store ? store->PendingCount() : -1;
}

// A station on simulated devices whose history is forwarded to server.
struct Station {
    explicit Station(const Server &server) : config(Config()), image(SampleImage(config)) {
        SetImageVersion(config, image, {1, 3, 1});
        WriteBundle(config, image);
        cli.env.historyFile = dir.filePath("history.sqlite");
        cli.env.station = "line1";
        cli.env.lineDb = server.Connection();
        cli.env.lineRetry = std::chrono::milliseconds(200);
        cli.env.pollInterval = std::chrono::milliseconds(20);
    }
    ~Station() { ClearBundle(); }

    void Plug(const std::string &serial, std::chrono::microseconds latency = {}) {
        devices.push_back(PlugFor(
            backend, config,
            PlugOptions().Serial(serial).Version({1, 2, 0xA}).VersionFromImage().Latency(latency)));
    }
    int Results() const {
        return int(
            cli.Out().filter(QRegularExpression("^\\w+ \\[\\w+\\] (completed|failed)")).size());
    }
    // Runs the station, calling step every 10 ms until it returns true, then
    // stops it; the exit status.
    // A step that never comes fails the test rather than hang it.
    int RunUntil(std::function<bool()> step) {
        QTimer timer;
        timer.setInterval(10);
        bool stopped = false;
        QElapsedTimer clock;
        clock.start();
        QObject::connect(&timer, &QTimer::timeout, [&] {
            if (!stopped && clock.elapsed() > 120000) {
                stopped = true;
                cli.interrupts.Raise(SIGTERM);
                qWarning("gave up waiting: %s", cli.err.data().constData());
                return;
            }
            if (!stopped && step()) {
                stopped = true;
                cli.interrupts.Raise(SIGTERM);
            }
        });
        timer.start();
        return cli.Run({"update", "--station"});
    }
    long long Pending() const { return ::Pending(cli.env.historyFile); }

    QTemporaryDir dir;
    UpdaterConfig config;
    CBinBuffer image;
    sim::SimHidBackend backend;
    std::vector<std::shared_ptr<sim::SimDevice>> devices;
    CliDriver cli{backend};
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
        QCOMPARE(station.RunUntil([&] { return station.Results() == 2 && station.Pending() == 0; }),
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
            station.Plug(serial, std::chrono::milliseconds(5));
        int step = 0;
        const int status = station.RunUntil([&] {
            switch (step) {
            case 0: // the first rows in: the server goes, two more units come
                if (server.Sql("SELECT count(*) FROM runs").toInt() >= 1) {
                    server.Crash();
                    station.Plug("C", std::chrono::milliseconds(5));
                    station.Plug("D", std::chrono::milliseconds(5));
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
        QCOMPARE(station.RunUntil([&] { return station.Results() == 1; }), 0);
        QCOMPARE(station.Pending(), 1LL);
        server.Start();
        station.devices[0]->Unplug(); // the next start finds no device, only its backlog
        QCOMPARE(station.RunUntil([&] { return station.Pending() == 0; }), 0);
        QCOMPARE(server.Sql("SELECT serial || ':' || result FROM runs"), QString("A:completed"));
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
                    [](const history::Forwarder::State &) {}));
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
        QCOMPARE(station.RunUntil([&] {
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
        QVERIFY(!all.contains("not-the-password") && !all.contains(kPassword));
        server.SetPassword(kPassword);
    }
};

QTEST_MAIN(TestLine)
#include "tst_line.moc"
