// SPDX-License-Identifier: MIT
#pragma once

#include <QDateTime>
#include <QString>

#include <string>

// "2026-12-15T13:05:01.123Z": UTC, to the millisecond, as the records, the
// JSON lines, the history and the captures write times.
QString IsoTime(const QDateTime &time);
// Now, so.
std::string NowIso();

// "m:ss" of a number of seconds ("0:05", "100:00"); minuteDigits pads the
// minutes with zeros to that many ("00:05").
QString MinutesSeconds(long long seconds, int minuteDigits = 1);
