// SPDX-License-Identifier: MIT
// The run history: a row for every device run of every face, begun when the
// run starts and completed when it ends; a history that cannot be kept is
// said and never stops a device.
#include "DialogDriver.h"
#include "SmallDisk.h"
#include "StationRig.h"
#include "app/UpdaterDlg.h"
#include "history/Store.h"
#include "protocol/Frames.h"
#include "sim/SimHidBackend.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

#include <csignal>
#include <map>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

using Bytes = std::vector<unsigned char>;

namespace {

QString Q(const std::string &text) {
    return QString::fromStdString(text);
}

// The digest covers the whole content and comes back as lower-case hex, the form in which a row's
// xmlSha256 and binSha256 are compared with it.
std::string Sha256Of(const QString &path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

// Opens the store in Mode::Read, so a test can look at the file without bringing it up to date or
// changing it. A store that won't open or a query that fails is only warned about; the caller's
// check on the number of rows is what fails the test. An empty filter gives all rows, newest
// first, and the tests that index rows[0] count on that order.
std::vector<history::Row> Rows(const QString &path, const history::Filter &filter = {}) {
    std::string problem;
    auto store = history::Store::Open(path.toStdString(), problem, history::Store::Mode::Read);
    std::vector<history::Row> rows;
    if (!store || !store->Query(filter, rows, problem))
        qWarning("%s", problem.c_str());
    return rows;
}

// Every field a run keeps, to see that nothing was rewritten.
QString Text(const history::Row &r) {
    // One joined string lets a single QCOMPARE cover the fields and print both sides when they
    // differ. The id is left out because the caller has already paired the rows by it.
    return QString::fromStdString(
        r.source + '|' + r.begun + '|' + r.ended + '|' + r.serial + '|' + r.node + '|' +
        r.versionBefore + '|' + r.versionAfter + '|' + r.result + '|' + r.code + '|' + r.message +
        '|' + std::to_string(r.blocks) + '|' + r.recordFile + '|' + r.captureFile);
}

// Goes past history::Store, so a test can put the file in a state the store itself would not
// write. sqlite3_open creates a file that is not there, and sqlite3_exec runs several statements
// in one text, both of which kVersion1 needs. A failed QCOMPARE returns from this helper only: the
// test is marked failed, but its caller goes on.
void Sql(const QString &path, const char *sql) {
    sqlite3 *db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    QCOMPARE(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

// A run of serial that ended failed with message, kept in path.
void KeepRun(const QString &path, const std::string &serial, const char *message) {
    // The store lives only for this call, so the file is closed again before a test runs a command
    // on it.
    std::string problem;
    auto store = history::Store::Open(path.toStdString(), problem);
    QVERIFY2(store, problem.c_str());
    RunBegin run;
    run.device.serial = serial;
    RunOutcome outcome;
    outcome.message = Message(message);
    // Begin returns the id of the row it adds, and End needs that id to complete the same row.
    store->End(store->Begin(run), outcome, 3);
}

// A machine's runs on units of 7 blocks, kept in the rig's history file.
struct Rig : StationRig {
    // The history is turned on in the constructor, so settings.historyFile already names a path
    // when a test reads it straight after making the rig.
    Rig() : StationRig(TwoSections(64)) { KeepHistory(); }
};

// By device: update --json's results, or history --json's rows.
std::map<QString, QJsonObject> ByDevice(const QStringList &lines) {
    // Keyed by the "device" field, which both outputs carry, so an update result can be looked up
    // from a history row. A later line for the same device replaces an earlier one.
    std::map<QString, QJsonObject> found;
    for (const QString &line : lines) {
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
        // Lines of update --json carry an "event", and only the "result" ones count; history rows
        // carry none and are all taken. A line that is not JSON parses to an empty object and
        // lands under the empty key, so it shows up as one entry too many.
        if (!o.contains("event") || o["event"] == "result")
            found[o["device"].toString()] = o;
    }
    return found;
}

// A history as an older updater kept it (history version 1): the ending's
// name as its result, 0 as the code of a message without a number.
const char kVersion1[] = R"(
CREATE TABLE runs(
  id INTEGER PRIMARY KEY,
  begun TEXT NOT NULL, ended TEXT,
  host TEXT NOT NULL, station TEXT NOT NULL, program TEXT NOT NULL,
  program_version TEXT NOT NULL, command TEXT NOT NULL,
  vid INTEGER NOT NULL, pid INTEGER NOT NULL,
  serial TEXT NOT NULL, port TEXT NOT NULL, node TEXT NOT NULL,
  version_before TEXT, version_after TEXT,
  pair_version TEXT NOT NULL, image_version TEXT NOT NULL,
  xml_sha256 TEXT NOT NULL, bin_sha256 TEXT NOT NULL,
  result TEXT, code INTEGER, message TEXT, blocks INTEGER NOT NULL DEFAULT 0,
  record_file TEXT NOT NULL, capture_file TEXT NOT NULL,
  revision INTEGER NOT NULL DEFAULT 1, sent INTEGER NOT NULL DEFAULT 0);
CREATE INDEX runs_serial ON runs(serial, begun);
CREATE INDEX runs_begun ON runs(begun);
CREATE INDEX runs_pending ON runs(id) WHERE sent < revision;
CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
INSERT INTO meta VALUES('source', 'old-machine');
INSERT INTO runs(begun, ended, host, station, program, program_version, command, vid, pid,
  serial, port, node, pair_version, image_version, xml_sha256, bin_sha256, result, code,
  message, record_file, capture_file, revision, sent)
SELECT '2025-01-0' || n || 'T10:00:00.000Z', CASE WHEN r IS NULL THEN NULL ELSE
  '2025-01-0' || n || 'T10:01:00.000Z' END, 'h', 's', 'updater-cli', '1.0', 'update', 1, 2,
  'S' || n, '1-' || n, 'sim' || n, '1', '01.03.01', 'x', 'b', r, c, m, '', '', 2, s
FROM (SELECT 1 AS n, 'completed' AS r, 0 AS c, 'done' AS m, 2 AS s
      UNION ALL SELECT 2, 'failed', 1087, 'Refused(1087)', 2
      UNION ALL SELECT 3, 'failed', 0, 'Lost', 0
      UNION ALL SELECT 4, 'no-device', 0, 'Can''t find device', 2
      UNION ALL SELECT 5, 'cannot-start', 0, 'no thread', 0
      UNION ALL SELECT 6, 'interrupted', 0, 'Stopped', 2
      UNION ALL SELECT 7, 'skipped', 0, 'Up to date', 2
      UNION ALL SELECT 8, NULL, NULL, NULL, 0);
PRAGMA user_version=1;
)";

// The first column of sql's answer, its rows joined by ','.
QString Ask(const QString &path, const char *sql) {
    // Asks SQLite directly and read-only, so the answer shows what is stored in the file, not how
    // the store or the history command spells it, and asking neither creates nor converts
    // anything.
    sqlite3 *db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *s = nullptr;
    QStringList rows;
    // A statement that won't prepare leaves s null and the list empty, so the caller's comparison
    // fails with an empty answer. sqlite3_finalize accepts the null pointer.
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK)
        while (sqlite3_step(s) == SQLITE_ROW)
            rows << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)));
    sqlite3_finalize(s);
    sqlite3_close(db);
    return rows.join(',');
}

