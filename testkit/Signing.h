// SPDX-License-Identifier: MIT
#pragma once

// Signing with minisign itself and the keys a configure made for the tests
// (tests/CMakeLists.txt): trusted, other-trusted and untrusted.

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace signing {

inline QString KeyFile(const QString &key, const QString &suffix) {
    return QString(TEST_KEYS "/%1.%2").arg(key, suffix);
}

// The id minisign gave the key, from the comment it wrote into the .pub.
inline QString KeyId(const QString &key) {
    QFile f(KeyFile(key, "pub"));
    f.open(QIODevice::ReadOnly);
    const QByteArray comment = f.readLine().trimmed();
    return QString::fromLatin1(comment.mid(comment.lastIndexOf(' ') + 1));
}

// Signs files in dir as a vendor does: minisign -S -s KEY -m FILE... (extra
// goes first). False, with minisign's words, when it fails.
inline bool Sign(const QString &dir, const QString &key, const QStringList &files,
                 const QStringList &extra = {}) {
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(MINISIGN,
            QStringList{"-S"} + extra + QStringList{"-s", KeyFile(key, "key"), "-m"} + files);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning("minisign: %s", p.readAll().constData());
        return false;
    }
    return true;
}

} // namespace signing
