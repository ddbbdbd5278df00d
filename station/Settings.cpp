// SPDX-License-Identifier: MIT
#include "Settings.h"

#include "Listener.h"
#include "Record.h"
#include "Status.h"
#include "history/LineDatabase.h"
#include "pair/Bundle.h"
#include "text/StrFmt.h"

#include <QFile>
#include <QFileInfo>

#include <csignal>

namespace station {

// Checks a station's settings, loads the pair it installs and counts the stop requests it gets.
// SettingsProblem just looks, whereas CheckFolders makes missing folders and probes them, and
// LoadPair fills in the pair; the last two tell the Listener why before they return false. The
// assertion matters because an atomic built on a lock could deadlock when a signal interrupts the
// thread that holds it.
static_assert(std::atomic<unsigned>::is_always_lock_free, "Raise runs in a signal handler");

void Interrupts::Raise(int signal) noexcept {
    if (signal == SIGTERM)
        ++m_raisedTerm;
    else
        ++m_raisedInt;
}

// Raised and taken counts are compared with != so that wrapping around does no harm, and each call
// takes one request. Two Ctrl-C between polls make 2 against 0: SIGINT comes back twice, then 0.
int Interrupts::Take() {
    if (m_raisedTerm.load() != m_takenTerm) {
        ++m_takenTerm;
        return SIGTERM;
    }
    if (m_raisedInt.load() != m_takenInt) {
        ++m_takenInt;
        return SIGINT;
    }
    return 0;
}

QString Pair::NoDeviceText() const {
    return QString::fromStdString(
        StrFmt::Format("No device with USB ids %04x:%04x", unsigned(vid), unsigned(pid)));
}

QString NotAFolder(const QString &option, const QString &path) {
    // A missing path passes, since CheckFolders makes the folder later.
    const QFileInfo info(path);
    return !path.isEmpty() && info.exists() && !info.isDir()
               ? option + " '" + path + "': a file, not a folder"
               : QString();
}

QString NotAFile(const QString &option, const QString &path) {
    return !path.isEmpty() && QFileInfo(path).isDir()
               ? option + " '" + path + "': a folder, not a file"
               : QString();
}

QString SettingsProblem(const Settings &settings) {
    for (const QString &problem :
         {NotAFolder("--log-dir", settings.logDir), NotAFolder("--capture", settings.captureDir),
          NotAFile("--history", settings.historyFile)})
        if (!problem.isEmpty())
            return problem;
    return settings.station ? LineDatabaseProblem(settings.lineDb) : QString();
}

QString LineDatabaseProblem(const QString &connection) {
    // Named by its setting, never repeated: it may hold a password.
    std::string problem;
    // An empty connection means no line database, so it is accepted without a check.
    if (connection.isEmpty() || history::CheckConnection(connection.toStdString(), problem))
        return QString();
    return "UPDATER_LINE_DB is no connection string: " + QString::fromStdString(problem);
}

bool CheckFolders(const Settings &settings, Listener &listener) {
    // Before anything is sent: a run without its record is not wanted.
    QString reason;
    if (!settings.logDir.isEmpty() && !CheckRecordDir(settings.logDir, reason)) {
        listener.Error(QString("Can't write records to %1: %2").arg(settings.logDir, reason),
                       kStatusUsage);
        return false;
    }
    if (!settings.captureDir.isEmpty() && !CheckRecordDir(settings.captureDir, reason)) {
        listener.Error(QString("Can't write captures to %1: %2").arg(settings.captureDir, reason),
                       kStatusUsage);
        return false;
    }
    return true;
}

bool LoadPair(const Settings &settings, Pair &pair, Listener &listener) {
    // The bundle wins over the resources folder when both are set.
    const std::string resources =
        settings.bundle.isEmpty()
            ? settings.resources.toStdString()
            : BundleResources(QFile::encodeName(settings.bundle).toStdString());
    PairRefusal refusal;
    // The leading :: picks the global LoadPair; a plain call would look in this namespace first.
    if (!::LoadPair(resources, pair.files, refusal)) {
        QStringList details;
        for (const std::string &line : refusal.details)
            details << QString::fromStdString(line);
        listener.Error(QString::fromStdString(refusal.message.English()), kStatusPairRefused,
                       details);
        return false;
    }
    // Needs the image and the sections that the load has just filled in.
    pair.installs = version::OfImage(pair.files.image, pair.files.config.m_vecSections);
    // Each id falls back on its own: with vid set and pid 0, the vid is the settings' and the pid
    // the pair's.
    pair.vid = settings.vid ? settings.vid : pair.files.config.m_iVid;
    pair.pid = settings.pid ? settings.pid : pair.files.config.m_iPid;
    return true;
}

} // namespace station