// Raw bytes, for checking that a file was not touched at all. Only the main database file is
// covered, so the tests look for a -wal file separately.
QByteArray Contents(const QString &path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

} // namespace

// Qt Test runs each private slot as a test case, and runs one that has a _data twin once for each
// row of that table. The tests make runs through the command line in this process, a real child
// process, the window or the store itself, then look at the history file through the store, plain
// SQL or the history command. Each builds its own rig or temporary folder, so no test depends on
// rows left by another.
class TestHistory : public QObject {
    Q_OBJECT

private slots:
    // updater-cli: one row per device, every field the run knew.
    void commandLineRows() {
        Rig rig;
        rig.Plug("A", "1-1");
        auto b = rig.Plug("B", "1-2");
        // B refuses the Data command, so its run gets past the start and fails at the first data:
        // 0 blocks and no version after, while A completes beside it.
        b->AddFault(sim::MakeFault(sim::FaultKind::Refuse, int(frames::Command::Data)));
        const QString logs = rig.dir.filePath("logs");
        rig.cli.env.settings.stationName = "line7";
        // The status is 1 although A succeeded: one failed device is enough.
        QCOMPARE(rig.cli.Run({"update", "--all", "--log-dir", logs}), 1);

        const auto rows = Rows(rig.cli.env.settings.historyFile);
        QCOMPARE(rows.size(), size_t(2));
        // The two runs may begin in either order or in the same millisecond, so only the sorting
        // is checked here, and the rows are told apart by serial below.
        QVERIFY(rows[0].begun >= rows[1].begun);
        history::Row a = rows[0].serial == "A" ? rows[0] : rows[1];
        history::Row bRow = rows[0].serial == "A" ? rows[1] : rows[0];
        QCOMPARE(a.result, std::string("completed"));
        QCOMPARE(a.command, std::string("update"));
        QCOMPARE(a.program, std::string("updater-cli"));
        QCOMPARE(a.programVersion, std::string(UPDATER_VERSION));
        QCOMPARE(a.station, std::string("line7"));
        QCOMPARE(a.port, std::string("1-1"));
        // devices[0] is A, the first one plugged.
        QCOMPARE(a.node, rig.devices[0]->info().path);
        QCOMPARE(a.vid, rig.config.m_iVid);
        QCOMPARE(a.pid, rig.config.m_iPid);
        QCOMPARE(a.versionBefore, std::string("01.02.0A"));
        QCOMPARE(QString::fromStdString(a.versionAfter), QString("01.03.01"));
        QCOMPARE(a.imageVersion, std::string("01.03.01"));
        // TwoSections(64) makes an image of 7 blocks, so a completed run counts all 7.
        QCOMPARE(a.blocks, 7LL);
        QCOMPARE(a.code, std::string("completed"));
        // The times are UTC text of fixed width, such as 2025-01-01T10:00:00.000Z, so comparing
        // the strings compares the times.
        QVERIFY(!a.ended.empty() && a.ended >= a.begun);
        QCOMPARE(a.xmlSha256, Sha256Of(ResourceDir() + "/Updater.xml"));
        QCOMPARE(a.binSha256, Sha256Of(ResourceDir() + "/Updater.bin"));
        QVERIFY(QFile::exists(QString::fromStdString(a.recordFile)));
        QVERIFY(QString::fromStdString(a.recordFile).startsWith(logs));
        QVERIFY(a.pending); // no line's database has it yet

        QCOMPARE(bRow.result, std::string("failed"));
        // A refusal keeps its number as text. std::stoi throws if the code is a word such as
        // "failed", so this also checks that it is a number.
        QVERIFY(std::stoi(bRow.code) != 0);
        // The message repeats the code in brackets at its end, as in "Refused(1087)" with the code
        // 1087.
        QVERIFY(QString::fromStdString(bRow.message).endsWith(QString("(%1)").arg(Q(bRow.code))));
        QCOMPARE(bRow.versionAfter, std::string());
        QCOMPARE(bRow.blocks, 0LL);

        // Queries by serial and result find them.
        history::Filter bySerial;
        // Fields of the filter that are left unset do not narrow the search.
        bySerial.serial = "B";
        QCOMPARE(Rows(rig.cli.env.settings.historyFile, bySerial).size(), size_t(1));
        history::Filter byResult;
        byResult.result = "completed";
        QCOMPARE(Rows(rig.cli.env.settings.historyFile, byResult)[0].serial, std::string("A"));
    }

