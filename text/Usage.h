// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

class QCommandLineParser;

// The one form of a usage error for every program: the program named as the
// user called it (without its folder), the problem, and where to look.
// Programs exit with status 2 after printing it on standard error.
QString UsageError(const QString &calledAs, const QString &problem);

// calledAs without its folder; fallback when empty.
QString ProgramName(const QString &calledAs, const QString &fallback);

// Why parser refused args (the program first), for UsageError: an unknown
// option as the user typed it ("--frob", "-x"; Qt drops the dashes), anything
// else in Qt's words.
QString ParserProblem(const QCommandLineParser &parser, const QStringList &args);
