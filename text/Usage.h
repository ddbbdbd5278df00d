// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// The one form of a usage error for every program: the program named as the
// user called it (without its folder), the problem, and where to look.
// Programs exit with status 2 after printing it on standard error.
QString UsageError(const QString &calledAs, const QString &problem);

// calledAs without its folder; fallback when empty.
QString ProgramName(const QString &calledAs, const QString &fallback);
