// SPDX-License-Identifier: MIT
#include "Facts.h"

#include "pair/Version.h"

#include <QDir>
#include <QStandardPaths>

namespace history {

RunFacts FactsOf(const std::string &program, const std::string &version, const std::string &command,
                 const UpdatePair &pair) {
    RunFacts facts;
    facts.program = program;
    facts.version = version;
    facts.command = command;
    facts.pairVersion = pair.config.m_strVersion;
    const version::ImageVersion installs = version::OfImage(pair.image, pair.config.m_vecSections);
    // An image whose version cannot be told leaves this empty; the text is taken only when known
    // is set.
    facts.imageVersion = installs.known ? installs.text : std::string();
    facts.xmlSha256 = pair.xmlSha256;
    facts.binSha256 = pair.binSha256;
    return facts;
}

// Only the first folder of a list counts: "/a:/b" gives "/a/history.sqlite". With the variable
// unset or empty, section() yields an empty string and the user's data folder is used. This only
// builds the path and makes no folder.
std::string DefaultPath() {
    // systemd's StateDirectory= may list several; the unit gives one.
    const QString state = qEnvironmentVariable("STATE_DIRECTORY").section(':', 0, 0);
    if (!state.isEmpty())
        return QDir(state).filePath("history.sqlite").toStdString();
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(data).filePath("updater/history.sqlite").toStdString();
}

} // namespace history
