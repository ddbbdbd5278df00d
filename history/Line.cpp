// SPDX-License-Identifier: MIT
#include "Line.h"

#include "PgSession.h"

#include <libpq-fe.h>

#include <memory>

namespace history {

namespace {

// Made by the first station to connect; the lock keeps two that start
// together from racing on the catalogue.
const char kLineSchema[] = R"(
SELECT pg_advisory_xact_lock(7395301);
CREATE TABLE IF NOT EXISTS runs(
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
CREATE INDEX IF NOT EXISTS runs_serial ON runs(serial, begun);
CREATE INDEX IF NOT EXISTS runs_begun ON runs(begun);
)";

// The 26 placeholders follow the column list, and Send adds its values in that same order, so a
// new column has to go into both at the same place. On a repeated key only what the end of a run
// can change is overwritten; host, serial, begun and the rest keep what was first stored.
const char kUpsert[] =
    "INSERT INTO runs(source, local_id, begun, ended, host, station, program, program_version, "
    "command, vid, pid, serial, port, node, version_before, version_after, pair_version, "
    "image_version, xml_sha256, bin_sha256, result, code, message, blocks, record_file, "
    "capture_file) VALUES($1,$2,$3,$4,$5,$6,$7,$8,$9,$10,$11,$12,$13,$14,$15,$16,$17,$18,$19,"
    "$20,$21,$22,$23,$24,$25,$26) ON CONFLICT (source, local_id) DO UPDATE SET "
    "ended = EXCLUDED.ended, version_before = EXCLUDED.version_before, "
    "version_after = EXCLUDED.version_after, result = EXCLUDED.result, code = EXCLUDED.code, "
    "message = EXCLUDED.message, blocks = EXCLUDED.blocks, received = now()";

// %s takes a column name. The time is turned to UTC first, so the session's time zone does not
// matter, and the quoted T and Z are copied as they are: 2024-03-01T08:05:09.120Z. A NULL time
// stays NULL.
const char kTime[] = "to_char(%s AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')";

// The values of a row, NULL where a row has none.
struct Params {
    // The two vectors run in parallel: text[i] and null[i] describe placeholder $i+1, so both must
    // grow together.
    std::vector<std::string> text;
    std::vector<bool> null;
    void Add(const std::string &value, bool isNull = false) {
        text.push_back(value);
        null.push_back(isNull);
    }
    void Add(long long value) { Add(std::to_string(value)); }
    // The pointers lead into text, so they hold only while this Params lives and nothing more is
    // added to it.
    std::vector<const char *> Values() const {
        std::vector<const char *> values;
        for (size_t i = 0; i < text.size(); ++i)
            values.push_back(null[i] ? nullptr : text[i].c_str());
        return values;
    }
};

// Upserts one row inside the transaction that Loop has opened; false leaves it to the caller to
// give up the batch.
bool Send(PgSession &line, const Row &row) {
    Params p;
    p.Add(row.source);
    p.Add(row.id);
    p.Add(row.begun);
    p.Add(row.ended, row.ended.empty());
    for (const std::string *s :
         {&row.host, &row.station, &row.program, &row.programVersion, &row.command})
        p.Add(*s);
    p.Add(row.vid);
    p.Add(row.pid);
    p.Add(row.serial);
    p.Add(row.port);
    p.Add(row.node);
    p.Add(row.versionBefore, row.versionBefore.empty());
    p.Add(row.versionAfter, row.versionAfter.empty());
    for (const std::string *s :
         {&row.pairVersion, &row.imageVersion, &row.xmlSha256, &row.binSha256})
        p.Add(*s);
    // Until a run has ended, its result, code and message go as NULL, so a code of 0 cannot be
    // taken for an outcome. QueryLine's "begun" filter relies on the same mark, a NULL ended.
    const bool ended = !row.ended.empty();
    p.Add(row.result, !ended);
    // Spelled as text here because the overload for numbers cannot carry the NULL flag.
    p.Add(std::to_string(row.code), !ended);
    p.Add(row.message, !ended);
    p.Add(row.blocks);
    p.Add(row.recordFile);
    p.Add(row.captureFile);
    return line.Exec(kUpsert, p.Values()) != nullptr;
}

} // namespace

// Only parses the string; no server is contacted. On failure libpq hands over an error text that
// must be freed with PQfreemem, or none at all when memory ran out, hence the fallback.
bool CheckConnection(const std::string &connection, std::string &problem) {
    char *error = nullptr;
    PQconninfoOption *options = PQconninfoParse(connection.c_str(), &error);
    if (options) {
        PQconninfoFree(options);
        return true;
    }
    problem = Redacted(error ? error : "out of memory", connection);
    PQfreemem(error);
    return false;
}

LineAnswer QueryLine(const std::string &connection, const Filter &filter, const LineWaits &waits,
                     std::vector<Row> &rows, std::string &problem) {
    // Cleared before anything can fail, so a caller never sees rows of an earlier query beside a
    // failure.
    rows.clear();
    if (!CheckConnection(connection, problem))
        return LineAnswer::Failed;
    PgSession line(connection, waits.limits, waits.stopped, waits.notice);
    // Tells a wait that was called off from a real failure; both leave the session's words in
    // problem.
    const auto failed = [&line, &problem] {
        problem = line.Problem();
        return line.WasStopped() ? LineAnswer::Stopped : LineAnswer::Failed;
    };
    if (!line.Connect())
        return failed();
    char begun[128], ended[128];
    snprintf(begun, sizeof begun, kTime, "begun");
    snprintf(ended, sizeof ended, kTime, "ended");
    std::string sql = std::string("SELECT source, local_id, ") + begun + ", " + ended +
                      ", host, station, program, program_version, command, vid, pid, serial, "
                      "port, node, version_before, version_after, pair_version, image_version, "
                      "xml_sha256, bin_sha256, result, code, message, blocks, record_file, "
                      "capture_file FROM runs WHERE true";
    Params p;
    // Adds a condition only for a filter that is set. The value goes into p first, so its size is
    // the placeholder's number: with no serial, station becomes $1 and since $2. Filter text thus
    // never enters the statement itself.
    const auto where = [&sql, &p](const char *clause, const std::string &value) {
        if (value.empty())
            return;
        p.Add(value);
        sql += std::string(clause) + "$" + std::to_string(p.text.size());
    };
    where(" AND serial = ", filter.serial);
    where(" AND station = ", filter.station);
    where(" AND begun >= ", filter.since);
    where(" AND begun < ", filter.until);
    // "begun" is no stored result: such a run has NULL there, so it is found by its missing end.
    if (filter.result == "begun")
        sql += " AND ended IS NULL";
    else
        where(" AND result = ", filter.result);
    // Source and id settle the order of runs that began at the same moment, so a limit cuts at a
    // definite place.
    sql += " ORDER BY begun DESC, source, local_id DESC";
    if (filter.limit > 0)
        sql += " LIMIT " + std::to_string(filter.limit);
    // Only reads, whatever the role may do.
    if (!line.Run("SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY"))
        return failed();
    const PgSession::Result r = line.Exec(sql, p.Values());
    // No station has connected yet: no table, and no runs.
    if (!r && line.State() == "42P01")
        return LineAnswer::NoRunsYet;
    if (!r)
        return failed();
    for (int i = 0; i < PQntuples(r.get()); ++i) {
        // Each call of text or number moves f on by one, so fields must be read exactly in the
        // SELECT's order. libpq gives NULL as an empty string, which number turns into 0.
        int f = 0;
        const auto text = [&r, i, &f] { return std::string(PQgetvalue(r.get(), i, f++)); };
        const auto number = [&text] { return std::atoll(text().c_str()); };
        Row row;
        row.source = text();
        row.id = number();
        ReadFields(row, text, number);
        rows.push_back(std::move(row));
    }
    return LineAnswer::Rows;
}

// The thread starts within the initializer list, so whatever Loop uses must be declared before
// m_thread in the class.
Forwarder::Forwarder(std::string path, std::string connection,
                     std::function<void(const State &)> report,
                     std::function<void(const std::string &)> notice,
                     std::chrono::milliseconds longestRetry, PgLimits limits)
    : m_path(std::move(path)), m_connection(std::move(connection)), m_report(std::move(report)),
      m_notice(std::move(notice)), m_longestRetry(longestRetry), m_limits(limits),
      m_thread([this] { Loop(); }) {}

Forwarder::~Forwarder() {
    {
        // The flag is set under the lock so that Wait cannot miss it between testing its condition
        // and going to sleep.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStop = true;
    }
    m_wake.notify_all();
    // Loop uses the members until it returns, so they may not go before the join.
    m_thread.join();
}

// The flag outlasts the notification: a wake that comes while a batch is being sent makes the next
// Wait return at once.
void Forwarder::Wake() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bWoken = true;
    }
    m_wake.notify_all();
}

