// SPDX-License-Identifier: MIT
#include "Store.h"

#include "Columns.h"

#include "protocol/Results.h"
#include "text/Time.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSysInfo>
#include <QUuid>

#include <sqlite3.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace history {

namespace {

// A prepared statement, finalized on every path.
class Statement {
public:
    // A failed prepare leaves m_stmt null. Binding to that does nothing and Step gives
    // SQLITE_ERROR, so callers may chain their binds and check Step alone.
    Statement(sqlite3 *db, const std::string &sql) {
        m_bPrepared = sqlite3_prepare_v2(db, sql.c_str(), -1, &m_stmt, nullptr) == SQLITE_OK;
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    bool Ok() const { return m_bPrepared; }
    Statement &Text(const std::string &value) {
        // SQLite numbers parameters from 1, hence the increment before use. SQLITE_TRANSIENT makes
        // it copy the text, so the caller's string need not outlive the call.
        sqlite3_bind_text(m_stmt, ++m_bound, value.c_str(), int(value.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement &Int(long long value) {
        sqlite3_bind_int64(m_stmt, ++m_bound, value);
        return *this;
    }
    // Takes the next parameters in the order of values, so the list must follow the placeholders
    // of the SQL. More can be bound after it, as WriteEnds does with the key.
    Statement &Bind(const std::vector<Value> &values) {
        for (const Value &v : values) {
            if (v.null)
                sqlite3_bind_null(m_stmt, ++m_bound);
            else if (v.number)
                Int(v.n);
            else
                Text(v.text);
        }
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error.
    int Step() { return m_rc = m_bPrepared ? sqlite3_step(m_stmt) : SQLITE_ERROR; }
    // A NULL column reads as an empty string, since a std::string can't be made from a null
    // pointer.
    std::string ColumnText(int i) const {
        const unsigned char *text = sqlite3_column_text(m_stmt, i);
        return text ? reinterpret_cast<const char *>(text) : std::string();
    }
    long long ColumnInt(int i) const { return sqlite3_column_int64(m_stmt, i); }
    // Tells, after a loop over rows, whether it ended at the last row (SQLITE_DONE) or on an
    // error.
    int Rc() const { return m_rc; }

private:
    sqlite3_stmt *m_stmt = nullptr;
    bool m_bPrepared = false;
    int m_rc = SQLITE_ERROR;
    int m_bound = 0;
};

// Leaves source to the caller: Query fills it in from m_source.
Row RowOf(const Statement &s) {
    Row r;
    ReadRow(r, Dialect::Local, [&s](int i) { return s.ColumnText(i); });
    return r;
}

// The reason SQLite gives, with the system's where it has one ("disk I/O
// error: No space left on device", "unable to open database file:
// Permission denied").
std::string Reason(sqlite3 *db) {
    // sqlite3_open_v2 leaves no handle when it can't allocate one.
    if (!db)
        return "out of memory";
    std::string reason = sqlite3_errmsg(db);
    // Kept by SQLite from the last failed system call: only for a failure
    // that is one.
    const int code = sqlite3_errcode(db) & 0xff;
    const int error = sqlite3_system_errno(db);
    if (error && (code == SQLITE_IOERR || code == SQLITE_CANTOPEN || code == SQLITE_FULL))
        reason += std::string(": ") + strerror(error);
    return reason;
}

// path as an SQLite URI that opens it without a lock or a WAL index.
std::string ImmutableUri(const std::string &path) {
    std::string uri = "file:";
    for (const char c : path) {
        const unsigned char u = static_cast<unsigned char>(c);
        // What is special in a URI must be escaped, or a "?" in a file's name would start the
        // parameters: "/a b?.db" becomes "/a%20b%3F.db". The unsigned char keeps bytes above 127
        // valid for isalnum and two digits long.
        if (isalnum(u) || strchr("/._-~", c)) {
            uri += c;
        } else {
            char escape[4];
            snprintf(escape, sizeof escape, "%%%02X", u);
            uri += escape;
        }
    }
    return uri + "?immutable=1";
}

} // namespace

bool IsResultWord(const std::string &word) {
    return word == "begun" || results::Named(word);
}


// Checks the file from the outside in: the system's view of it, then SQLite's, then its version,
// then its source id. Only Keep creates or changes anything. On failure it returns null with
// problem set, and the half-opened store closes its handle as it goes.
std::unique_ptr<Store> Store::Open(const std::string &path, std::string &problem, Mode mode) {
    std::unique_ptr<Store> store(new Store);
    store->m_path = path;
    const auto fail = [&store, &problem](const std::string &what) {
        problem = store->Said(what);
        return nullptr;
    };
    const bool write = mode == Mode::Keep;
    const QString file = QString::fromStdString(path);
    if (write && !QDir().mkpath(QFileInfo(file).absolutePath()))
        return fail("can't make its folder");
    // SQLite says only "unable to open database file": ask the system why.
    if (QFileInfo::exists(file)) {
        // Never waits on a FIFO, never takes a terminal for its own.
        const int fd =
            open(path.c_str(), (write ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0)
            return fail(strerror(errno));
        // Asks about the descriptor just opened, not the path, so the answer is about that very
        // file.
        struct stat st {};
        const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        close(fd);
        if (!regular)
            return fail("not a regular file");
    }
    const int flags = SQLITE_OPEN_FULLMUTEX |
                      (write ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY);
    // SQLite usually hands over a handle even when it fails; Reason reads the error from it and
    // the destructor closes it.
    if (sqlite3_open_v2(path.c_str(), &store->m_db, flags, nullptr) != SQLITE_OK)
        return fail(Reason(store->m_db));
    // Writers of other processes and the forwarder take turns.
    sqlite3_busy_timeout(store->m_db, 10000);
    std::string error;
    // Looked at before anything is changed: another program's file, or a
    // newer updater's, is left as it was.
    long long schema = store->UserVersion();
    // A reader who may not make the WAL's index beside a history that no
    // one has open (no -wal file) reads the file as it stands.
    const int readOnly = sqlite3_extended_errcode(store->m_db);
    // An immutable open ignores the WAL, so it will do only without a -wal file, which may hold
    // rows the main file does not have yet.
    if (schema < 0 && !write &&
        (readOnly == SQLITE_READONLY_DIRECTORY || readOnly == SQLITE_READONLY_CANTINIT) &&
        !QFileInfo::exists(file + "-wal")) {
        sqlite3_close(store->m_db);
        // Cleared so that the destructor can't close the old handle a second time.
        store->m_db = nullptr;
        if (sqlite3_open_v2(ImmutableUri(path).c_str(), &store->m_db,
                            SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX,
                            nullptr) != SQLITE_OK)
            return fail(Reason(store->m_db));
        schema = store->UserVersion();
    }
    if (schema < 0)
        return fail(Reason(store->m_db));
    if (schema > kSchemaVersion)
        return fail("made by a newer updater (history version " + std::to_string(schema) +
                    "; this one reads version " + std::to_string(kSchemaVersion) + " only)");
    // Tables and version are made in one transaction: tables seen, the
    // version is there to be read, unless the file is another program's.
    if (schema == 0 && store->HasTables() && (schema = store->UserVersion()) == 0)
        return fail("not an updater's history (it holds other tables)");
    // A reader can't make the tables, so an empty file is an error for it; a writer goes on to
    // Make.
    if (!write) {
        if (schema == 0)
            return fail("not an updater's history (it is empty)");
    } else {
        // WAL mode is recorded in the file itself, so it is set only after the checks above. It
        // lets others read while one writes, and FULL syncs the log at each commit, so that a
        // stored run outlasts a power cut.
        if (!store->Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", error))
            return fail(error);
        // Make has already written problem, path included.
        if (schema < kSchemaVersion && !store->Make(problem))
            return nullptr;
    }
    // Read once and kept: Query and TakePending stamp it on each row they return.
    Statement source(store->m_db, "SELECT value FROM meta WHERE key = 'source'");
    if (source.Step() != SQLITE_ROW)
        return fail("it has no source id: not an updater's history");
    store->m_source = source.ColumnText(0);
    return store;
}

// Counts indexes and views too, so anything another program made is noticed. A failed query gives
// false.
bool Store::HasTables() {
    Statement tables(m_db, "SELECT count(*) FROM sqlite_master");
    return tables.Step() == SQLITE_ROW && tables.ColumnInt(0) > 0;
}

// Creates or upgrades the tables and sets the version in one transaction, so other processes see
// either all of it or nothing.
bool Store::Make(std::string &problem) {
    // The reason is passed in before the rollback, which would replace SQLite's last message. If
    // BEGIN itself failed there is nothing to roll back, and that error is ignored.
    const auto fail = [this, &problem](const std::string &what) {
        problem = Said(what);
        std::string ignored;
        Exec("ROLLBACK", ignored);
        return false;
    };
    std::string error;
    // Another process may be making it at the same time: look again inside
    // the write lock.
    if (!Exec("BEGIN IMMEDIATE", error))
        return fail(error);
    // If two processes both saw version 0, the second waits at BEGIN for the first to commit. It
    // then reads kSchemaVersion here, takes none of the branches and only sets the same version
    // again.
    const long long schema = UserVersion();
    if (schema == 0 && HasTables())
        return fail("not an updater's history (it holds other tables)");
    if (schema > 0 && schema < kSchemaVersion) {
        if (!Exec(sql::LocalUpgrade().c_str(), error))
            return fail(error);
    } else if (schema == 0) {
        // Made only with new tables; an upgrade does not make another, as rows are keyed in the
        // line's database by source and local id.
        const std::string uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
        if (!Exec(sql::LocalSchema().c_str(), error))
            return fail(error);
        Statement insert(m_db, "INSERT INTO meta(key, value) VALUES('source', ?)");
        if (insert.Text(uuid).Step() != SQLITE_DONE)
            return fail(Reason(m_db));
    } else if (schema != kSchemaVersion) {
        return fail("its history version " + std::to_string(schema) + " is not this updater's");
    }
    if (!Exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str(), error))
        return fail(error);
    if (!Exec("COMMIT", error))
        return fail(error);
    return true;
}

// -1 means it could not be read, which differs from 0, SQLite's value for a file whose version was
// never set.
long long Store::UserVersion() {
    Statement version(m_db, "PRAGMA user_version");
    return version.Step() == SQLITE_ROW ? version.ColumnInt(0) : -1;
}

Store::~Store() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A last try for endings still held in memory. There is no handle if Open failed before or
        // while opening the file.
        if (m_db)
            WriteEnds();
    }
    sqlite3_close(m_db);
}

std::string Store::Said(const std::string &what) const {
    return m_path + ": " + what;
}

// Takes no lock: callers hold m_mutex, or are still opening a store that no one else has. problem
// is left alone on success.
bool Store::Exec(const char *sql, std::string &problem) {
    char *error = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &error) == SQLITE_OK)
        return true;
    problem = error ? error : sqlite3_errmsg(m_db);
    sqlite3_free(error);
    return false;
}

void Store::Failed(const std::string &what) {
    // Keeps the first failure, which is likely the cause of those after it. Called with m_mutex
    // held, right after the failing step, while SQLite still has its reason.
    if (m_problem.empty())
        m_problem = Said(what + ": " + Reason(m_db));
}

std::string Store::Problem() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_problem;
}

// Adds a run as begun and returns its key for End. On failure it returns 0, which End ignores, so
// the caller need not check.
long long Store::Begin(const RunBegin &run) {
    static const std::string host = QSysInfo::machineHostName().toStdString();
    const RunFacts &f = run.facts;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Endings that could not be written earlier go in before the new run.
    WriteEnds();
    Row r;
    r.begun = NowIso();
    r.host = host;
    r.station = f.station;
    r.program = f.program;
    r.programVersion = f.version;
    r.command = f.command;
    r.vid = run.device.vendorId;
    r.pid = run.device.productId;
    r.serial = run.device.serial;
    r.port = run.device.port;
    r.node = run.device.path;
    r.pairVersion = f.pairVersion;
    r.imageVersion = f.imageVersion;
    r.xmlSha256 = f.xmlSha256;
    r.binSha256 = f.binSha256;
    r.recordFile = run.recordFile;
    r.captureFile = run.captureFile;
    Statement s(m_db, sql::LocalBegin());
    s.Bind(Values(r, Written::Begun));
    if (s.Step() != SQLITE_DONE) {
        Failed("can't add a run");
        return 0;
    }
    // This is the connection's last insert, whichever thread made it, so it must be read before
    // the lock is let go.
    return sqlite3_last_insert_rowid(m_db);
}

void Store::End(long long key, const RunOutcome &outcome, long long blocks) {
    if (key == 0)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    // The time is taken now, so an ending that is written late still tells when the run ended.
    m_unwritten.push_back({key, NowIso(), outcome, blocks});
    WriteEnds();
}

// A full disk must not leave a run that ended as begun for good: its end
// waits here and goes in with the next write that succeeds.
void Store::WriteEnds() {
    while (!m_unwritten.empty()) {
        const Ending &e = m_unwritten.front();
        Row r;
        r.ended = e.ended;
        // Without a handshake versionBefore keeps the default of a new Row.
        if (e.outcome.handshaken)
            r.versionBefore = e.outcome.versionBefore;
        r.versionAfter = e.outcome.version;
        r.result = results::Of(e.outcome.result).word;
        r.code = results::Code(e.outcome);
        r.message = e.outcome.message.English();
        r.blocks = e.blocks;
        Statement s(m_db, sql::LocalEnd());
        s.Bind(Values(r, Written::Ended)).Int(e.key);
        // The ending leaves the queue only once SQLite has taken it. A failure stops the loop, so
        // the others keep their order and wait for the next Begin, End or the destructor.
        if (s.Step() != SQLITE_DONE) {
            Failed("can't end a run (it is kept here until the file takes it)");
            return;
        }
        m_unwritten.pop_front();
    }
}

// The values come from sql::Select in the order of its placeholders and are bound, never pasted
// into the text. After an error rows may hold a part of the answer, so it counts only when this
// returns true.
bool Store::Query(const Filter &filter, std::vector<Row> &rows, std::string &problem) {
    std::vector<std::string> values;
    const std::string query = sql::Select(filter, Dialect::Local, values);
    std::lock_guard<std::mutex> lock(m_mutex);
    Statement s(m_db, query);
    for (const std::string &value : values)
        s.Text(value);
    rows.clear();
    while (s.Step() == SQLITE_ROW)
        rows.push_back(RowOf(s));
    if (s.Rc() != SQLITE_DONE) {
        problem = Said(Reason(m_db));
        return false;
    }
    for (Row &row : rows)
        row.source = m_source;
    return true;
}

// Reads up to limit rows to be sent and changes nothing: they stay pending until Forwarded
// confirms them, so a batch that is given up is simply taken again.
bool Store::TakePending(int limit, std::vector<Pending> &rows, std::string &problem) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Statement s(m_db, sql::LocalPending());
    s.Int(limit);
    rows.clear();
    while (s.Step() == SQLITE_ROW) {
        Pending p;
        // ReadRow returns the index of the column after those of the row, where the revision is
        // read.
        const int revision =
            ReadRow(p.row, Dialect::Local, [&s](int i) { return s.ColumnText(i); });
        p.row.source = m_source;
        p.revision = s.ColumnInt(revision);
        rows.push_back(std::move(p));
    }
    if (s.Rc() != SQLITE_DONE) {
        problem = Said(Reason(m_db));
        return false;
    }
    return true;
}

