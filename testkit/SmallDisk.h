// SPDX-License-Identifier: MIT
#pragma once

#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <unistd.h>

// A tmpfs of size ("64k") mounted over a scratch folder while the object
// lives, for a test to fill up. Needs root: Problem() says why there is none.
class SmallDisk {
public:
    explicit SmallDisk(const QString &size) {
        if (geteuid() != 0) {
            m_problem = "mounting a small tmpfs needs root";
            return;
        }
        QProcess mount;
        mount.start("mount", {"-t", "tmpfs", "-o", "size=" + size, "updater-test", m_dir.path()});
        if (!m_dir.isValid() || !mount.waitForFinished() ||
            mount.exitStatus() != QProcess::NormalExit || mount.exitCode() != 0) {
            m_problem = "no tmpfs can be mounted here: " + mount.readAllStandardError();
            return;
        }
        m_bMounted = true;
    }
    ~SmallDisk() {
        if (m_bMounted)
            QProcess::execute("umount", {m_dir.path()});
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    QString Problem() const { return m_problem; }
    QString FilePath(const QString &name) const { return m_dir.filePath(name); }

    // Writes name until the disk is full; false when it cannot be made.
    bool Fill(const QString &name) {
        QFile filler(FilePath(name));
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return false;
        const QByteArray block(512, 'x');
        while (filler.write(block) == block.size()) {
        }
        return true;
    }

private:
    QTemporaryDir m_dir;
    QString m_problem;
    bool m_bMounted = false;
};
