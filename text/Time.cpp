// SPDX-License-Identifier: MIT
#include "Time.h"

// Turns times into text for records and durations into minutes and seconds; minutes do not roll
// over into hours.
QString IsoTime(const QDateTime &time) {
    return time.toUTC().toString(Qt::ISODateWithMs);
}

std::string NowIso() {
    return IsoTime(QDateTime::currentDateTimeUtc()).toStdString();
}

QString MinutesSeconds(long long seconds, int minuteDigits) {
    return QString("%1:%2")
        .arg(seconds / 60, minuteDigits, 10, QChar('0'))
        .arg(seconds % 60, 2, 10, QChar('0'));
}
