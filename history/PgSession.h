// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct pg_conn;
struct pg_result;

namespace history {

// How long the line's database may keep a caller waiting. A server that
// takes the connection and never answers is a failure after these, never a
// hang.
struct PgLimits {
    std::chrono::milliseconds connect{10000};
    std::chrono::milliseconds statement{30000};
};

// libpq's message with whatever it quotes of connection removed: a parse
// error quotes the string (or a piece of it) and the string may hold a
// password. Only its first line: the rest is hints.
std::string Redacted(const char *message, const std::string &connection);

// One connection to the line's PostgreSQL, every wait of it bounded by
// PgLimits and given up at once (within kStopLatency) when stopped() says
// so. Its notices go to notice, never to standard error.
class PgSession {
public:
    static constexpr std::chrono::milliseconds kStopLatency{100};
    using Stopped = std::function<bool()>;
    using Notice = std::function<void(const std::string &)>;

    PgSession(std::string connection, PgLimits limits, Stopped stopped, Notice notice = {});
    ~PgSession(); // abandons what is under way: the server may roll it back
    PgSession(const PgSession &) = delete;
    PgSession &operator=(const PgSession &) = delete;

    bool Connect();
    // A statement, with parameters (nullptr for NULL), once connected. Null
    // with Problem() set when it failed, was stopped or took too long; after
    // all but a refusal by the server, the connection is gone.
    using Result = std::unique_ptr<pg_result, void (*)(pg_result *)>;
    Result Exec(const std::string &sql, const std::vector<const char *> &values = {});
    bool Run(const std::string &sql) { return Exec(sql) != nullptr; }

    // Why the last call failed: libpq's reason without the connection's text.
    const std::string &Problem() const { return m_problem; }
    // The SQLSTATE of the last failed statement ("42P01"), empty if none.
    const std::string &State() const { return m_state; }
    bool WasStopped() const { return m_bStopped; }

private:
    enum class Wait { Ready, Failed };
    Wait Await(bool forWrite, std::chrono::steady_clock::time_point deadline,
               std::chrono::milliseconds limit, const char *what);
    bool Fail(const std::string &why);

    const std::string m_connection;
    const PgLimits m_limits;
    const Stopped m_stopped;
    const Notice m_notice;
    pg_conn *m_conn = nullptr;
    std::string m_problem;
    std::string m_state;
    bool m_bStopped = false;
};

} // namespace history
