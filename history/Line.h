// SPDX-License-Identifier: MIT
#pragma once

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

// The line's rows, as Store::Query gives a machine's.
bool QueryLine(const std::string &connection, const Filter &filter, std::vector<Row> &rows,
               std::string &problem);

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
    // report: on the forwarder's thread, whenever the state changes.
    Forwarder(std::string path, std::string connection, std::function<void(const State &)> report,
              std::chrono::milliseconds longestRetry = std::chrono::seconds(5));
    ~Forwarder(); // stops, after the batch under way
    Forwarder(const Forwarder &) = delete;
    Forwarder &operator=(const Forwarder &) = delete;

    // A row was written: look now rather than at the next retry.
    void Wake();

private:
    void Loop();
    void Wait(std::chrono::milliseconds time);
    void Report(const State &state);

    const std::string m_path;
    const std::string m_connection;
    const std::function<void(const State &)> m_report;
    const std::chrono::milliseconds m_longestRetry;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_bStop = false;
    bool m_bWoken = false;
    State m_said; // the forwarder's thread's own
    bool m_bSaid = false;
    std::thread m_thread;
};

} // namespace history
