// SPDX-License-Identifier: MIT
#include "Bundle.h"

#include "text/Utf8.h"

#include <QCoreApplication>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {
// Follows links, so a dangling one counts as absent, as does a path that stat fails on for another
// reason.
bool Exists(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}
} // namespace

std::string BundleResources(const std::string &path) {
    const std::string inBundle = path + "/Contents/Resources";
    struct stat st {};
    // Falls back to path without an error, also when Contents/Resources is a plain file.
    return stat(inBundle.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? inBundle : path;
}

std::string BundlePathProblem(const std::string &path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return errno == ENOENT ? "no such file or folder" : strerror(errno);
    return S_ISDIR(st.st_mode) ? "" : "a file, not a folder";
}

QString BundleOptionProblem(const QString &path) {
    // A typo in the user's own path is theirs to fix, not a damaged update.
    const std::string problem = BundlePathProblem(QFile::encodeName(path).toStdString());
    return problem.empty() ? QString()
                           : "--bundle '" + path + "': " + QString::fromStdString(problem);
}

std::string ProgramResources() {
    // For Updater.app/Contents/MacOS this gives Updater.app/Contents/MacOS/../Resources; LoadPair
    // cleans the path later.
    return ToUtf8(QCoreApplication::applicationDirPath()) + "/../Resources";
}

FILE *OpenRegularFile(const std::string &path, std::string &reason) {
    // Without waiting: opening a FIFO for reading would block until a writer came.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        reason = strerror(errno);
        return nullptr;
    }
    struct stat st {};
    // Asked of the open descriptor, not of the path, so what is checked is what will be read even
    // if the path is replaced meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // A folder opens for reading, and then reads as an error.
        const int error = S_ISDIR(st.st_mode) ? EISDIR : 0;
        reason = error != 0 ? strerror(error) : "not a regular file";
        close(fd);
        // Set after close, which may change errno itself. Callers read it after a null return:
        // ReadProblem tells a folder by EISDIR, and 0 stands for no system error.
        errno = error;
        return nullptr;
    }
    // O_NONBLOCK was only for the open; a file known to be regular is handed on with ordinary
    // reads.
    const int flags = fcntl(fd, F_GETFL);
    FILE *file =
        flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 ? fdopen(fd, "rb") : nullptr;
    if (file == nullptr) {
        // Taken before close can overwrite errno.
        reason = strerror(errno);
        // Without a FILE the descriptor still belongs to this function; with one, the caller's
        // fclose closes it.
        close(fd);
    }
    return file;
}

std::string ReadProblem(const std::string &path) {
    std::string reason;
    FILE *file = OpenRegularFile(path, reason);
    if (!file)
        return path + ": " + (errno == EISDIR ? "a folder, not a file" : reason);
    fclose(file);
    return "";
}

Message NoUpdateHint(const std::string &resources) {
    if (Exists(resources + "/Updater.xml") || Exists(resources + "/Updater.bin"))
        return Message();
    return Message::Marked(QT_TRANSLATE_NOOP("Core", "This updater holds no update: Updater.xml "
                                                     "and Updater.bin belong in %1."),
                           {resources});
}
