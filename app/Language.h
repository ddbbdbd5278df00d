// SPDX-License-Identifier: MIT
#pragma once

#include <QLocale>
#include <QString>

#include <string>

class QCoreApplication;

// Installs the window's translation for locale from folder (updater_xx.qm)
// and Qt's own (qtbase_xx.qm, for the standard buttons) into app. A language
// without a translation leaves the English texts.
void InstallTranslations(QCoreApplication &app, const QLocale &locale, const QString &folder);

// The window's words for a line or message the core wrote in English: its
// translation with the values it carries put back. What has no translation
// (the protocol's diagnostics with their numbers, the checks' lines, the
// system's reasons) is shown as written, so support reads it the same.
QString Translated(const std::string &english);
