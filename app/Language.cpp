// SPDX-License-Identifier: MIT
#include "Language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QRegularExpression>
#include <QTranslator>
#include <QVector>

namespace {

// The core's English texts the window translates, as the core writes them
// with each value as %1, %2. Every other line stays English.
const char *const kCoreTexts[] = {
    QT_TRANSLATE_NOOP("Core", "Can't find device, Please connect device!"),
    QT_TRANSLATE_NOOP("Core", "Can't verify meta data, this updater is damage!"),
    QT_TRANSLATE_NOOP("Core", "Can't load firmare, this updater is damage!"),
    QT_TRANSLATE_NOOP("Core", "This updater holds no update: Updater.xml and Updater.bin belong "
                              "in %1."),
    QT_TRANSLATE_NOOP("Core", "Can't find device"),
    //: %1: the USB ids, as lsusb shows them (1234:5678).
    QT_TRANSLATE_NOOP("Core", "Looked for USB device %1; none is attached."),
    QT_TRANSLATE_NOOP("Core", "Looked for USB device %1; %2 attached, none could be opened."),
    //: %1: the device's path; %2: the system's reason. updater-bundle udev-rule is a command.
    QT_TRANSLATE_NOOP("Core", "Can't open %1: %2 (see the udev rule: updater-bundle udev-rule)"),
    QT_TRANSLATE_NOOP("Core", "Current version : v%1"),
    QT_TRANSLATE_NOOP("Core", "This update installs v%1"),
    QT_TRANSLATE_NOOP("Core", "This update's version is unknown: its version bytes lie outside "
                              "the image"),
    QT_TRANSLATE_NOOP("Core", "Update complete, new version is FW v%1"),
};

struct CoreText {
    const char *source;
    QRegularExpression pattern; // the English line, each value captured
};

QVector<CoreText> CoreTexts() {
    QVector<CoreText> texts;
    for (const char *source : kCoreTexts) {
        QString pattern = QRegularExpression::escape(QString::fromUtf8(source));
        pattern.replace(QRegularExpression(R"(\\%\d)"), "(.*?)");
        texts.push_back({source, QRegularExpression('^' + pattern + '$')});
    }
    return texts;
}

} // namespace

void InstallTranslations(QCoreApplication &app, const QLocale &locale, const QString &folder) {
    auto *own = new QTranslator(&app);
    if (own->load(locale, "updater", "_", folder))
        app.installTranslator(own);
    auto *qt = new QTranslator(&app);
    if (qt->load(locale, "qtbase", "_", QLibraryInfo::location(QLibraryInfo::TranslationsPath)))
        app.installTranslator(qt);
}

QString Translated(const std::string &english) {
    static const QVector<CoreText> texts = CoreTexts();
    const QString line = QString::fromUtf8(english.c_str());
    for (const CoreText &text : texts) {
        const QRegularExpressionMatch match = text.pattern.match(line);
        if (!match.hasMatch())
            continue;
        const QString translated = QCoreApplication::translate("Core", text.source);
        if (translated == QLatin1String(text.source))
            return line; // no translation: the English exactly as written
        QString shown = translated;
        const QStringList values = match.capturedTexts().mid(1);
        if (values.size() == 1)
            shown = translated.arg(values[0]);
        else if (values.size() == 2)
            shown = translated.arg(values[0], values[1]);
        return shown;
    }
    return line;
}
