// SPDX-License-Identifier: MIT
// history's options: its filters, its forms and the database it asks.
#include "CommandOptions.h"

#include "history/Store.h"
#include "protocol/Results.h"
#include "text/Time.h"

#include <QDateTime>

#include <algorithm>

namespace cli {

namespace {

// history's --station names a station, where update's is a switch:
// ParseOptions makes history's into this one.
const QCommandLineOption &StationName() {
    // Built in a lambda because the hidden flag has to be set before the option becomes const.
    static const QCommandLineOption option = [] {
        QCommandLineOption hidden("station-name", "", "name");
        hidden.setFlags(QCommandLineOption::HiddenFromHelp);
        return hidden;
    }();
    return option;
}

const QCommandLineOption &Result() {
    static const QCommandLineOption option(
        "result",
        "history: the runs with this result (completed, failed, skipped, interrupted), the "
        "failed runs with this code (no-device, cannot-start), or begun: those that never ended.",
        "word");
    return option;
}

const QCommandLineOption &Since() {
    static const QCommandLineOption option(
        "since", "history: the runs begun at or after <time> (ISO 8601; UTC unless it says).",
        "time");
    return option;
}

const QCommandLineOption &Until() {
    static const QCommandLineOption option(
        "until", "history: the runs begun before <time> (a date alone: to its end).", "time");
    return option;
}

const QCommandLineOption &Csv() {
    static const QCommandLineOption option("csv",
                                           "history: comma-separated values with a header line.");
    return option;
}

const QCommandLineOption &Pending() {
    static const QCommandLineOption option(
        "pending", "history: only the runs not yet in the line's database.");
    return option;
}

const QCommandLineOption &Db() {
    static const QCommandLineOption option(
        "db", "history: ask the line's PostgreSQL database, whose connection UPDATER_LINE_DB "
              "holds (from the station's conf file), instead of this machine's history.");
    return option;
}

// --since and --until: a date or a date and time, UTC unless it says
// otherwise; a date alone as --until takes in the whole day. Empty when it is
// no time.
QString RowTime(const QString &text, bool until) {
    QDateTime time;
    // Qt also reads a date from the front of a full date and time, so the tests below ask for
    // exactly 10 characters before they treat the text as a date alone.
    const QDate date = QDate::fromString(text, Qt::ISODate);
    // The day after the last Qt writes is past every time it writes.
    if (date.isValid() && text.size() == 10 && until && date.addDays(1).year() > 9999)
        return "9999-12-31T24:00:00.000Z";
    // Until is an end that is not itself included: --until 2026-12-15 becomes 2026-12-16 at 00:00
    // UTC, while --since 2026-12-15 becomes 00:00 UTC of that same day.
    if (date.isValid() && text.size() == 10)
        time = QDateTime(until ? date.addDays(1) : date, QTime(0, 0), Qt::UTC);
    else
        time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid())
        return QString();
    // A text with neither Z nor an offset is parsed as local time. Setting the spec changes the
    // zone and keeps the clock reading, so 13:05:01 stays 13:05:01 in UTC; a conversion would
    // shift it by the machine's offset.
    if (time.timeSpec() == Qt::LocalTime)
        time.setTimeSpec(Qt::UTC);
    return IsoTime(time);
}

// Leaves field untouched when the option was not given. An option given with an empty value is
// refused, since RowTime finds no time in it.
QString TakeRowTime(const QCommandLineParser &parser, const QCommandLineOption &option, bool until,
                    QString &field) {
    if (!parser.isSet(option))
        return QString();
    field = RowTime(parser.value(option), until);
    if (!field.isEmpty())
        return QString();
    return "--" + option.names()[0] +
           " takes a date or a time (2026-12-15, 2026-12-15T13:05:01Z), not '" +
           parser.value(option) + "'";
}

QString TakeQuery(const QCommandLineParser &parser, Options &options) {
    Options::HistoryQuery &q = options.query;
    // TakeHistory has already refused a second serial; with none given, value(0) yields an empty
    // string instead of failing.
    q.serial = options.serials.value(0);
    q.station = parser.value(StationName());
    q.result = parser.value(Result());
    // Asks isSet first, so that a missing --result is not checked as a word, while an empty one
    // that was given is.
    if (parser.isSet(Result()) && !history::IsResultWord(q.result.toStdString())) {
        QString words;
        for (const results::Spelling &s : results::kAll)
            words += QString(s.name) + ", ";
        // chopped(2) drops the comma and space left after the last word; begun is added by hand.
        return "--result takes " + words.chopped(2) + " or begun, not '" + q.result + "'";
    }
    if (QString problem = TakeRowTime(parser, Since(), false, q.since); !problem.isEmpty())
        return problem;
    if (QString problem = TakeRowTime(parser, Until(), true, q.until); !problem.isEmpty())
        return problem;
    q.csv = parser.isSet(Csv());
    q.pending = parser.isSet(Pending());
    q.line = parser.isSet(Db());
    if (q.csv && options.json)
        return "--csv and --json: one form at a time";
    if (q.line && q.pending)
        return "--pending shows what the line's database lacks: it goes without --db";
    if (q.line && parser.isSet(shared::History()))
        return "--db asks the line's database: it goes without --history";
    return QString();
}

// The steps depend on their order: the shared readers come first, and TakeQuery comes last because
// it uses options.serials and options.json and counts on at most one serial.
QString TakeHistory(const QCommandLineParser &parser, Options &options) {
    if (QString problem = shared::TakeChoiceAndFiles(parser, options); !problem.isEmpty())
        return problem;
    if (QString problem = shared::TakeIdsAndWait(parser, options); !problem.isEmpty())
        return problem;
    // ParserArguments turns a --station that has a value into --station-name, so one still set
    // here was the last argument, with no name after it. This must precede the loop below, which
    // would call it an option of the device commands.
    if (parser.isSet("station"))
        return "history's --station takes a station's name";
    if (options.serials.size() > 1)
        return "history takes one --serial";
    // A hidden option stands for a shown one, which is refused in its place.
    const std::vector<const QCommandLineOption *> &taken = HistoryOptions().options;
    // Walks the options in --help's order, so with several refused ones the first in that order is
    // named, not the first typed. The reference taken stays valid: binding it to a member of the
    // temporary keeps the whole temporary alive until the function ends.
    for (const QCommandLineOption *option : KnownOptions())
        if (std::find(taken.begin(), taken.end(), option) == taken.end() &&
            !(option->flags() & QCommandLineOption::HiddenFromHelp) && parser.isSet(*option))
            return "history asks what was kept: --" + option->names().last() +
                   " goes with the device commands";
    return TakeQuery(parser, options);
}

} // namespace

// One list with two uses: HistoryOptions offers these options and TakeDeviceCommand refuses them.
// A filter added here gets both, but the message in TakeDeviceCommand spells the names out and has
// to be extended by hand.
const std::vector<const QCommandLineOption *> &HistoryQueryOptions() {
    static const std::vector<const QCommandLineOption *> options{
        &StationName(), &Result(), &Since(), &Until(), &Csv(), &Pending(), &Db()};
    return options;
}

// TakeHistory accepts just what is listed here, besides hidden options. Since --history precedes
// the query options, KnownOptions places them after it and before --json.
CommandOptions HistoryOptions() {
    std::vector<const QCommandLineOption *> options{&shared::Serial(), &shared::History()};
    for (const QCommandLineOption *option : HistoryQueryOptions())
        options.push_back(option);
    options.push_back(&shared::Json());
    return {"history", Options::Command::History, options, TakeHistory};
}

} // namespace cli