    // history keeps what update --json said of each run: its result and its
    // code; --result failed finds every failure, and an ending's name the
    // failures of that code.
    void keptAsJsonSaidIt_data() {
        // B is refused by the device, C cannot be opened and D gets no thread. All three are kept
        // with the result "failed", so that word finds B, C and D, while "no-device" and
        // "cannot-start" select by code and find one each.
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("serials"); // the rows found, sorted
        QTest::newRow("every run") << ""
                                   << "A,B,C,D";
        QTest::newRow("failed") << "failed"
                                << "B,C,D";
        QTest::newRow("no-device") << "no-device"
                                   << "C";
        QTest::newRow("cannot-start") << "cannot-start"
                                      << "D";
        QTest::newRow("completed") << "completed"
                                   << "A";
    }
    void keptAsJsonSaidIt() {
        QFETCH(QString, result);
        QFETCH(QString, serials);
        Rig rig;
        rig.Plug("D", "1-4"); // the first found: its thread cannot start
        rig.Plug("A", "1-1");
        rig.Plug("B", "1-2")
            ->AddFault(sim::MakeFault(sim::FaultKind::Refuse, int(frames::Command::Data)));
        rig.Plug("C", "1-3")->SetOpenError("Permission denied");
        int starts = 0;
        // Stands in for the creation of worker threads. The first call throws the
        // std::system_error that std::thread throws when the system has no thread to give; later
        // calls start real threads. The counter is captured by reference, so it must outlive the
        // run.
        rig.cli.env.settings.startThread = [&starts](std::function<void()> body) {
            if (starts++ == 0)
                throw std::system_error(
                    std::make_error_code(std::errc::resource_unavailable_try_again), "no thread");
            return std::thread(std::move(body));
        };
        QCOMPARE(rig.cli.Run({"update", "--all", "--json"}), 1);
        const auto updated = ByDevice(rig.cli.Out());
        // D never got a thread, yet it must still report a result, so four devices give four
        // entries.
        QCOMPARE(updated.size(), size_t(4));
        // The buffer still holds the output of update. Clearing the bytes is not enough: without
        // the seek, the next write would go to the old position instead of the start.
        rig.cli.out.buffer().clear();
        rig.cli.out.seek(0);
        QStringList args{"history", "--json"};
        if (!result.isEmpty())
            args << "--result" << result;
        QCOMPARE(rig.cli.Run(args), 0);
        const auto kept = ByDevice(rig.cli.Out());
        QStringList found;
        for (const auto &[device, row] : kept) {
            found << row["serial"].toString();
            // at() throws if history names a device that update did not report.
            const QJsonObject said = updated.at(device);
            // These are JSON values, so their types must agree too: a code given as the number
            // 1087 would not equal the text "1087".
            QCOMPARE(row["result"], said["result"]);
            QCOMPARE(row["code"], said["code"]);
        }
        // History lists the newest run first, which depends on how the threads ran; sorting makes
        // the list comparable.
        found.sort();
        QCOMPARE(found.join(','), serials);
    }

    // A history an older updater kept (version 1) reads as this one spells
    // it: as it stands for a reader, never written; for a writer once it
    // is brought up to date, every row's id and revisions as they were.
    void olderHistory_data() {
        QTest::addColumn<bool>("kept"); // opened to keep runs first
        QTest::newRow("read as it stands") << false;
        QTest::newRow("brought up to date") << true;
    }
    void olderHistory() {
        QFETCH(bool, kept);
        Rig rig;
        const QString path = rig.cli.env.settings.historyFile;
        // The rig has only named the path, so this creates the file with eight rows, S1 to S8:
        // seven that ended in different ways and S8, which never ended.
        Sql(path, kVersion1);
        const QByteArray before = Contents(path);
        // Each row reads id:revision:sent, so row 1 is "1:2:2" and row 3 is "3:2:0". A row is
        // pending while sent is below revision. If bringing the file up to date raised a revision,
        // row 1 would become pending again although it had been sent.
        const char *revisions = "SELECT id || ':' || revision || ':' || sent FROM runs ORDER BY id";
        const QString sent = Ask(path, revisions);
        if (kept) {
            for (int i = 0; i < 2; ++i) { // the second finds it done
                std::string problem;
                QVERIFY2(history::Store::Open(path.toStdString(), problem), problem.c_str());
            }
            QCOMPARE(Ask(path, "PRAGMA user_version"), QString("2"));
            // The declared type matters because codes can now be words: version 1 had an INTEGER
            // column there.
            QCOMPARE(Ask(path, "SELECT type FROM pragma_table_info('runs') WHERE name = 'code'"),
                     QString("TEXT"));
            // Three things change. An ending such as 'no-device' with code 0 becomes the result
            // 'failed' with the code 'no-device'; a code of 0 on a plain failure becomes 'failed';
            // 1087 stays, as text. S8 is left out because its result and code are NULL, and
            // joining with NULL would give NULL for the whole row.
            QCOMPARE(Ask(path, "SELECT serial || ':' || result || ':' || code FROM runs WHERE "
                               "ended IS NOT NULL ORDER BY id"),
                     QString("S1:completed:completed,S2:failed:1087,S3:failed:failed,"
                             "S4:failed:no-device,S5:failed:cannot-start,"
                             "S6:interrupted:interrupted,S7:skipped:skipped"));
            QCOMPARE(Ask(path, revisions), sent);
        }
        // One table of answers serves both data rows: a version 1 file read as it stands and the
        // same file brought up to date must look alike from outside. The '#' marks a code that
        // came as a JSON number, so the text "1087" would not match.
        const std::vector<std::pair<QString, QString>> asked{
            {"", "S1:completed:completed,S2:failed:#1087,S3:failed:failed,S4:failed:no-device,"
                 "S5:failed:cannot-start,S6:interrupted:interrupted,S7:skipped:skipped,"
                 "S8:begun:null"},
            {"failed", "S2:failed:#1087,S3:failed:failed,S4:failed:no-device,"
                       "S5:failed:cannot-start"},
            {"no-device", "S4:failed:no-device"},
            {"cannot-start", "S5:failed:cannot-start"}};
        for (const auto &[result, rows] : asked) {
            rig.cli.out.buffer().clear();
            rig.cli.out.seek(0);
            QStringList args{"history", "--json"};
            if (!result.isEmpty())
                args << "--result" << result;
            QCOMPARE(rig.cli.Run(args), 0);
            QStringList shown;
            for (const QString &line : rig.cli.Out()) {
                const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
                const QJsonValue code = o["code"];
                // A missing "code" is undefined, not null, and would be shown as empty text. S8
                // therefore matches "begun:null" only if the key is there with an explicit null.
                shown << o["serial"].toString() + ':' + o["result"].toString() + ':' +
                             (code.isDouble() ? '#' + QString::number(code.toInt())
                              : code.isNull() ? QString("null")
                                              : code.toString());
            }
            shown.sort();
            QCOMPARE(shown.join(','), rows);
        }
        // Only the reader must leave every byte alone; in the other case the file was converted on
        // purpose.
        if (!kept) {
            QCOMPARE(Contents(path), before);
            QVERIFY(!QFile::exists(path + "-wal"));
        }
    }