// Confirms a batch wholly or not at all. Each row goes with the revision TakePending read, which
// tells the state that was sent from a later one.
bool Store::Forwarded(const std::vector<Pending> &rows, std::string &problem) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string error;
    // Takes the write lock at once, so any wait for another writer happens here and not halfway
    // through the batch.
    if (!Exec("BEGIN IMMEDIATE", error)) {
        problem = Said(error);
        return false;
    }
    for (const Pending &p : rows) {
        Statement s(m_db, sql::LocalConfirm());
        s.Int(p.revision).Int(p.row.id).Int(p.revision);
        if (s.Step() != SQLITE_DONE) {
            // Read before the rollback, which would replace SQLite's message.
            problem = Said(Reason(m_db));
            Exec("ROLLBACK", error);
            return false;
        }
    }
    if (!Exec("COMMIT", error)) {
        problem = Said(error);
        // A failed COMMIT can leave the transaction open, and the next BEGIN on this connection
        // would then fail.
        Exec("ROLLBACK", error);
        return false;
    }
    return true;
}

// -1 when the count can't be read, so that it is not taken for an empty backlog.
long long Store::PendingCount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    Statement s(m_db, sql::LocalPendingCount());
    return s.Step() == SQLITE_ROW ? s.ColumnInt(0) : -1;
}

} // namespace history
