// SPDX-License-Identifier: MIT
#include "LineDatabase.h"

#include "Columns.h"
#include "PgSession.h"

#include <libpq-fe.h>

#include <memory>

namespace history {

namespace {

// The values of a row, NULL where a row has none.
struct Params {
    // One entry for each placeholder, in step with null; QueryLine fills text on its own and has
    // to level null afterwards.
    std::vector<std::string> text;
    std::vector<bool> null;
    void Add(const std::string &value, bool isNull = false) {
        text.push_back(value);
        null.push_back(isNull);
    }
    // Borrows from text: adding to or destroying this Params makes the pointers stale.
    std::vector<const char *> Values() const {
        std::vector<const char *> values;
        for (size_t i = 0; i < text.size(); ++i)
            values.push_back(null[i] ? nullptr : text[i].c_str());
        return values;
    }
};

// Values and LineSend must agree on the columns' order, as the values are matched to the
// placeholders by position alone. Numbers travel as their digits in text.
bool Send(PgSession &line, const Row &row) {
    Params p;
    for (const Value &v : Values(row, Written::Sent))
        p.Add(v.text, v.null);
    return line.Exec(sql::LineSend(), p.Values()) != nullptr;
}

} // namespace

// A null result means the string was refused, or that memory ran out if error is null too. The
// text is copied, with the connection redacted, before libpq's buffer is freed.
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

// Rows and NoRunsYet are both proper answers; problem is set only for Failed and Stopped. Rows are
// added only after the whole answer has arrived, so a failed query leaves the list empty.
LineAnswer QueryLine(const std::string &connection, const Filter &filter, const LineWaits &waits,
                     std::vector<Row> &rows, std::string &problem) {
    rows.clear();
    if (!CheckConnection(connection, problem))
        return LineAnswer::Failed;
    PgSession line(connection, waits.limits, waits.stopped, waits.notice);
    const auto failed = [&line, &problem] {
        problem = line.Problem();
        return line.WasStopped() ? LineAnswer::Stopped : LineAnswer::Failed;
    };
    if (!line.Connect())
        return failed();
    Params p;
    const std::string query = sql::Select(filter, Dialect::Line, p.text);
    // Select wrote its values straight into text, so null is still empty. Without this, Values()
    // would read past its end; a filter's values are never NULL.
    p.null.assign(p.text.size(), false);
    // Only reads, whatever the role may do.
    if (!line.Run("SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY"))
        return failed();
    const PgSession::Result r = line.Exec(query, p.Values());
    // No station has connected yet: no table, and no runs.
    if (!r && line.State() == "42P01")
        return LineAnswer::NoRunsYet;
    if (!r)
        return failed();
    for (int i = 0; i < PQntuples(r.get()); ++i) {
        Row row;
        // ReadRow picks columns by index, f, within answer row i. A NULL arrives as an empty
        // string, as ColumnText asks.
        ReadRow(row, Dialect::Line, [&r, i](int f) { return PQgetvalue(r.get(), i, f); });
        rows.push_back(std::move(row));
    }
    return LineAnswer::Rows;
}

// Loop may already be running before the constructor returns, so report and notice must be ready
// to be called from another thread by then.
Forwarder::Forwarder(std::string path, std::string connection,
                     std::function<void(const State &)> report,
                     std::function<void(const std::string &)> notice,
                     std::chrono::milliseconds longestRetry, PgLimits limits)
    : m_path(std::move(path)), m_connection(std::move(connection)), m_report(std::move(report)),
      m_notice(std::move(notice)), m_longestRetry(longestRetry), m_limits(limits),
      m_thread([this] { Loop(); }) {}

Forwarder::~Forwarder() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the lock, or a Wait just about to sleep would overlook it and hold up the join
        // until its time ran out.
        m_bStop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void Forwarder::Wake() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bWoken = true;
    }
    m_wake.notify_all();
}

void Forwarder::Wait(std::chrono::milliseconds time) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The condition is tested before sleeping, so a wake or stop that came earlier is not lost,
    // and a spurious wake-up goes back to sleep.
    m_wake.wait_for(lock, time, [this] { return m_bStop || m_bWoken; });
    // One wake is used up by one wait; several that came meanwhile count as one.
    m_bWoken = false;
}

// Called on the forwarder's thread alone, which is why m_said and m_bSaid need no lock. m_report
// runs without the lock held, so it may call Wake.
void Forwarder::Report(const State &state) {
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
        Report({-1, problem});
        return;
    }
    std::unique_ptr<PgSession> line;
    std::chrono::milliseconds retry = kFirstRetry;
    // Used for trouble on either side, so a failing local store costs the line's session as well.
    // With a longest retry of 5 s the waits are 100, 200, 400, 800, 1600, 3200 and then 5000 ms.
    const auto failed = [&](const std::string &why) {
        Report({store->PendingCount(), why});
        line.reset();
        Wait(retry);
        retry = std::min(retry * 2, m_longestRetry);
    };
    while (!Stopped()) {
        if (!line) {
            // A new session makes sure of the table before any row is sent; a failure there is
            // retried like a lost connection.
            line = std::make_unique<PgSession>(
                m_connection, m_limits, [this] { return Stopped(); }, m_notice);
            // Quiet about a table that is there already.
            if (!line->Connect() || !line->Run("BEGIN; SET LOCAL client_min_messages = warning;" +
                                               sql::LineSchema() + "COMMIT;")) {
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
            retry = kFirstRetry;
            Report({0, std::string()});
            Wait(std::chrono::seconds(1));
            continue;
        }
        // The batch is one transaction: a row that fails ends the loop, and none of its rows are
        // kept.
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
        // Must follow the COMMIT: marking rows first could lose them if the commit then failed.
        if (!store->Forwarded(rows, problem)) {
            failed(problem);
            continue;
        }
        retry = kFirstRetry;
        // Counted afresh, since rows may have been written while the batch was on its way.
        Report({store->PendingCount(), std::string()});
    }
}

bool Forwarder::Stopped() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bStop;
}

} // namespace history
