// SPDX-License-Identifier: MIT
#include "Columns.h"

#include "protocol/Results.h"

#include <QJsonValue>

#include <cstdlib>
#include <type_traits>
#include <variant>

namespace history {

namespace {

// Builds the SQL, the row conversions and the JSON for recorded runs from one list, kColumns, in
// two dialects: the machine's SQLite and the line's PostgreSQL. Each entry ties column names,
// kind, JSON key and Row member together. The list's order is what matches values to placeholders:
// a statement must be filled by Values with the same Written, and ReadRow expects the columns as a
// selecting List names them. ReadRow also brings the older spellings of an ending up to date.
enum class Kind {
    Key,     // the machine's row id
    Source,  // the line's: the machine's database
    Time,    // begun
    Text,    // never NULL
    Number,  // never NULL
    Ended,   // NULL while the run is under way
    Version, // NULL when unknown (empty)
    Outcome, // NULL while the run is under way
    Code,    // the same
    Count,   // 0 until the run ends
    Pending, // the machine's only: not yet sent as it is now
};

// Separate from Kind because columns of one kind can show differently: station and record_file are
// both Text, but only record_file turns null when empty.
enum class Shown {
    Value,
    OrNull, // null when empty
    Usb,    // vid:pid
    Result, // ShownResult
    Code,   // null while under way
    None,   // shown with the one before
};

using Field = std::variant<std::string Row::*, int Row::*, long long Row::*, bool Row::*>;

struct Column {
    // May be an expression: "sent < revision" can be selected but not stored, so Pending stays out
    // of definitions and writes.
    const char *local; // null: not in the machine's
    const char *line;  // null: not in the line's
    const char *key;   // in JSON and CSV
    Kind kind;
    Shown shown;
    Field field;
};

// In JSON's and the CSV's order.
const Column kColumns[] = {
    {"id", "local_id", "id", Kind::Key, Shown::Value, &Row::id},
    {nullptr, "source", "source", Kind::Source, Shown::Value, &Row::source},
    {"begun", "begun", "begun", Kind::Time, Shown::Value, &Row::begun},
    {"ended", "ended", "ended", Kind::Ended, Shown::OrNull, &Row::ended},
    {"host", "host", "host", Kind::Text, Shown::Value, &Row::host},
    {"station", "station", "station", Kind::Text, Shown::Value, &Row::station},
    {"program", "program", "program", Kind::Text, Shown::Value, &Row::program},
    {"program_version", "program_version", "programVersion", Kind::Text, Shown::Value,
     &Row::programVersion},
    {"command", "command", "command", Kind::Text, Shown::Value, &Row::command},
    {"vid", "vid", "usb", Kind::Number, Shown::Usb, &Row::vid},
    {"pid", "pid", nullptr, Kind::Number, Shown::None, &Row::pid},
    {"serial", "serial", "serial", Kind::Text, Shown::Value, &Row::serial},
    {"port", "port", "port", Kind::Text, Shown::Value, &Row::port},
    {"node", "node", "device", Kind::Text, Shown::Value, &Row::node},
    {"version_before", "version_before", "versionBefore", Kind::Version, Shown::OrNull,
     &Row::versionBefore},
    {"version_after", "version_after", "version", Kind::Version, Shown::OrNull, &Row::versionAfter},
    {"pair_version", "pair_version", "pairVersion", Kind::Text, Shown::Value, &Row::pairVersion},
    {"image_version", "image_version", "imageVersion", Kind::Text, Shown::Value,
     &Row::imageVersion},
    {"xml_sha256", "xml_sha256", "xmlSha256", Kind::Text, Shown::Value, &Row::xmlSha256},
    {"bin_sha256", "bin_sha256", "binSha256", Kind::Text, Shown::Value, &Row::binSha256},
    {"result", "result", "result", Kind::Outcome, Shown::Result, &Row::result},
    {"code", "code", "code", Kind::Code, Shown::Code, &Row::code},
    {"message", "message", "message", Kind::Outcome, Shown::OrNull, &Row::message},
    {"blocks", "blocks", "blocks", Kind::Count, Shown::Value, &Row::blocks},
    {"record_file", "record_file", "record", Kind::Text, Shown::OrNull, &Row::recordFile},
    {"capture_file", "capture_file", "capture", Kind::Text, Shown::OrNull, &Row::captureFile},
    {"sent < revision", nullptr, "pending", Kind::Pending, Shown::Value, &Row::pending},
};

const char *Name(const Column &c, Dialect dialect) {
    return dialect == Dialect::Local ? c.local : c.line;
}

// The columns LocalEnd sets and LineSend overwrites; the rest are fixed when the run begins.
// version_before is among them, so it too is stored only at the end.
bool AtEnd(Kind kind) {
    return kind == Kind::Ended || kind == Kind::Version || kind == Kind::Outcome ||
           kind == Kind::Code || kind == Kind::Count;
}

// Must agree with ValueOf: the kinds it can make null (Ended, Version, Outcome, Code) are the ones
// without NOT NULL here.
const char *Type(Kind kind, Dialect dialect) {
    const bool local = dialect == Dialect::Local;
    switch (kind) {
    case Kind::Key:
        return local ? "INTEGER PRIMARY KEY" : "BIGINT NOT NULL";
    case Kind::Time:
        return local ? "TEXT NOT NULL" : "TIMESTAMPTZ NOT NULL";
    case Kind::Ended:
        return local ? "TEXT" : "TIMESTAMPTZ";
    case Kind::Source:
    case Kind::Text:
        return "TEXT NOT NULL";
    case Kind::Number:
        return "INTEGER NOT NULL";
    case Kind::Version:
    case Kind::Outcome:
    case Kind::Code:
        return "TEXT";
    case Kind::Count:
        return local ? "INTEGER NOT NULL DEFAULT 0" : "BIGINT NOT NULL";
    case Kind::Pending:
        break;
    }
    return "";
}

bool Writes(const Column &c, Written written) {
    switch (written) {
    case Written::Begun:
        return c.local && c.kind != Kind::Key && c.kind != Kind::Pending && !AtEnd(c.kind);
    case Written::Ended:
        // No test for a null name: these kinds have one in both dialects, and LocalEnd and
        // LineSend rely on that.
        return AtEnd(c.kind);
    case Written::Sent:
        return c.line != nullptr;
    }
    return false;
}

Value ValueOf(const Row &row, const Column &c) {
    Value v;
    std::visit(
        [&row, &v](auto member) {
            using Member = std::decay_t<decltype(row.*member)>;
            if constexpr (std::is_same_v<Member, std::string>) {
                v.text = row.*member;
            } else {
                v.number = true;
                v.n = static_cast<long long>(row.*member);
                v.text = std::to_string(v.n);
            }
        },
        c.field);
    const bool underWay = row.ended.empty();
    // An empty version is stored as NULL, but an empty message of a finished run as an empty
    // string. While ended is empty, result, code and message are NULL whatever the row holds.
    v.null = ((c.kind == Kind::Ended || c.kind == Kind::Version) && v.text.empty()) ||
             ((c.kind == Kind::Outcome || c.kind == Kind::Code) && underWay);
    return v;
}

void Assign(Row &row, const Column &c, const std::string &text) {
    std::visit(
        [&row, &text](auto member) {
            using Member = std::decay_t<decltype(row.*member)>;
            if constexpr (std::is_same_v<Member, std::string>)
                row.*member = text;
            else if constexpr (std::is_same_v<Member, bool>)
                row.*member = !text.empty() && text != "0";
            else
                row.*member = Member(std::atoll(text.c_str()));
        },
        c.field);
}

// The names a dialect's statements list, comma-separated: selected,
// the line's times as rows keep them.
std::string List(Dialect dialect, bool selected, Written written = Written::Sent) {
    std::string list;
    for (const Column &c : kColumns) {
        const char *name = Name(c, dialect);
        // Sent with the Local dialect leaves the columns both databases have, id included and
        // pending not: the set LocalUpgrade copies.
        if (!name || (!selected && !Writes(c, written)))
            continue;
        std::string item = name;
        // Makes the text independent of the session's time zone: 12:00 at +02:00 is read as
        // T10:00:00.000Z, the same instant.
        if (selected && dialect == Dialect::Line && (c.kind == Kind::Time || c.kind == Kind::Ended))
            item = "to_char(" + item + " AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')";
        list += (list.empty() ? "" : ", ") + item;
    }
    return list;
}

std::string Placeholder(Dialect dialect, size_t n) {
    return (dialect == Dialect::Local ? "?" : "$") + std::to_string(n);
}

std::string Placeholders(Dialect dialect, size_t count) {
    std::string list;
    for (size_t i = 1; i <= count; ++i)
        list += (i > 1 ? "," : "") + Placeholder(dialect, i);
    return list;
}

// Each definition ends in a comma, so the caller must add at least one more: LocalTable adds
// revision and sent, LineSchema received and the key.
std::string Definitions(Dialect dialect) {
    std::string list;
    for (const Column &c : kColumns)
        if (const char *name = Name(c, dialect); name && c.kind != Kind::Pending)
            list += std::string("  ") + name + ' ' + Type(c.kind, dialect) + ",\n";
    return list;
}

// Rows of an older updater (or of one still sending to the line) named the
// ending in result, with 0 as code: spelled as the JSON spells them now.
void Respell(Row &row) {
    if (row.ended.empty())
        return;
    // Today's rows carry the ending's name in code and only its word in result, so code is asked
    // first; result decides when code is no known name.
    const results::Spelling *named = results::Named(row.code);
    if (!named)
        named = results::Named(row.result);
    if (!named)
        return;
    RunOutcome outcome;
    outcome.result = named->result;
    outcome.code = std::atoi(row.code.c_str());
    row.result = named->word;
    row.code = results::Code(outcome);
}

// Adds quotes and escapes nothing: it is for the words of the results table, while a filter's
// values go through placeholders.
std::string Quoted(const std::string &word) {
    return "'" + word + "'";
}

// Respell in SQL, for the rows an older updater wrote.
std::string RespellRows() {
    const std::string code = "CAST(code AS TEXT)";
    std::string names, words;
    for (const results::Spelling &s : results::kAll) {
        names += (names.empty() ? "" : ", ") + Quoted(s.name);
        // At least one word must differ from its name, since a CASE without a WHEN is not valid
        // SQL.
        if (std::string(s.word) != s.name)
            words += " WHEN " + Quoted(s.name) + " THEN " + Quoted(s.word);
    }
    const std::string failed = Quoted(results::Of(RunOutcome::Result::Failed).name);
    // Both assignments see the row as it was, so code can take the old result while result is
    // being replaced. A failed row with code 5 keeps the 5; another named result moves its name
    // into code and leaves its word in result.
    return "UPDATE runs SET code = CASE WHEN result = " + failed + " AND " + code +
           " <> '0' THEN " + code + " WHEN result IN (" + names + ") THEN result ELSE " + code +
           " END, result = CASE result" + words + " ELSE result END WHERE ended IS NOT NULL;\n";
}

// The rows whose result is word, as either updater spelled it: a result, or
// the name of an ending that is failed with that code.
std::string ResultClause(const std::string &word, Dialect dialect,
                         std::vector<std::string> &values) {
    // Each placeholder carries the position of the value just added, so the order in which C++
    // evaluates several calls in one expression does not matter.
    const auto next = [&](const std::string &value) {
        values.push_back(value);
        return Placeholder(dialect, values.size());
    };
    const results::Spelling *named = results::Named(word);
    // A name that is not its own word: older rows hold it in result, newer ones hold its word
    // there and the name in code.
    if (named && word != named->word) {
        const std::string old = next(word);
        return "(result = " + old + " OR (result = " + next(named->word) +
               " AND CAST(code AS TEXT) = " + next(word) + "))";
    }
    // Names A and B that share the word W give "result IN ($3, $1, $2)" when nothing was bound
    // before: the names are bound first, then W.
    std::string in;
    for (const results::Spelling &s : results::kAll)
        if (word == s.word && word != s.name)
            in += ", " + next(s.name);
    return "result IN (" + next(word) + in + ")";
}

size_t Count(Written written) {
    size_t n = 0;
    for (const Column &c : kColumns)
        n += Writes(c, written);
    return n;
}

} // namespace

std::vector<Value> Values(const Row &row, Written written) {
    std::vector<Value> values;
    for (const Column &c : kColumns)
        if (Writes(c, written))
            values.push_back(ValueOf(row, c));
    return values;
}

// The index counts only columns the dialect has, 26 in either one. The returned count is thus the
// index of whatever a query selects after them, such as the revision in LocalPending. Respell
// waits for the loop because it needs ended, result and code together.
int ReadRow(Row &row, Dialect dialect, const ColumnText &column) {
    int i = 0;
    for (const Column &c : kColumns)
        if (Name(c, dialect))
            Assign(row, c, column(i++));
    Respell(row);
    return i;
}

namespace sql {

namespace {

// The partial index covers only rows still to be sent, under the same condition as LocalPending
// and LocalPendingCount.
const char kLocalIndexes[] = "CREATE INDEX runs_serial ON runs(serial, begun);\n"
                             "CREATE INDEX runs_begun ON runs(begun);\n"
                             "CREATE INDEX runs_pending ON runs(id) WHERE sent < revision;\n";

std::string LocalTable() {
    return "CREATE TABLE runs(\n" + Definitions(Dialect::Local) +
           "  -- each write raises revision; the forwarder confirms the one it sent\n"
           "  revision INTEGER NOT NULL DEFAULT 1, sent INTEGER NOT NULL DEFAULT 0);\n";
}

} // namespace

std::string LocalSchema() {
    return LocalTable() + kLocalIndexes +
           "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);\n";
}

// SQLite changes no column's type: the table is made anew. Rows keep their
// ids and revisions: the line's database respells its own.
std::string LocalUpgrade() {
    const std::string columns = List(Dialect::Local, false) + ", revision, sent";
    // The renamed table keeps its indexes under their old names, so kLocalIndexes can run only
    // after DROP TABLE has removed them.
    return "ALTER TABLE runs RENAME TO runs_before;\n" + LocalTable() + "INSERT INTO runs(" +
           columns + ") SELECT " + columns + " FROM runs_before;\nDROP TABLE runs_before;\n" +
           kLocalIndexes + RespellRows();
}

// Made by the first station to connect; the lock keeps two that start
// together from racing on the catalogue, and from bringing an older
// updater's table up to date twice (its code was a number).
std::string LineSchema() {
    // The lock lasts until the transaction ends, so all these statements must run in one. The type
    // test makes them repeatable: once code is TEXT, the block does nothing.
    return "SELECT pg_advisory_xact_lock(7395301);\n"
           "CREATE TABLE IF NOT EXISTS runs(\n" +
           Definitions(Dialect::Line) +
           "  received TIMESTAMPTZ NOT NULL DEFAULT now(),\n"
           "  PRIMARY KEY (source, local_id));\n"
           "CREATE INDEX IF NOT EXISTS runs_serial ON runs(serial, begun);\n"
           "CREATE INDEX IF NOT EXISTS runs_begun ON runs(begun);\n"
           "DO $$ BEGIN\n"
           "IF (SELECT atttypid FROM pg_attribute WHERE attrelid = 'runs'::regclass AND "
           "attname = 'code') = 'integer'::regtype THEN\n"
           "ALTER TABLE runs ALTER COLUMN code TYPE TEXT;\n" +
           RespellRows() + "END IF;\nEND $$;\n";
}

// SQLite assigns the id. By the defaults revision is 1 and sent 0, so a new run is pending at
// once.
std::string LocalBegin() {
    return "INSERT INTO runs(" + List(Dialect::Local, false, Written::Begun) + ") VALUES(" +
           Placeholders(Dialect::Local, Count(Written::Begun)) + ")";
}

// Takes the seven end values and then the id as ?8. Raising revision makes a run that was already
// sent pending again.
std::string LocalEnd() {
    std::string sql = "UPDATE runs SET ";
    size_t n = 0;
    for (const Column &c : kColumns)
        if (Writes(c, Written::Ended))
            sql += std::string(c.local) + " = " + Placeholder(Dialect::Local, ++n) + ", ";
    return sql + "revision = revision + 1 WHERE id = " + Placeholder(Dialect::Local, n + 1);
}

// One sent twice is stored once: the key is the machine's.
std::string LineSend() {
    std::string sql = "INSERT INTO runs(" + List(Dialect::Line, false) + ") VALUES(" +
                      Placeholders(Dialect::Line, Count(Written::Sent)) +
                      ") ON CONFLICT (source, local_id) DO UPDATE SET ";
    // A run first sent while under way gets its ending here; its other columns stay as first
    // stored.
    for (const Column &c : kColumns)
        if (Writes(c, Written::Ended))
            sql += std::string(c.line) + " = EXCLUDED." + c.line + ", ";
    return sql + "received = now()";
}

// Expects values empty, since its size numbers the placeholders: a filter with only serial and
// since gives ?1 and ?2. An empty criterion adds no clause.
std::string Select(const Filter &filter, Dialect dialect, std::vector<std::string> &values) {
    const bool local = dialect == Dialect::Local;
    std::string sql = "SELECT " + List(dialect, true) + " FROM runs WHERE true";
    const auto where = [&](const char *clause, const std::string &value) {
        if (value.empty())
            return;
        values.push_back(value);
        sql += std::string(" AND ") + clause + Placeholder(dialect, values.size());
    };
    where("serial = ", filter.serial);
    where("station = ", filter.station);
    where("begun >= ", filter.since);
    where("begun < ", filter.until);
    // "begun" is only how ShownResult shows a run under way; the stored result is NULL then.
    if (filter.result == "begun")
        sql += " AND ended IS NULL";
    else if (!filter.result.empty())
        sql += " AND " + ResultClause(filter.result, dialect, values);
    if (filter.pendingOnly && local)
        sql += " AND sent < revision";
    // Runs that began at the same moment are ordered by key, so a LIMIT cuts them the same way
    // each time.
    sql += local ? " ORDER BY begun DESC, id DESC" : " ORDER BY begun DESC, source, local_id DESC";
    if (filter.limit > 0)
        sql += " LIMIT " + std::to_string(filter.limit);
    return sql;
}

std::string LocalPending() {
    return "SELECT " + List(Dialect::Local, true) +
           ", revision FROM runs WHERE sent < revision ORDER BY id LIMIT ?1";
}

// If revision 1 was sent and the run ended meanwhile, revision is 2: sent becomes 1 and the row
// stays pending. With ?3 bound to the sent revision too, a late confirmation cannot lower sent.
std::string LocalConfirm() {
    return "UPDATE runs SET sent = ?1 WHERE id = ?2 AND sent < ?3";
}

std::string LocalPendingCount() {
    return "SELECT count(*) FROM runs WHERE sent < revision";
}

} // namespace sql

std::string ShownResult(const Row &row) {
    return row.ended.empty() ? "begun" : row.result;
}

QJsonObject JsonOf(const Row &row, bool local) {
    QJsonObject o;
    for (const Column &c : kColumns) {
        if (c.shown == Shown::None || (!local && c.kind == Kind::Pending))
            continue;
        const Value v = ValueOf(row, c);
        const QString text = QString::fromStdString(v.text);
        QJsonValue json;
        switch (c.shown) {
        case Shown::Value:
            // ValueOf turns a bool into a number, so the member's type is asked first; otherwise
            // pending would show as 1 instead of true.
            json = std::holds_alternative<bool Row::*>(c.field) ? QJsonValue(v.n != 0)
                   : v.number                                   ? QJsonValue(v.n)
                                                                : QJsonValue(text);
            break;
        case Shown::OrNull:
            json = v.text.empty() ? QJsonValue() : QJsonValue(text);
            break;
        case Shown::Usb:
            // Covers pid as well, whose own column is skipped: 4660 and 22136 give "1234:5678".
            json = QString::asprintf("%04x:%04x", unsigned(row.vid), unsigned(row.pid));
            break;
        case Shown::Result:
            json = QString::fromStdString(ShownResult(row));
            break;
        case Shown::Code: {
            // The final message's number, or the ending's name.
            bool number = false;
            const qint64 n = text.toLongLong(&number);
            // A code of "12" becomes the number 12, a name stays text, and a run under way gives
            // null.
            json = v.null ? QJsonValue() : number ? QJsonValue(n) : QJsonValue(text);
            break;
        }
        case Shown::None:
            break;
        }
        o.insert(c.key, json);
    }
    return o;
}

// QJsonObject sorts its keys, so the column order has to come from here. A null key must go with
// Shown::None, as for pid, because JsonOf inserts the key unchecked.
QStringList JsonKeys(bool local) {
    QStringList keys;
    for (const Column &c : kColumns)
        if (c.key && (local || c.kind != Kind::Pending))
            keys << c.key;
    return keys;
}

} // namespace history
