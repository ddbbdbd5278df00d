// SPDX-License-Identifier: MIT
// updater-cli history: the runs kept on this machine, or on the line's
// database, newest first, as a table, JSON lines or CSV.
#include "Command.h"
#include "history/Columns.h"
#include "history/LineDatabase.h"
#include "text/Escape.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace cli {

namespace {

// What one answer of the line's database may bring: some 150 MB.
constexpr int kMostLineRows = 200000;

QString Q(const std::string &text) {
    return QString::fromStdString(text);
}

QString CsvField(const QJsonValue &value) {
    QString text = value.isDouble() ? QString::number(value.toDouble(), 'f', 0)
                   : value.isBool() ? (value.toBool() ? "true" : "false")
                                    : Escaped(value.toString());
    if (text.contains(',') || text.contains('"') || text.contains('\n') || text.contains('\r'))
        text = '"' + text.replace('"', "\"\"") + '"';
    return text;
}

// The table's columns: enough to answer "what did this unit get, and did it
// work"; the rest is in --json and --csv. Its cells come from a database
// anyone may have written: escaped.
QString Table(const std::vector<history::Row> &rows) {
    const QStringList head{"BEGUN (UTC)", "STATION", "SERIAL", "PORT",
                           "RESULT",      "BEFORE",  "AFTER",  "MESSAGE"};
    std::vector<QStringList> lines{head};
    const auto cell = [](const std::string &text) {
        return text.empty() ? QString("-") : Q(Escaped(text));
    };
    for (const history::Row &row : rows)
        lines.push_back({Q(Escaped(row.begun)), cell(row.station), cell(row.serial), cell(row.port),
                         Q(Escaped(history::ShownResult(row))), cell(row.versionBefore),
                         cell(row.versionAfter), Q(Escaped(row.message))});
    std::vector<int> widths(head.size(), 0);
    for (const QStringList &line : lines)
        for (int i = 0; i < line.size(); ++i)
            widths[size_t(i)] = std::max(widths[size_t(i)], int(line[i].size()));
    QString text;
    for (const QStringList &line : lines) {
        QString out;
        for (int i = 0; i < line.size(); ++i)
            out += i + 1 < line.size() ? line[i].leftJustified(widths[size_t(i)] + 2) : line[i];
        text += out.trimmed() + '\n';
    }
    return text;
}

int Print(Command &command, const std::vector<history::Row> &rows) {
    const Options::HistoryQuery &q = command.options.query;
    QIODevice &out = *command.env.out;
    if (command.options.json) {
        for (const history::Row &row : rows)
            out.write(QJsonDocument(history::JsonOf(row, !q.line)).toJson(QJsonDocument::Compact) +
                      '\n');
    } else if (q.csv) {
        const QStringList header = history::JsonKeys(!q.line);
        out.write((header.join(',') + "\r\n").toUtf8());
        for (const history::Row &row : rows) {
            const QJsonObject o = history::JsonOf(row, !q.line);
            QStringList fields;
            for (const QString &name : header)
                fields << CsvField(o.value(name));
            out.write((fields.join(',') + "\r\n").toUtf8());
        }
    } else {
        out.write(Table(rows).toUtf8());
    }
    return kStatusCompleted;
}

// Nothing kept yet is an answer, not a failure: no JSON lines, the CSV's
// header alone (why on standard error), or a table's line saying why.
int NoRunsYet(Command &command, const QString &why) {
    const QByteArray text = Escaped("No runs yet: " + why).toUtf8() + '\n';
    if (command.options.json)
        return kStatusCompleted;
    if (!command.options.query.csv) {
        command.env.out->write(text);
        return kStatusCompleted;
    }
    command.env.err->write(text);
    return Print(command, {});
}

} // namespace

int HistoryCommand(Command &command) {
    const Options::HistoryQuery &q = command.options.query;
    history::Filter filter;
    filter.serial = q.serial.toStdString();
    filter.station = q.station.toStdString();
    filter.result = q.result.toStdString();
    filter.since = q.since.toStdString();
    filter.until = q.until.toStdString();
    filter.pendingOnly = q.pending;
    std::vector<history::Row> rows;
    std::string problem;
    if (q.line) {
        history::LineWaits waits;
        waits.limits = command.settings.lineLimits;
        station::Interrupts *interrupts = command.settings.interrupts;
        waits.stopped = [interrupts] { return interrupts && interrupts->Take() != 0; };
        // Beside the rows, never among them.
        waits.notice = [&command](const std::string &notice) {
            command.env.err->write(
                "The line's database says: " + QByteArray::fromStdString(notice) + '\n');
        };
        filter.limit = kMostLineRows + 1;
        switch (history::QueryLine(command.settings.lineDb.toStdString(), filter, waits, rows,
                                   problem)) {
        case history::LineAnswer::Rows:
            if (rows.size() > size_t(kMostLineRows)) {
                rows.resize(size_t(kMostLineRows));
                command.env.err->write(QString("More than %1 runs match: the newest %1 are shown; "
                                               "--since and --until ask for the others\n")
                                           .arg(kMostLineRows)
                                           .toUtf8());
            }
            break;
        case history::LineAnswer::NoRunsYet:
            return NoRunsYet(command, "the line's database has no runs table yet");
        case history::LineAnswer::Stopped:
            command.output.Error("Stopped before the line's database answered", kStatusInterrupted);
            return kStatusInterrupted;
        case history::LineAnswer::Failed:
            command.output.Error("Can't ask the line's database: " + Q(problem), kStatusFailed);
            return kStatusFailed;
        }
    } else {
        const QString &path = command.settings.historyFile;
        if (path.isEmpty()) {
            command.output.Error("Can't read the run history: none kept", kStatusFailed);
            return kStatusFailed;
        }
        // Only a file that is not there is no runs yet; one the reader may
        // not reach is a failure, with the system's reason.
        struct stat st {};
        if (stat(QFile::encodeName(path).constData(), &st) != 0) {
            if (errno == ENOENT)
                return NoRunsYet(command, path + " does not exist");
            command.output.Error("Can't read the run history: " + path + ": " + strerror(errno),
                                 kStatusFailed);
            return kStatusFailed;
        }
        const std::unique_ptr<history::Store> store = history::Store::Open(
            QFile::encodeName(path).toStdString(), problem, history::Store::Mode::Read);
        if (!store || !store->Query(filter, rows, problem)) {
            command.output.Error("Can't read the run history: " + Q(problem), kStatusFailed);
            return kStatusFailed;
        }
    }
    return Print(command, rows);
}

} // namespace cli
