// SPDX-License-Identifier: MIT
// The run history's costs: a run's two rows on the station (begun, then
// ended, each on the disk before the call returns; goal: under 2 ms per run),
// a query by serial among 1,000,000 runs (goal: under 10 ms), and the line's
// database's intake from one station, in rows per second (no goal), on a
// PostgreSQL server of its own. Prints figures; with --goals, fails when one
// is missed.
#include "PgServer.h"
#include "history/LineDatabase.h"
#include "history/Store.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QtGlobal>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

RunBegin Unit(int i) {
    RunBegin run;
    run.facts.program = "updater-cli";
    run.facts.version = "1.0";
    run.facts.command = "update";
    run.facts.station = "line1";
    run.facts.pairVersion = "v01.03.01";
    run.device.vendorId = 0x1234;
    run.device.productId = 0x5678;
    run.device.serial = "A" + std::to_string(i);
    run.device.port = "1-1." + std::to_string(i % 32 + 1);
    run.device.path = "/dev/hidraw" + std::to_string(i % 32);
    return run;
}

// Runs begun and ended one after another, as a station's devices end.
bool RunCost(const std::string &path, int runs, bool goals) {
    std::string problem;
    auto store = history::Store::Open(path, problem);
    if (!store) {
        fprintf(stderr, "bench_history: %s\n", problem.c_str());
        return false;
    }
    RunOutcome completed;
    completed.result = RunOutcome::Result::Completed;
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const Clock::time_point start = Clock::now();
        const long long key = store->Begin(Unit(i));
        store->End(key, completed, 4096);
        ms.push_back(Ms(Clock::now() - start));
        if (key == 0)
            return false;
    }
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2], worst = ms.back();
    const bool met = median < 2.0;
    printf("history: a run's rows, begun and ended, %d runs on the disk: median %.2f ms, worst "
           "%.2f ms (goal: under 2 ms): %s\n",
           runs, median, worst, met ? "met" : "MISSED");
    return met || !goals;
}

// rows completed runs, none yet sent, put in at once beside the store's own.
bool Fill(const std::string &path, int rows) {
    {
        std::string problem;
        auto store = history::Store::Open(path, problem); // its schema
        if (!store)
            return false;
    }
    sqlite3 *db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
        return false;
    // One transaction, generated rows: only what follows is timed.
    const std::string fill =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(rows) +
        ") INSERT INTO runs(begun, ended, host, station, program, program_version, command, vid, "
        "pid, serial, port, node, pair_version, image_version, xml_sha256, bin_sha256, result, "
        "record_file, capture_file) SELECT printf('2026-%02d-%02dT%02d:%02d:00Z', i % 12 + 1, "
        "i % 28 + 1, i % 24, i % 60), printf('2026-%02d-%02dT%02d:%02d:30Z', i % 12 + 1, "
        "i % 28 + 1, i % 24, i % 60), 'host', 'line1', 'updater-cli', '1.0', 'update', "
        "4660, 22136, 'S' || i, '1-1', '/dev/hidraw0', 'v01.03.01', '', '', '', 'completed', '', "
        "'' FROM n";
    char *error = nullptr;
    const bool filled = sqlite3_exec(db, fill.c_str(), nullptr, nullptr, &error) == SQLITE_OK;
    if (!filled)
        fprintf(stderr, "bench_history: %s\n", error != nullptr ? error : "fill failed");
    sqlite3_free(error);
    sqlite3_close(db);
    return filled;
}

// rows runs put in at once beside the store's own, then the newest of one
// unit's runs asked for by its serial, as `updater-cli history --serial` does.
bool QueryCost(const std::string &path, int rows, bool goals) {
    if (!Fill(path, rows))
        return false;
    std::string problem;
    auto store = history::Store::Open(path, problem);
    if (!store)
        return false;
    std::vector<double> ms;
    size_t found = 0;
    for (int i = 0; i < 50; ++i) {
        history::Filter filter;
        filter.serial = "S" + std::to_string(1 + (i * 7919) % rows);
        std::vector<history::Row> result;
        const Clock::time_point start = Clock::now();
        if (!store->Query(filter, result, problem))
            return false;
        ms.push_back(Ms(Clock::now() - start));
        found += result.size();
    }
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2];
    const bool met = median < 10.0 && found == 50;
    printf("history: a query by serial among %d runs: median %.3f ms, worst %.3f ms (goal: under "
           "10 ms): %s\n",
           rows, median, ms.back(), met ? "met" : "MISSED");
    return found == 50 && (met || !goals);
}

// A station's rows, all waiting, sent to the line's database: the time from
// the forwarder's start until it has confirmed the last of them.
bool LineIntake(const std::string &path, int rows) {
    const PgServer server(true); // as durable as a line's
    if (!server.Problem().isEmpty() || !Fill(path, rows))
        return false;
    std::mutex mutex;
    std::condition_variable changed;
    history::Forwarder::State state{-1, {}};
    const Clock::time_point start = Clock::now();
    Clock::time_point end;
    {
        history::Forwarder forwarder(path, server.Connection().toStdString(),
                                     [&](const history::Forwarder::State &now) {
                                         std::lock_guard<std::mutex> lock(mutex);
                                         state = now;
                                         end = Clock::now();
                                         changed.notify_all();
                                     },
                                     {});
        std::unique_lock<std::mutex> lock(mutex);
        if (!changed.wait_for(lock, std::chrono::minutes(10), [&] { return state.backlog == 0; })) {
            fprintf(stderr, "bench_history: the line's database took too long: %s\n",
                    state.problem.c_str());
            return false;
        }
    }
    const QString arrived = server.Sql("SELECT count(*) FROM runs");
    const double seconds = std::chrono::duration<double>(end - start).count();
    printf("history: the line's database's intake from one station, %d runs: %.2f s, %.0f rows per "
           "second\n",
           rows, seconds, rows / seconds);
    if (arrived != QString::number(rows)) {
        fprintf(stderr, "bench_history: %s runs in the line's database, not %d\n",
                qPrintable(arrived), rows);
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    bool goals = false;
    int runs = 500, rows = 1000000, lineRows = 50000;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--goals") == 0)
            goals = true;
        else if (strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = atoi(argv[++i]);
        else if (strcmp(argv[i], "--rows") == 0 && i + 1 < argc)
            rows = atoi(argv[++i]);
        else if (strcmp(argv[i], "--line-rows") == 0 && i + 1 < argc)
            lineRows = atoi(argv[++i]);
    }
    // On the disk the station writes to, not in memory: TMPDIR says where.
    QTemporaryDir dir;
    if (!dir.isValid() || runs < 1 || rows < 50 || lineRows < 1)
        return 1;
    // Each runs, whatever the others give.
    const bool runsMet = RunCost(dir.filePath("runs.sqlite").toStdString(), runs, goals);
    const bool queryMet = QueryCost(dir.filePath("query.sqlite").toStdString(), rows, goals);
    const bool intake = LineIntake(dir.filePath("line.sqlite").toStdString(), lineRows);
    const bool ok = runsMet && queryMet && intake;
    return ok ? 0 : 1;
}