    // A run that never ended (a crash, a power loss) stays so: the next run
    // on the machine adds its own row and leaves it.
    void begunNeverEndedStays() {
        Rig rig;
        {
            // The block closes the store before the command opens the same file. Begin without a
            // matching End leaves just what a crash would: a row with no end and no result.
            std::string problem;
            auto store =
                history::Store::Open(rig.cli.env.settings.historyFile.toStdString(), problem);
            QVERIFY(store);
            RunBegin run;
            run.device.serial = "A";
            QVERIFY(store->Begin(run) > 0);
        }
        rig.Plug("A", "1-1");
        QCOMPARE(rig.cli.Run({"update"}), 0);
        const auto rows = Rows(rig.cli.env.settings.historyFile);
        QCOMPARE(rows.size(), size_t(2));
        // Newest first, so the new run comes before the one left open.
        QCOMPARE(rows[0].result, std::string("completed"));
        QCOMPARE(rows[1].result, std::string());
        QCOMPARE(rows[1].ended, std::string());
        history::Filter begun;
        // The row itself has an empty result. "begun" is the word the filter and the JSON output
        // use for it.
        begun.result = "begun";
        QCOMPARE(Rows(rig.cli.env.settings.historyFile, begun).size(), size_t(1));
        // As JSON, a run that never ended has no code, as on the line.
        QCOMPARE(rig.cli.Run({"history", "--json", "--result", "begun"}), 0);
        // The buffer also holds what update printed before, so only the last line is the row asked
        // for.
        const QJsonObject row = QJsonDocument::fromJson(rig.cli.Out().last().toUtf8()).object();
        QCOMPARE(row["result"].toString(), QString("begun"));
        QVERIFY(row.contains("code") && row["code"].isNull());
    }

    // updater-cli killed mid-download (SIGKILL, a real process) leaves the
    // rows of the runs it cut short begun; the next run on the same file
    // adds rows of its own, complete, and leaves those as they were.
    void killedRunStaysBegun() {
        QTemporaryDir dir;
        const QString path = dir.filePath("history.sqlite");
        QProcess demo;
        // Standard error goes straight to the test's own, so only JSON lines arrive on the output
        // that is parsed below.
        demo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        demo.start(DEMO_EXE, {"--cli", "--json", "--history", path});
        QVERIFY(demo.waitForStarted());
        // DEMO-2's refusal has ended its run; the others are well into theirs.
        QByteArray out;
        // The output is gathered across calls because a read may end in the middle of a line. Such
        // a piece parses to an empty object and matches nothing; it is seen whole once the rest
        // has come.
        auto downloading = [&] {
            out += demo.readAllStandardOutput();
            bool refused = false, under = false;
            for (const QByteArray &line : out.split('\n')) {
                const QJsonObject o = QJsonDocument::fromJson(line).object();
                refused = refused || (o["event"] == "result" && o["result"] == "failed");
                // More than 100 blocks shows a download well under way, so the kill falls in the
                // middle of a run and not at its start or end.
                under = under || (o["event"] == "progress" && o["blocks"].toInt() > 100);
            }
            return refused && under;
        };
        // The macro evaluates the condition again and again while handling events, for up to 60
        // seconds; each evaluation reads whatever output is new.
        QTRY_VERIFY_WITH_TIMEOUT(downloading(), 60000);
        ::kill(pid_t(demo.processId()), SIGKILL);
        QVERIFY(demo.waitForFinished());
        // QProcess reports a process ended by a signal as CrashExit, which shows that the demo did
        // not finish by itself before the kill.
        QCOMPARE(demo.exitStatus(), QProcess::CrashExit);

        // Rows are keyed by id so that those of the first run can be found again after the second
        // has added its own.
        auto byId = [&path] {
            std::map<long long, history::Row> rows;
            for (const history::Row &row : Rows(path))
                rows[row.id] = row;
            return rows;
        };
        const auto killed = byId();
        QCOMPARE(killed.size(), size_t(3));
        QStringList results;
        for (const auto &[id, row] : killed)
            results << QString::fromStdString(row.serial + ":" + row.result + ":" +
                                              (row.ended.empty() ? "open" : "ended"));
        results.sort();
        // An open row has an empty result, hence the two colons in "DEMO-1::open".
        QCOMPARE(results, (QStringList{"DEMO-1::open", "DEMO-2:failed:ended", "DEMO-3::open"}));

        demo.start(DEMO_EXE, {"--cli", "--quiet", "--history", path});
        QVERIFY(demo.waitForFinished(120000));
        QCOMPARE(demo.exitStatus(), QProcess::NormalExit);
        QCOMPARE(demo.exitCode(), 0); // DEMO-1 and DEMO-3 flashed, DEMO-2 refused
        const auto after = byId();
        // Three rows from the killed process and three from the new one.
        QCOMPARE(after.size(), size_t(6));
        for (const auto &[id, row] : killed)
            QCOMPARE(Text(after.at(id)), Text(row));
        results.clear();
        // Ids that were there before are skipped, which leaves the rows the second process added.
        for (const auto &[id, row] : after)
            if (!killed.count(id)) {
                QVERIFY(!row.ended.empty() && row.ended >= row.begun);
                results << QString::fromStdString(row.serial + ":" + row.result);
            }
        results.sort();
        QCOMPARE(results, (QStringList{"DEMO-1:completed", "DEMO-2:failed", "DEMO-3:completed"}));
    }

