// SPDX-License-Identifier: MIT
#pragma once

#include "job/RunHistory.h"

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct sqlite3;

namespace history {

// One run as the history keeps it. Times are UTC, ISO 8601 with
// milliseconds; ended is empty for a run that never ended.
struct Row {
    long long id = 0;
    std::string source; // the database the row was first written to
    std::string begun, ended;
    std::string host, station, program, programVersion, command;
    int vid = 0, pid = 0;
    std::string serial, port, node;
    std::string versionBefore, versionAfter;
    std::string pairVersion, imageVersion, xmlSha256, binSha256;
    // updater-cli's JSON's: its result, and its code (the final message's
    // number, or the ending's name); empty while the run is under way.
    std::string result, code;
    std::string message;
    long long blocks = 0;
    std::string recordFile, captureFile;
    bool pending = false; // not yet in the line's database as it is now
};

// Which rows a query returns, newest first.
struct Filter {
    std::string serial, station, result;
    std::string since, until; // ISO 8601 UTC, compared as text; empty: open
    bool pendingOnly = false;
    int limit = 0; // 0: all
};

// Whether Filter::result takes word: a result, an ending's name (the failed
// runs of that code), or begun.
bool IsResultWord(const std::string &word);

// The machine's history: an SQLite file in WAL mode, each write on disk
// (synchronous=FULL) before the call returns. Safe from any thread; a
// second Store on the same file (another process, the forwarder) may read
// and write beside it.
class Store : public IRunHistory {
public:
    static constexpr int kSchemaVersion = 2;

    enum class Mode {
        Keep, // to write runs: made with its folder when missing
        Read, // to ask it: never made, converted or written, by a reader who may only read
              // (an older updater's rows are read as this one spells them)
    };
    // Opens path. Null with problem naming the file and what is wrong; a
    // file that is not this updater's history (or a newer one's) is left
    // as it was.
    static std::unique_ptr<Store> Open(const std::string &path, std::string &problem,
                                       Mode mode = Mode::Keep);
    ~Store() override;

    const std::string &Path() const { return m_path; }

    long long Begin(const RunBegin &run) override;
    void End(long long key, const RunOutcome &outcome, long long blocks) override;
    // The first write that failed, naming the file; empty while all went in.
    std::string Problem() const;

    bool Query(const Filter &filter, std::vector<Row> &rows, std::string &problem);
    // Rows written since they were last forwarded, oldest first, each with
    // the revision to confirm.
    struct Pending {
        Row row;
        long long revision = 0;
    };
    bool TakePending(int limit, std::vector<Pending> &rows, std::string &problem);
    bool Forwarded(const std::vector<Pending> &rows, std::string &problem);
    long long PendingCount();

private:
    Store() = default;
    bool Exec(const char *sql, std::string &problem);
    bool HasTables();
    void WriteEnds();
    bool Make(std::string &problem); // or brings an older updater's up to date
    long long UserVersion();         // -1: unreadable
    std::string Said(const std::string &what) const;
    void Failed(const std::string &what);

    std::string m_path;
    std::string m_source;
    sqlite3 *m_db = nullptr;
    mutable std::mutex m_mutex;
    std::string m_problem;
    struct Ending {
        long long key;
        std::string ended;
        RunOutcome outcome;
        long long blocks;
    };
    std::deque<Ending> m_unwritten; // ends the file refused, oldest first
};

} // namespace history
