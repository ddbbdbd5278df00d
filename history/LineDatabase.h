// SPDX-License-Identifier: MIT
#pragma once

#include "PgSession.h"
#include "Store.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace history {

// Whether libpq takes connection as a connection string (or "service=NAME");
// problem says why not, without repeating it: it may hold a password.
bool CheckConnection(const std::string &connection, std::string &problem);

// How a caller of the line's database waits: at most limits, and no longer
// than stopped() says false; notices: what the server says beside answers.
struct LineWaits {
    PgLimits limits;
    PgSession::Stopped stopped;
    PgSession::Notice notice;
};
enum class LineAnswer { Rows, NoRunsYet, Failed, Stopped };
// The line's rows, as Store::Query gives a machine's, in a read-only
// session. NoRunsYet: no station has made the table yet.
LineAnswer QueryLine(const std::string &connection, const Filter &filter, const LineWaits &waits,
                     std::vector<Row> &rows, std::string &problem);

// Sends a machine's rows to the line's PostgreSQL database on a thread of its
// own, in batches, each row keyed by its source and local id, so that one
// sent twice is stored once. A database that is down or refuses only delays
// it: it tries again until stopped. Device runs never wait for it.
class Forwarder {
public:
    struct State {
        long long backlog = 0; // rows the line's database lacks; -1: unknown
        std::string problem;   // why rows cannot be sent now; empty while they can
    };
    // report: on the forwarder's thread, whenever the state changes; notice:
    // there too, what the server says beside its answers.
    Forwarder(std::string path, std::string connection, std::function<void(const State &)> report,
              std::function<void(const std::string &)> notice,
              std::chrono::milliseconds longestRetry = std::chrono::seconds(5),
              PgLimits limits = PgLimits());
    // Stops within PgSession::kStopLatency or so: a batch under way is
    // abandoned, and its rows stay pending.
    ~Forwarder();
    Forwarder(const Forwarder &) = delete;
    Forwarder &operator=(const Forwarder &) = delete;

    // A row was written: look now rather than at the next retry.
    void Wake();

private:
    void Loop();
    bool Stopped();
    void Wait(std::chrono::milliseconds time);
    void Report(const State &state);

    const std::string m_path;
    const std::string m_connection;
    const std::function<void(const State &)> m_report;
    const std::function<void(const std::string &)> m_notice;
    const std::chrono::milliseconds m_longestRetry;
    const PgLimits m_limits;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_bStop = false;
    bool m_bWoken = false;
    State m_said; // the forwarder's thread's own
    bool m_bSaid = false;
    std::thread m_thread;
};

} // namespace history
