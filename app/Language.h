// SPDX-License-Identifier: MIT
#pragma once

#include <QLocale>
#include <QString>

#include "text/Message.h"

#include <string>

class QCoreApplication;

// Installs the window's translation for locale from folder (updater_xx.qm)
// and Qt's own (qtbase_xx.qm, for the standard buttons) into app. A language
// without a translation leaves the English texts.
void InstallTranslations(QCoreApplication &app, const QLocale &locale, const QString &folder);

// The window's words for a line or message of the core: a marked text's
// translation with its values put in. Plain lines (the protocol's
// diagnostics with their numbers, the checks' lines, the system's reasons)
// and texts without a translation are shown in English, so support reads
// them the same.
QString Translated(const Message &message);
