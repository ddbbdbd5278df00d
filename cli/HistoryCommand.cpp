// SPDX-License-Identifier: MIT
// updater-cli history: the runs kept on this machine, or on the line's
// database, newest first, as a table, JSON lines or CSV.
#include "Command.h"
#include "history/Line.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace cli {

namespace {

QString Q(const std::string &text) {
    return QString::fromStdString(text);
}

QString Ids(const history::Row &row) {
    return QString::asprintf("%04x:%04x", unsigned(row.vid), unsigned(row.pid));
}

// What a row's result says: "begun" for a run that never ended.
QString ResultOf(const history::Row &row) {
    return row.ended.empty() ? QString("begun") : Q(row.result);
}

QJsonObject JsonOf(const history::Row &row, bool local) {
    const auto orNull = [](const std::string &text) {
        return text.empty() ? QJsonValue() : QJsonValue(Q(text));
    };
    QJsonObject o{{"id", row.id},
                  {"source", Q(row.source)},
                  {"begun", Q(row.begun)},
                  {"ended", orNull(row.ended)},
                  {"host", Q(row.host)},
                  {"station", Q(row.station)},
                  {"program", Q(row.program)},
                  {"programVersion", Q(row.programVersion)},
                  {"command", Q(row.command)},
                  {"usb", Ids(row)},
                  {"serial", Q(row.serial)},
                  {"port", Q(row.port)},
                  {"device", Q(row.node)},
                  {"versionBefore", orNull(row.versionBefore)},
                  {"version", orNull(row.versionAfter)},
                  {"pairVersion", Q(row.pairVersion)},
                  {"imageVersion", Q(row.imageVersion)},
                  {"xmlSha256", Q(row.xmlSha256)},
                  {"binSha256", Q(row.binSha256)},
                  {"result", ResultOf(row)},
                  {"code", row.code},
                  {"message", orNull(row.message)},
                  {"blocks", row.blocks},
                  {"record", orNull(row.recordFile)},
                  {"capture", orNull(row.captureFile)}};
    if (local)
        o.insert("pending", row.pending);
    return o;
}

const QStringList kCsvHeader{
    "id",          "source",       "begun",          "ended",         "host",
    "station",     "program",      "programVersion", "command",       "usb",
    "serial",      "port",         "device",         "versionBefore", "version",
    "pairVersion", "imageVersion", "xmlSha256",      "binSha256",     "result",
    "code",        "message",      "blocks",         "record",        "capture"};

QString CsvField(const QJsonValue &value) {
    QString text = value.isDouble() ? QString::number(value.toDouble(), 'f', 0)
                   : value.isBool() ? (value.toBool() ? "true" : "false")
                                    : value.toString();
    if (text.contains(',') || text.contains('"') || text.contains('\n') || text.contains('\r'))
        text = '"' + text.replace('"', "\"\"") + '"';
    return text;
}

// The table's columns: enough to answer "what did this unit get, and did it
// work"; the rest is in --json and --csv.
QString Table(const std::vector<history::Row> &rows) {
    const QStringList head{"BEGUN (UTC)", "STATION", "SERIAL", "PORT",
                           "RESULT",      "BEFORE",  "AFTER",  "MESSAGE"};
    std::vector<QStringList> lines{head};
    for (const history::Row &row : rows)
        lines.push_back({Q(row.begun), row.station.empty() ? "-" : Q(row.station),
                         row.serial.empty() ? "-" : Q(row.serial),
                         row.port.empty() ? "-" : Q(row.port), ResultOf(row),
                         row.versionBefore.empty() ? "-" : Q(row.versionBefore),
                         row.versionAfter.empty() ? "-" : Q(row.versionAfter), Q(row.message)});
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
        if (!history::QueryLine(command.env.lineDb.toStdString(), filter, rows, problem)) {
            command.output.Error("Can't ask the line's database: " + Q(problem), kStatusFailed);
            return kStatusFailed;
        }
    } else {
        const QString path =
            command.options.history.isEmpty() ? command.env.historyFile : command.options.history;
        std::unique_ptr<history::Store> store;
        if (!path.isEmpty())
            store = history::Store::Open(path.toStdString(), problem, false);
        if (!store || !store->Query(filter, rows, problem)) {
            command.output.Error("Can't read the run history: " +
                                     (path.isEmpty() ? QString("none kept") : Q(problem)),
                                 kStatusFailed);
            return kStatusFailed;
        }
    }
    QIODevice &out = *command.env.out;
    if (command.options.json) {
        for (const history::Row &row : rows)
            out.write(QJsonDocument(JsonOf(row, !q.line)).toJson(QJsonDocument::Compact) + '\n');
    } else if (q.csv) {
        QStringList header = kCsvHeader;
        if (!q.line)
            header << "pending";
        out.write((header.join(',') + "\r\n").toUtf8());
        for (const history::Row &row : rows) {
            const QJsonObject o = JsonOf(row, !q.line);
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

} // namespace cli
