// SPDX-License-Identifier: MIT
#include "PgSession.h"

#include "text/Escape.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <poll.h>

namespace history {

namespace {

using Clock = std::chrono::steady_clock;

// A null message gives an empty string, which Redacted later turns into a fixed phrase.
std::string FirstLine(const char *message) {
    std::string text = message ? message : "";
    const size_t end = text.find('\n');
    if (end != std::string::npos)
        text.resize(end);
    return text;
}

// Decides whether a quoted piece of a parse error is libpq's own word, and so may be shown. If
// PQconndefaults returns null for lack of memory, the loop does not run and the answer is false,
// so the piece is hidden rather than shown.
bool IsKeyword(const std::string &word) {
    if (word.size() == 1 && !isalnum(static_cast<unsigned char>(word[0])))
        return true; // missing "=" after ...
    PQconninfoOption *options = PQconndefaults();
    bool found = false;
    for (PQconninfoOption *o = options; o && o->keyword && !found; ++o)
        found = word == o->keyword;
    PQconninfoFree(options);
    return found;
}

void ReplaceAll(std::string &text, const std::string &secret) {
    // An empty secret would be found at every position, and the loop would never end.
    if (secret.empty())
        return;
    for (size_t at = 0; (at = text.find(secret, at)) != std::string::npos;) {
        text.replace(at, secret.size(), "***");
        // Steps over the three stars just written, so that a secret which itself holds a star is
        // not found again in its own replacement: with the secret "*", "a*b" becomes "a***b" and
        // the search goes on at 4.
        at += 3;
    }
}

} // namespace

std::string Redacted(const char *message, const std::string &connection) {
    std::string text = FirstLine(message);
    char *error = nullptr;
    // Null means the string does not parse, and that picks the stricter of the two ways below.
    PQconninfoOption *options = PQconninfoParse(connection.c_str(), &error);
    PQfreemem(error);
    if (options) {
        // A string libpq took: its messages name hosts and users, which help,
        // and never the password; but a password may have been typed anywhere.
        ReplaceAll(text, connection);
        for (PQconninfoOption *o = options; o->keyword; ++o)
            if (o->val && strcmp(o->keyword, "password") == 0)
                ReplaceAll(text, o->val);
        PQconninfoFree(options);
    } else {
        // One it could not parse: whatever it quotes may be the password, and
        // the password may hold a quote itself: the message ends at the first
        // quoted piece that is not a keyword's name.
        std::string out;
        // Copies the text up to each quote and goes on only past pieces IsKeyword accepts. So
        // missing "=" after "abc" in the string becomes missing "=" after "...": the "=" passes,
        // abc does not, and the rest is dropped. A quote that is never closed ends the text in the
        // same way.
        for (size_t at = 0;;) {
            const size_t open = text.find('"', at);
            if (open == std::string::npos) {
                out += text.substr(at);
                break;
            }
            out += text.substr(at, open - at) + '"';
            const size_t close = text.find('"', open + 1);
            const std::string quoted = close == std::string::npos
                                           ? std::string()
                                           : text.substr(open + 1, close - open - 1);
            if (close == std::string::npos || !IsKeyword(quoted)) {
                out += "...\"";
                break;
            }
            out += quoted + '"';
            at = close + 1;
        }
        text = out;
    }
    return text.empty() ? "no reason given" : Escaped(text);
}

PgSession::PgSession(std::string connection, PgLimits limits, Stopped stopped, Notice notice)
    : m_connection(std::move(connection)), m_limits(limits), m_stopped(std::move(stopped)),
      m_notice(std::move(notice)) {}

PgSession::~PgSession() {
    // Non-blocking by then: the goodbye never waits on a silent server.
    PQfinish(m_conn);
}

// Returns false so that a bool method can set the reason and leave in one statement.
bool PgSession::Fail(const std::string &why) {
    m_problem = why;
    return false;
}

// Waits until the socket is ready, in slices short enough to notice a stop. It reads and writes
// nothing itself: after Ready the caller must let libpq move the data. On Failed the reason is
// already in m_problem.
PgSession::Wait PgSession::Await(bool forWrite, Clock::time_point deadline,
                                 std::chrono::milliseconds limit, const char *what) {
    for (;;) {
        // Asked before the deadline, so a stop that comes as time runs out counts as a stop, not
        // as a silent server.
        if (m_stopped && m_stopped()) {
            m_bStopped = true;
            Fail("stopped");
            return Wait::Failed;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Less than a millisecond left is cut to 0 and counts as over. A negative time must not
        // reach poll, which would take it as no limit at all.
        if (left.count() <= 0) {
            // Rounded up to whole seconds: a limit of 1500 ms is told as 2 s, and one of 200 ms as
            // 1 s rather than 0 s.
            Fail("no answer from the server within " +
                 std::to_string((limit.count() + 999) / 1000) + " s while " + what);
            return Wait::Failed;
        }
        // The socket is asked for on each round, since libpq may change it while connecting. Input
        // is watched even when sending: a server that is itself blocked on sending would otherwise
        // never get round to reading.
        pollfd p{PQsocket(m_conn), short(forWrite ? POLLOUT | POLLIN : POLLIN), 0};
        if (p.fd < 0) {
            Fail(Redacted(PQerrorMessage(m_conn), m_connection));
            return Wait::Failed;
        }
        // With 30000 ms left this sleeps for 100, with 40 left for 40. A slice that runs out, or a
        // signal, leads back to the stop and deadline checks above.
        const int r = poll(&p, 1, int(std::min(left, kStopLatency).count()));
        if (r > 0)
            return Wait::Ready;
        if (r < 0 && errno != EINTR) {
            Fail(std::string("poll: ") + strerror(errno));
            return Wait::Failed;
        }
    }
}

// Does nothing while a connection is held, so it can be called before any statement. A failed
// attempt leaves m_conn null, and the next call starts afresh.
bool PgSession::Connect() {
    m_problem.clear();
    if (m_conn)
        return true;
    // Keywords before the string: those the string names win.
    const char *keywords[] = {"keepalives_idle", "keepalives_interval", "keepalives_count",
                              "dbname", nullptr};
    // The last argument of 1 makes libpq expand dbname as a whole connection string. The
    // keepalives give up a peer that vanished after about 10 + 3 * 5 = 25 s.
    const char *values[] = {"10", "5", "3", m_connection.c_str(), nullptr};
    m_conn = PQconnectStartParams(keywords, values, 1);
    if (!m_conn)
        return Fail("out of memory");
    // Set before the first poll, so that notices during the handshake are caught too. libpq keeps
    // the this pointer, so the session must stay where it is while the connection lives; copying
    // is deleted.
    PQsetNoticeProcessor(
        m_conn,
        [](void *self, const char *message) {
            const PgSession &s = *static_cast<PgSession *>(self);
            if (s.m_notice)
                s.m_notice(Redacted(message, s.m_connection));
        },
        this);
    // One deadline for the whole handshake, however many rounds it takes.
    const auto deadline = Clock::now() + m_limits.connect;
    // libpq asks that the first wait after the start be one for writing. A status already bad, as
    // after a string that does not parse, has no socket to wait for.
    PostgresPollingStatusType state =
        PQstatus(m_conn) == CONNECTION_BAD ? PGRES_POLLING_FAILED : PGRES_POLLING_WRITING;
    while (state != PGRES_POLLING_OK) {
        if (state == PGRES_POLLING_FAILED ||
            Await(state == PGRES_POLLING_WRITING, deadline, m_limits.connect, "connecting") ==
                Wait::Failed) {
            // When Await failed it has already said why. libpq's own reason must be read before
            // PQfinish frees it.
            if (state == PGRES_POLLING_FAILED)
                Fail(Redacted(PQerrorMessage(m_conn), m_connection));
            PQfinish(m_conn);
            m_conn = nullptr;
            return false;
        }
        state = PQconnectPoll(m_conn);
    }
    // From here on sending may leave data in libpq's buffer, which is why Exec loops on PQflush.
    PQsetnonblocking(m_conn, 1);
    return true;
}

// Sends one request and reads its answer to the end. A refusal by the server sets m_state and
// keeps the connection; other failures go through broken, which drops it, and Connect must be
// called again.
PgSession::Result PgSession::Exec(const std::string &sql, const std::vector<const char *> &values) {
    Result none(nullptr, PQclear);
    m_problem.clear();
    m_state.clear();
    // Never again silently: what went before it on a broken one is lost.
    if (!m_conn) {
        Fail("not connected");
        return none;
    }
    // Without values the text may hold several statements separated by semicolons; with values
    // PostgreSQL takes only one. The null types leave the server to infer them, and values and
    // answers travel as text.
    const int sent = values.empty()
                         ? PQsendQuery(m_conn, sql.c_str())
                         : PQsendQueryParams(m_conn, sql.c_str(), int(values.size()), nullptr,
                                             values.data(), nullptr, nullptr, 0);
    auto deadline = Clock::now() + m_limits.statement;
    // Anything short of a whole answer leaves the connection in the middle
    // of a statement: it is not used again.
    const auto broken = [this](const std::string &why) {
        // An empty reason means that Await has already set one. Callers read libpq's message
        // before they get here, while the connection still exists.
        if (!why.empty())
            m_problem = why;
        PQfinish(m_conn);
        m_conn = nullptr;
        return Result(nullptr, PQclear);
    };
    if (!sent)
        return broken(Redacted(PQerrorMessage(m_conn), m_connection));
    // PQflush gives 0 when all is sent, 1 when some is left and -1 on failure. The deadline is not
    // renewed here, so sending as a whole has one limit. m_problem was cleared above: if it is set
    // now, it came from Await.
    for (int flushed; (flushed = PQflush(m_conn)) != 0;) {
        if (flushed < 0 || Await(true, deadline, m_limits.statement, "sending") == Wait::Failed ||
            !PQconsumeInput(m_conn))
            return broken(flushed < 0 || m_problem.empty()
                              ? Redacted(PQerrorMessage(m_conn), m_connection)
                              : std::string());
    }
    // The last good result and the first error are kept while the others are freed: libpq takes no
    // new statement until PQgetResult has returned null.
    Result last(nullptr, PQclear);
    Result error(nullptr, PQclear);
    for (;;) {
        // Only when libpq is not busy can PQgetResult be called without blocking beyond the reach
        // of the deadline.
        while (!PQisBusy(m_conn)) {
            Result r(PQgetResult(m_conn), PQclear);
            if (!r) {
                // An error in any of several statements outweighs the good results around it.
                if (!error)
                    return last;
                m_problem = Redacted(PQresultErrorMessage(error.get()), m_connection);
                const char *state = PQresultErrorField(error.get(), PG_DIAG_SQLSTATE);
                m_state = state ? state : "";
                return none;
            }
            const ExecStatusType status = PQresultStatus(r.get());
            if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK ||
                status == PGRES_EMPTY_QUERY)
                last = std::move(r);
            else if (!error)
                error = std::move(r);
        }
        if (Await(false, deadline, m_limits.statement, "waiting for an answer") == Wait::Failed)
            return broken(std::string());
        // A long answer that keeps coming is no silence.
        deadline = Clock::now() + m_limits.statement;
        if (!PQconsumeInput(m_conn))
            return broken(Redacted(PQerrorMessage(m_conn), m_connection));
    }
}

} // namespace history
