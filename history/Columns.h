// SPDX-License-Identifier: MIT
#pragma once

#include "Store.h"

#include <QJsonObject>
#include <QStringList>

#include <functional>
#include <string>
#include <vector>

// The history's columns, spelled once: both databases' statements, the
// reading of their answers, and history's JSON and CSV are made from them.
namespace history {

// The machine's SQLite (?N) or the line's PostgreSQL ($N).
enum class Dialect { Local, Line };

// One value for a statement; a number travels as its digits too.
struct Value {
    bool null = false;
    bool number = false;
    long long n = 0;
    std::string text;
};

// Which of a row's values a statement writes.
enum class Written {
    Begun, // the machine's row, as the run starts
    Ended, // and as it ends
    Sent,  // the whole row: to the line
};
std::vector<Value> Values(const Row &row, Written written);

// Gives the i-th column of an answer as text, empty for NULL.
using ColumnText = std::function<std::string(int)>;
// Fills row from an answer to Select or LocalPending, spelled as now
// whichever updater wrote it; the index of the first column after the row's.
int ReadRow(Row &row, Dialect dialect, const ColumnText &column);

// The statements. Each one's values, in order: see its comment.
namespace sql {
std::string LocalSchema();  // the tables of a new history
std::string LocalUpgrade(); // an older updater's history (version 1) brought up to date
std::string LineSchema();   // the line's table, made if missing (one transaction)
std::string LocalBegin();   // Values(Begun)
std::string LocalEnd();     // Values(Ended), then the row's id
std::string LineSend();     // Values(Sent)
// The rows filter asks for, newest first; values are its own.
std::string Select(const Filter &filter, Dialect dialect, std::vector<std::string> &values);
std::string LocalPending();      // the limit; each row's revision follows it
std::string LocalConfirm();      // revision, id, revision
std::string LocalPendingCount(); // none
} // namespace sql

// "begun" for a run that never ended, else the row's result.
std::string ShownResult(const Row &row);
// history's JSON; local: with "pending".
QJsonObject JsonOf(const Row &row, bool local);
// The JSON's keys, in the CSV's order.
QStringList JsonKeys(bool local);

} // namespace history