void Forwarder::Wait(std::chrono::milliseconds time) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_wake.wait_for(lock, time, [this] { return m_bStop || m_bWoken; });
    m_bWoken = false;
}

void Forwarder::Report(const State &state) {
    // Repeats are swallowed. m_bSaid lets the very first state through even if it equals a default
    // State, with no backlog and no problem.
    if (m_bSaid && state.backlog == m_said.backlog && state.problem == m_said.problem)
        return;
    m_bSaid = true;
    m_said = state;
    m_report(state);
}

void Forwarder::Loop() {
    constexpr int kBatch = 500;
    constexpr std::chrono::milliseconds kFirstRetry{100};
    std::string problem;
    std::unique_ptr<Store> store = Store::Open(m_path, problem);
    if (!store) {
        // Without the local history there is nothing to send: the thread ends here for good, and
        // later wakes have no effect.
        Report({-1, problem});
        return;
    }
    std::unique_ptr<PgSession> line;
    std::chrono::milliseconds retry = kFirstRetry;
    // why may belong to the session, so it is reported before the reset. Dropping the session also
    // drops its open transaction, and the next round connects anew. The waits double from 100 ms:
    // 200, 400 and so on up to m_longestRetry, the last step being cut to it. A wake ends a wait
    // early but does not stop the doubling.
    const auto failed = [&](const std::string &why) {
        Report({store->PendingCount(), why});
        line.reset();
        Wait(retry);
        retry = std::min(retry * 2, m_longestRetry);
    };
    while (!Stopped()) {
        if (!line) {
            // The session asks Stopped() while it waits, so a stop need not sit out a slow server.
            line = std::make_unique<PgSession>(
                m_connection, m_limits, [this] { return Stopped(); }, m_notice);
            // Quiet about a table that is there already.
            if (!line->Connect() ||
                !line->Run(std::string("BEGIN; SET LOCAL client_min_messages = warning;") +
                           kLineSchema + "COMMIT;")) {
                failed(line->Problem());
                continue;
            }
        }
        std::vector<Store::Pending> rows;
        if (!store->TakePending(kBatch, rows, problem)) {
            failed(problem);
            continue;
        }
        if (rows.empty()) {
            // Connecting alone does not reset the wait; an empty backlog or a confirmed batch
            // does.
            retry = kFirstRetry;
            Report({0, std::string()});
            // Looks again after a second even without a wake.
            Wait(std::chrono::seconds(1));
            continue;
        }
        bool sent = line->Run("BEGIN");
        for (size_t i = 0; sent && i < rows.size(); ++i)
            sent = Send(*line, rows[i].row);
        // Confirmed here only once the line has them: a crash between the two
        // sends them again, and the key keeps them single. A stop abandons
        // the batch, which stays pending for the next start.
        if (!sent || !line->Run("COMMIT")) {
            failed(line->Problem());
            continue;
        }
        // If this fails, the line has the rows but they still count as pending here; they go
        // again, and the upsert only overwrites them.
        if (!store->Forwarded(rows, problem)) {
            failed(problem);
            continue;
        }
        retry = kFirstRetry;
        // No wait after a success: 1200 pending rows go as 500, 500 and 200, and the next, empty
        // take ends the run.
        Report({store->PendingCount(), std::string()});
    }
}

// Takes m_mutex, which is not recursive, so it must not be called with the lock held; Wait reads
// m_bStop directly for that reason.
bool Forwarder::Stopped() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bStop;
}

} // namespace history