    // A history that cannot be kept is said, naming the file and what is
    // wrong; the device is updated and its record written all the same.
    void unusableHistory_data() {
        QTest::addColumn<QByteArray>("sql"); // empty: the file is not a database
        QTest::addColumn<bool>("ours");      // made as a history first, then sql
        QTest::addColumn<QString>("said");
        QTest::newRow("damaged") << QByteArray() << false << "file is not a database";
        QTest::newRow("newer") << QByteArray("PRAGMA user_version=3") << true
                               << "made by a newer updater (history version 3; this one reads "
                                  "version 2 only)";
        QTest::newRow("another program's, with a runs table of its own")
            << QByteArray("CREATE TABLE runs(x); INSERT INTO runs VALUES(1)") << false
            << "not an updater's history (it holds other tables)";
    }
    void unusableHistory() {
        QFETCH(QByteArray, sql);
        QFETCH(bool, ours);
        QFETCH(QString, said);
        Rig rig;
        const QString path = rig.cli.env.settings.historyFile;
        if (sql.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // An SQLite file starts with a fixed header text. 4096 bytes of 'x' do not, so SQLite
            // refuses the file as not a database.
            file.write(QByteArray(4096, 'x'));
        } else {
            std::string problem;
            // The store returned here is a temporary and is closed at the end of the statement,
            // leaving a valid, empty history for the SQL to change.
            if (ours)
                QVERIFY(history::Store::Open(path.toStdString(), problem));
            Sql(path, sql.constData());
            // The use of WAL is recorded in the database file's header. Starting from the DELETE
            // mode means that a switch to WAL would change the bytes compared at the end of the
            // test.
            Sql(path, "PRAGMA journal_mode=DELETE");
        }
        // Taken after the file is prepared and before the first command, so it covers both update
        // and history.
        const QByteArray before = [&path] {
            QFile f(path);
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }();
        auto device = rig.Plug("A", "1-1");
        const QString logs = rig.dir.filePath("logs");
        // Status 0: an unusable history does not count as a failure of the update.
        QCOMPARE(rig.cli.Run({"update", "--log-dir", logs}), 0);
        QVERIFY(FlashDiffers(*device, rig.config, rig.image).isEmpty());
        QCOMPARE(QDir(logs).entryList(QDir::Files).size(), 1);
        // The matching lines are joined and compared whole, so a second message about the history
        // would fail the test too.
        QCOMPARE(rig.cli.Err().filter("history").join('\n'),
                 "Can't keep the run history in " + path + ": " + said);
        // Asked, it is refused the same way.
        rig.cli.err.buffer().clear();
        rig.cli.err.seek(0);
        QCOMPARE(rig.cli.Run({"history"}), 1);
        QCOMPARE(rig.cli.Err(), QStringList{"Can't read the run history: " + path + ": " + said});
        // Never "repaired", converted or switched to WAL over what was there.
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        // Byte for byte the same after both commands, one that wanted to write and one that only
        // reads.
        QCOMPARE(f.readAll(), before);
        QVERIFY(!QFile::exists(path + "-wal"));
    }

