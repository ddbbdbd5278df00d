// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A PostgreSQL 15 server of the caller's own in a scratch folder, reached by
// its Unix socket only, for as long as the object lives. The login "line"
// has kPassword, given by a password file (PGPASSFILE, set for this process)
// rather than the connection string. PostgreSQL refuses to run as root: as
// root the server runs as the postgres user Debian's package makes.
class PgServer {
public:
    static constexpr const char *kPassword = "line-secret";

    // Made and started: see Problem(). Without fsync unless durable: a
    // test's data need not outlive the machine.
    explicit PgServer(bool durable = false);
    ~PgServer();
    PgServer(const PgServer &) = delete;
    PgServer &operator=(const PgServer &) = delete;

    // Empty while every step went as asked; else the first failure.
    QString Problem() const { return m_problem; }

    bool Start();
    // As a crash: no shutdown checkpoint, connections cut.
    bool Crash();
    // The password the password file gives from now on.
    bool SetPassword(const QString &password);

    QString Connection() const;
    // psql's unaligned answer, trimmed; empty when it failed.
    QString Sql(const QString &sql) const;
    // The end of the server's log, for a failure's report.
    QByteArray LogTail() const;

private:
    QString Data() const { return m_dir.filePath("data"); }
    bool Run(const QString &tool, const QStringList &args, bool said = true);
    bool Fail(const QString &problem);

    QTemporaryDir m_dir;
    const bool m_bDurable;
    QString m_problem;
};
