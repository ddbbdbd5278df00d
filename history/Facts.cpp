// SPDX-License-Identifier: MIT
#include "Facts.h"

#include "pair/Version.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace history {

namespace {

std::string Sha256Of(const QString &path) {
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return std::string();
    return hash.result().toHex().toStdString();
}

} // namespace

RunFacts FactsOf(const std::string &program, const std::string &version, const std::string &command,
                 const UpdatePair &pair) {
    RunFacts facts;
    facts.program = program;
    facts.version = version;
    facts.command = command;
    facts.pairVersion = pair.config.m_strVersion;
    const version::ImageVersion installs = version::OfImage(pair.image, pair.config.m_vecSections);
    facts.imageVersion = installs.known ? installs.text : std::string();
    const QDir resources(QString::fromStdString(pair.resources));
    facts.xmlSha256 = Sha256Of(resources.filePath("Updater.xml"));
    facts.binSha256 = Sha256Of(resources.filePath("Updater.bin"));
    return facts;
}

std::string DefaultPath() {
    // systemd's StateDirectory= may list several; the unit gives one.
    const QString state = qEnvironmentVariable("STATE_DIRECTORY").section(':', 0, 0);
    if (!state.isEmpty())
        return QDir(state).filePath("history.sqlite").toStdString();
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(data).filePath("updater/history.sqlite").toStdString();
}

} // namespace history
