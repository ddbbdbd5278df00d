// SPDX-License-Identifier: MIT
#include "Usage.h"

#include <QFileInfo>

QString ProgramName(const QString &calledAs, const QString &fallback) {
    const QString name = QFileInfo(calledAs).fileName();
    return name.isEmpty() ? fallback : name;
}

QString UsageError(const QString &calledAs, const QString &problem) {
    return QString("%1: %2\nTry '%1 --help'.\n").arg(calledAs, problem);
}
