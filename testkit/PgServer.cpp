// SPDX-License-Identifier: MIT
#include "PgServer.h"

#include <QFile>
#include <QProcess>

#include <unistd.h>

namespace {

// Tool names are appended directly, so the trailing slash has to stay.
const QString kBin = "/usr/lib/postgresql/15/bin/";

} // namespace

// Stops at the first step that fails and leaves the reason in Problem(); the object can still be
// destroyed normally.
PgServer::PgServer(bool durable) : m_bDurable(durable) {
    if (!m_dir.isValid()) {
        Fail("no scratch folder");
        return;
    }
    // The postgres user, when the server runs as it, writes here too.
    QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                            QFileDevice::ExeOther | QFileDevice::WriteOther);
    if (!QFile::exists(kBin + "initdb")) {
        Fail(kBin + "initdb is missing: scripts/setup installs postgresql");
        return;
    }
    const QString pw = m_dir.filePath("pw");
    QFile file(pw);
    if (!file.open(QIODevice::WriteOnly) || file.write(kPassword) < 0) {
        Fail("cannot write " + pw);
        return;
    }
    // Closing flushes the password before initdb reads it, and ReadOther lets initdb read it when
    // it runs as postgres.
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::ReadOther);
    if (Run("initdb", {"-D", Data(), "-U", "line", "-A", "scram-sha-256", "--pwfile", pw, "-N"}) &&
        Start())
        SetPassword(kPassword);
}

// Runs before m_dir is destroyed, so the server is stopped before its data folder is removed.
PgServer::~PgServer() {
    // One already stopped (Crash) is no failure here.
    Run("pg_ctl", {"-D", Data(), "-m", "immediate", "stop"}, false);
}

// -w waits until the server is ready, so queries may follow at once. After Crash() this starts on
// the same data, and PostgreSQL recovers from its write-ahead log.
bool PgServer::Start() {
    return Run("pg_ctl", {"-D", Data(), "-l", m_dir.filePath("log"), "-w", "-o",
                          "-k " + m_dir.path() + " -c listen_addresses=''" +
                              (m_bDurable ? "" : " -c fsync=off"),
                          "start"});
}

bool PgServer::Crash() {
    return Run("pg_ctl", {"-D", Data(), "-m", "immediate", "stop"});
}

// Changes only what clients send, not the login's password in the server. The wildcards match any
// host, port and database for the user "line".
bool PgServer::SetPassword(const QString &password) {
    const QString path = m_dir.filePath("pgpass");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(("*:*:*:line:" + password + "\n").toUtf8()) < 0)
        return Fail("cannot write " + path);
    file.close();
    // libpq ignores a password file others may read.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    qputenv("PGPASSFILE", QFile::encodeName(path));
    return true;
}

// libpq takes a host that begins with a slash as the folder of a Unix socket.
QString PgServer::Connection() const {
    return "host=" + m_dir.path() + " dbname=postgres user=line connect_timeout=5";
}

// A statement that returns no rows gives an empty string too, so emptiness alone doesn't prove a
// failure.
QString PgServer::Sql(const QString &sql) const {
    QProcess psql;
    psql.start(kBin + "psql", {"-X", "-A", "-t", "-d", Connection(), "-c", sql});
    psql.waitForFinished(30000);
    return QString::fromUtf8(psql.readAllStandardOutput()).trimmed();
}

QByteArray PgServer::LogTail() const {
    QFile log(m_dir.filePath("log"));
    log.open(QIODevice::ReadOnly);
    return log.readAll().right(4000);
}

// Succeeds only on a normal exit with code 0 within two minutes. With said false, a failure is
// neither warned about nor kept in Problem().
bool PgServer::Run(const QString &tool, const QStringList &args, bool said) {
    QProcess p;
    if (geteuid() == 0)
        p.start("runuser", QStringList{"-u", "postgres", "--", kBin + tool} + args);
    else
        p.start(kBin + tool, args);
    const bool ok =
        p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!ok && said)
        return Fail(tool + ": " +
                    QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError()));
    return ok;
}

// Later failures are still printed, but the first is kept, as the others often follow from it.
// Returns false so that callers can return its result directly.
bool PgServer::Fail(const QString &problem) {
    qWarning("%s", qPrintable(problem));
    if (m_problem.isEmpty())
        m_problem = problem;
    return false;
}
