// SPDX-License-Identifier: MIT
#include "Language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

// Loads the program's and Qt's catalogues into app, and turns the core's messages into the
// window's language.
void InstallTranslations(QCoreApplication &app, const QLocale &locale, const QString &folder) {
    auto *own = new QTranslator(&app);
    if (own->load(locale, "updater", "_", folder))
        app.installTranslator(own);
    auto *qt = new QTranslator(&app);
    if (qt->load(locale, "qtbase", "_", QLibraryInfo::location(QLibraryInfo::TranslationsPath)))
        app.installTranslator(qt);
}

QString Translated(const Message &message) {
    if (!message.marked)
        return QString::fromStdString(message.English());
    // Looked up before the values go in, since a catalogue is keyed by the unfilled text; Fill
    // then works on whatever translate returned.
    const QString translated =
        QCoreApplication::translate(UPDATER_TEXT_CONTEXT, message.source.c_str());
    return QString::fromStdString(Message::Fill(translated.toStdString(), message.values));
}