    // history only reads: a file it cannot use is named with the reason and
    // left alone; none at all is no runs yet.
    void historyReadsOnly_data() {
        // An empty name means nothing is put at the path. The %1 in the expected text is replaced
        // by the path.
        QTest::addColumn<QString>("file"); // what is at the path
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("said"); // after the path
        QTest::newRow("none yet") << "" << 0 << "No runs yet: %1 does not exist";
        QTest::newRow("a folder") << "folder" << 1
                                  << "Can't read the run history: %1: not a regular file";
        QTest::newRow("a FIFO") << "fifo" << 1
                                << "Can't read the run history: %1: not a regular file";
        QTest::newRow("an empty database")
            << "empty" << 1
            << "Can't read the run history: %1: not an updater's history (it is empty)";
    }
    void historyReadsOnly() {
        QFETCH(QString, file);
        QFETCH(int, status);
        QFETCH(QString, said);
        Rig rig;
        const QString path = rig.cli.env.settings.historyFile;
        if (file == "folder")
            QVERIFY(QDir().mkpath(path));
        else if (file == "fifo")
            QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else if (file == "empty")
            QVERIFY(QFile(path).open(QIODevice::WriteOnly));
        // Opening a FIFO for reading normally waits until a writer comes, so the command has to
        // notice the kind of file before it reads from it, or this call would hang.
        QCOMPARE(rig.cli.Run({"history"}), status);
        // Having no runs yet is an answer, given on the standard output with status 0; a file that
        // can't be used is an error and goes to the standard error with status 1.
        QCOMPARE((status == 0 ? rig.cli.Out() : rig.cli.Err()).join('\n'), said.arg(path));
        // Asking must not create the file when there is none.
        QCOMPARE(QFileInfo::exists(path), !file.isEmpty());
        QVERIFY(!QFile::exists(path + "-wal") && !QFile::exists(path + "-journal"));
        // Still 0 bytes: no tables were set up in it by the look.
        if (file == "empty")
            QCOMPARE(QFileInfo(path).size(), 0);
        // Nothing kept: JSON has no line to give, and CSV its header.
        QCOMPARE(rig.cli.Run({"history", "--json"}), status);
        // The message of the first call is still in the buffer, so the command is run once more on
        // a cleared one to see that JSON prints nothing at all.
        if (status == 0) {
            rig.cli.out.buffer().clear();
            rig.cli.out.seek(0);
            QCOMPARE(rig.cli.Run({"history", "--json"}), 0);
            QCOMPARE(rig.cli.Out(), QStringList());
        }
    }

    // Someone who may read the file but not write it or its folder asks it:
    // the rows, and nothing changed.
    void readOnlyReader() {
        Rig rig;
        rig.Plug("R");
        QCOMPARE(rig.cli.Run({"update"}), 0);
        const QString path = rig.cli.env.settings.historyFile;
        QVERIFY(
            QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        // Remembered for the last part of the test, which needs the folder as it was made.
        const QFile::Permissions folder = QFile::permissions(rig.dir.path());
        // Without write permission on the folder, a reader who is not root cannot create a -wal,
        // -shm or journal file beside the database, so the read has to work without one.
        QVERIFY(QFile::setPermissions(rig.dir.path(), QFile::ReadOwner | QFile::ExeOwner |
                                                          QFile::ReadOther | QFile::ExeOther));
        const QStringList before = QDir(rig.dir.path()).entryList(QDir::Files);
        QProcess cli;
        // root may read and write anywhere: the reader is another user then.
        const auto ask = [&cli, &path](const QStringList &more) {
            const QStringList args = QStringList{"history", "--history", path} + more;
            if (geteuid() == 0)
                cli.start("runuser", QStringList{"-u", "nobody", "--", UPDATER_CLI_EXE} + args);
            else
                cli.start(UPDATER_CLI_EXE, args);
            return cli.waitForFinished(60000);
        };
        QVERIFY(ask({"--json"}));
        // Both streams are put together so that a warning on the standard error would make a
        // second line and fail the count below.
        const QByteArray said = cli.readAllStandardOutput() + cli.readAllStandardError();
        QVERIFY2(cli.exitCode() == 0, said.constData());
        const QList<QByteArray> out = said.trimmed().split('\n');
        QCOMPARE(out.size(), 1);
        QCOMPARE(QJsonDocument::fromJson(out[0])["serial"].toString(), QString("R"));
        QCOMPARE(QDir(rig.dir.path()).entryList(QDir::Files), before);
        // One who may not read it is told why.
        QVERIFY(QFile::setPermissions(path, QFile::Permissions()));
        QVERIFY(ask({}));
        QCOMPARE(cli.exitCode(), 1);
        QCOMPARE(cli.readAllStandardError().trimmed(),
                 "Can't read the run history: " + path.toUtf8() + ": Permission denied");
        // Nor is a file behind a folder it may not enter "no runs yet".
        QVERIFY(QFile::setPermissions(rig.dir.path(), folder));
        // The file itself may be read again, but QTemporaryDir makes its folder for the owner
        // alone, so another user is stopped at the folder.
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadOther));
        // Only under root does the reader run as another user. Otherwise it is the folder's owner,
        // and there is nothing to refuse.
        if (geteuid() != 0)
            QSKIP("the owner may enter the folder");
        QVERIFY(ask({}));
        QCOMPARE(cli.exitCode(), 1);
        QCOMPARE(cli.readAllStandardError().trimmed(),
                 "Can't read the run history: " + path.toUtf8() + ": Permission denied");
    }

    // The disk fills while a station runs a unit: its end waits, said once,
    // and goes in as soon as the disk takes it again; nothing stays begun.
    void fullDiskEndsLater() {
        SmallDisk disk("256k");
        if (!disk.Problem().isEmpty())
            QSKIP(qPrintable(disk.Problem()));
        Rig rig;
        const QString path = disk.FilePath("history.sqlite");
        rig.cli.env.settings.historyFile = path;
        // A delay of 20 ms slows A down, which leaves time to fill the disk while its run is still
        // going.
        auto a = rig.Plug(StationRig::Unit("A").Latency(std::chrono::milliseconds(20)));
        int step = 0;
        // The condition is checked repeatedly while the station runs, and step takes it through
        // three stages: fill the disk once A is under way, make room and plug B once A has its
        // result, and stop at the second result. A must finish while the disk is full, or its end
        // would not have to wait.
        QCOMPARE(rig.RunStationUntil([&] {
            if (step == 0 && a->frameCount() > 2) {
                // If the disk can't be filled the station is stopped at once; step is then still 0
                // and the check after the run reports it.
                if (!disk.Fill("filler"))
                    return true;
                ++step;
            } else if (step == 1 && rig.Results() == 1) {
                QFile::remove(disk.FilePath("filler"));
                rig.Plug("B");
                ++step;
            }
            return step == 2 && rig.Results() == 2;
        }),
                 0);
        QCOMPARE(step, 2);
        const QStringList said = rig.cli.Err().filter("history");
        // One message only, however often the waiting end was tried.
        QCOMPARE(said.size(), 1);
        QVERIFY2(said[0].startsWith("Can't keep the run history in " + path +
                                    ": can't end a run (it is kept here until the file takes "
                                    "it): database or disk is full"),
                 qPrintable(said[0]));
        QStringList rows;
        for (const history::Row &row : Rows(path))
            rows << QString::fromStdString(row.serial + ":" + row.result);
        // B is newer and comes first. A reads "completed" although its end could not be written
        // when it came.
        QCOMPARE(rows, (QStringList{"B:completed", "A:completed"}));
    }

    // updater-cli history: filters, newest first, and usage errors in the
    // shared form.
    void historyCommand_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("ids"); // the rows shown, by id; or the usage error
        // The rows have ids 1 to 3 and begin at 10:00 UTC on 1, 2 and 3 January 2026: A on line1,
        // which completed, B on line2, which failed, and A on line2, which never ended.
        QTest::newRow("all, newest first") << QStringList{} << "3,2,1";
        QTest::newRow("serial") << QStringList{"--serial", "A"} << "3,1";
        QTest::newRow("station") << QStringList{"--station", "line2"} << "3,2";
        QTest::newRow("station=") << QStringList{"--station=line1"} << "1";
        QTest::newRow("result") << QStringList{"--result", "failed"} << "2";
        QTest::newRow("never ended") << QStringList{"--result", "begun"} << "3";
        QTest::newRow("since a date") << QStringList{"--since", "2026-01-02"} << "3,2";
        // Row 2 begins at 10:00 that day, so it would be lost if the date meant midnight at its
        // start.
        QTest::newRow("until a date: its whole day")
            << QStringList{"--until", "2026-01-02"} << "2,1";
        // The day after this one lies in the year 10000, whose five digits sort as text before
        // "2026". A limit worked out as the start of the next day would therefore find no rows.
        QTest::newRow("until the last day there is")
            << QStringList{"--until", "9999-12-31"} << "3,2,1";
        // 12:00 at +02:00 is 10:00 UTC, exactly when row 2 began. It is shown, so the limit itself
        // is included.
        QTest::newRow("since a time with its offset")
            << QStringList{"--since", "2026-01-02T12:00:00+02:00"} << "3,2";
        // Serial A leaves rows 3 and 1, and line2 leaves only 3. The time is one second after row
        // 1 began, so it rules that row out as well.
        QTest::newRow("filters together")
            << QStringList{"--serial", "A", "--station", "line2", "--since", "2026-01-01T10:00:01Z"}
            << "3";
        QTest::newRow("pending: none sent yet") << QStringList{"--pending"} << "3,2,1";
        QTest::newRow("bad result")
            << QStringList{"--result", "ok"}
            << "updater-cli: --result takes completed, failed, skipped, interrupted, no-device, "
               "cannot-start or begun, not 'ok'";
        QTest::newRow("bad time") << QStringList{"--since", "yesterday"}
                                  << "updater-cli: --since takes a date or a time (2026-12-15, "
                                     "2026-12-15T13:05:01Z), not 'yesterday'";
        QTest::newRow("two forms") << QStringList{"--csv", "--json"}
                                   << "updater-cli: --csv and --json: one form at a time";
        QTest::newRow("a device option")
            << QStringList{"--all"}
            << "updater-cli: history asks what was kept: --all goes with the device commands";
        QTest::newRow("--db without the setting")
            << QStringList{"--db"}
            << "updater-cli: --db asks the line's database, which UPDATER_LINE_DB names (a libpq "
               "connection string or service=NAME): it is not set";
        QTest::newRow("--pending and --db")
            << QStringList{"--pending", "--db"}
            << "updater-cli: --pending shows what the line's database lacks: it goes without --db";
        QTest::newRow("filter without history")
            << QStringList{"update", "--result", "failed"}
            << "updater-cli: --station NAME, --result, --since, --until, --csv, --pending and --db "
               "go with history";
    }
    void historyCommand() {
        QFETCH(QStringList, args);
        QFETCH(QString, ids);
        Rig rig;
        const QString path = rig.cli.env.settings.historyFile;
        {
            std::string problem;
            auto store = history::Store::Open(path.toStdString(), problem);
            QVERIFY(store);
            // Begun in this order in a new file, the runs get the ids 1, 2 and 3 that the table
            // above relies on.
            const std::vector<std::pair<std::string, std::string>> runs{
                {"A", "line1"}, {"B", "line2"}, {"A", "line2"}};
            for (size_t i = 0; i < runs.size(); ++i) {
                RunBegin run;
                run.device.serial = runs[i].first;
                run.facts.station = runs[i].second;
                const long long id = store->Begin(run);
                RunOutcome outcome;
                outcome.result =
                    i == 1 ? RunOutcome::Result::Failed : RunOutcome::Result::Completed;
                // The third run is left without an end, for the "begun" filter.
                if (i < 2)
                    store->End(id, outcome, 0);
            }
        }
        // The store stamped the runs with the present time. Fixed times made from the ids give the
        // date filters known answers: id 2 becomes 2026-01-02T10:00:00.000Z.
        Sql(path, "UPDATE runs SET begun = '2026-01-0' || id || 'T10:00:00.000Z'");
        // A table row that starts with "update" is a whole command; the others are options to
        // history.
        QStringList command = args.value(0) == "update" ? args : QStringList{"history"} + args;
        // JSON lets the ids be read back. It is left off where --csv is given, since the two
        // exclude each other and the row about that brings its own --json.
        if (!args.contains("--csv"))
            command << "--json";
        const int status = rig.cli.Run(command);
        if (ids.startsWith("updater-cli:")) {
            // Wrong usage ends with 2, apart from the 1 of a command that was understood but
            // failed.
            QCOMPARE(status, 2);
            QCOMPARE(rig.cli.Err().value(0), ids);
            return;
        }
        QCOMPARE(status, 0);
        QStringList shown;
        for (const QString &line : rig.cli.Out())
            shown << QString::number(QJsonDocument::fromJson(line.toUtf8())["id"].toInt());
        QCOMPARE(shown.join(','), ids);
    }

    // CSV: a header, then fields quoted where they hold a comma or a quote.
    void historyCsv() {
        Rig rig;
        KeepRun(rig.cli.env.settings.historyFile, "A,1", "Say \"no\", twice");
        QCOMPARE(rig.cli.Run({"history", "--csv"}), 0);
        const QStringList out = rig.cli.Out();
        // One line for the header and one for the single run.
        QCOMPARE(out.size(), 2);
        QVERIFY(out[0].startsWith("id,source,begun,ended,host,station,"));
        // A quote inside a field is doubled and the field is put in quotes, so Say "no", twice
        // becomes "Say ""no"", twice". The serial has a comma and is quoted for that reason alone.
        QVERIFY2(out[1].contains(",\"A,1\",") && out[1].contains(",\"Say \"\"no\"\", twice\","),
                 qPrintable(out[1]));
    }

    // The table's cells come from a file anyone may have written: escaped.
    void historyTableEscapes() {
        Rig rig;
        // The serial carries a terminal colour sequence. The message has a line break that would
        // fake a further line of output, and a sequence that sets a terminal's title.
        KeepRun(rig.cli.env.settings.historyFile, "\x1b[31mRED",
                "x\r\noutcome: completed\x1b]0;owned\a");
        QCOMPARE(rig.cli.Run({"history"}), 0);
        // The raw bytes are checked, since splitting the output into lines could hide a stray
        // carriage return.
        const QByteArray out = rig.cli.out.data();
        QVERIFY2(!out.contains('\x1b') && !out.contains('\r') && !out.contains('\a'),
                 out.constData());
        // The header and one row; an unescaped line break in the message would make a third line.
        QCOMPARE(rig.cli.Out().size(), 2);
        // Control characters appear as visible text: the escape byte as \x1b, the bell as \x07,
        // the line break as \r\n spelled out. The message is the last column, so the line ends
        // with it.
        QVERIFY2(rig.cli.Out()[1].contains("\\x1b[31mRED") &&
                     rig.cli.Out()[1].endsWith("x\\r\\noutcome: completed\\x1b]0;owned\\x07"),
                 out.constData());
        // CSV's fields too: a field of its own, on its row.
        rig.cli.out.buffer().clear();
        rig.cli.out.seek(0);
        QCOMPARE(rig.cli.Run({"history", "--csv"}), 0);
        const QByteArray csv = rig.cli.out.data();
        QVERIFY2(!csv.contains('\x1b') && !csv.contains('\a'), csv.constData());
        // A line break inside quotes would be valid CSV, but here it is escaped too, so every row
        // stays on one line.
        QCOMPARE(csv.count('\n'), 2);
    }

    // The window: its handshake and its download are one run, begun at
    // Connect and completed by the download's outcome.
    void windowRow() {
        Rig rig;
        rig.Plug("W", "3-1.4");
        const QString path = rig.HistoryFile();
        std::string problem;
        // The store belongs to the test and the dialog only gets a pointer to it, so it is opened
        // before the block that holds the dialog and outlives it.
        auto store = history::Store::Open(path.toStdString(), problem);
        QVERIFY(store);
        {
            DialogDriver d;
            d.Open(rig.backend);
            d.dlg->SetSettleTime(std::chrono::milliseconds(0));
            // Set before Connect is pressed, because that is when the run begins.
            d.dlg->SetHistory(store.get());
            QVERIFY(d.Press(d.ConnectButton()));
            // Read through a second, read-only store while the first is still open for writing,
            // which shows that the row is in the file from the start of the run.
            auto rows = Rows(path);
            QCOMPARE(rows.size(), size_t(1));
            QCOMPARE(rows[0].ended, std::string()); // under way until the download ends
            QVERIFY(d.Press(d.UpdateButton()));
            QVERIFY(d.WaitForWorker(1));
            d.Close();
        }
        const auto rows = Rows(path);
        // Still one row: the download completed the one begun at Connect and did not add its own.
        QCOMPARE(rows.size(), size_t(1));
        QCOMPARE(rows[0].program, std::string("Updater"));
        QCOMPARE(rows[0].command, std::string("window"));
        QCOMPARE(rows[0].result, std::string("completed"));
        QCOMPARE(rows[0].versionBefore, std::string("01.02.0A"));
        QCOMPARE(QString::fromStdString(rows[0].versionAfter), QString("01.03.01"));
        QCOMPARE(rows[0].blocks, 7LL);
        QCOMPARE(rows[0].vid, rig.config.m_iVid);
        // The device the window opened, though it looked for it by its ids.
        QCOMPARE(rows[0].serial, std::string("W"));
        QCOMPARE(rows[0].port, std::string("3-1.4"));
        QCOMPARE(rows[0].node, rig.devices[0]->info().path);
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the code moc makes for it has to be
// included here, after the class.
QTEST_MAIN(TestHistory)
#include "tst_history.moc"
