// SPDX-License-Identifier: MIT
#include "Bundle.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {
bool Exists(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}
} // namespace

std::string BundleResources(const std::string &path) {
    const std::string inBundle = path + "/Contents/Resources";
    struct stat st {};
    return stat(inBundle.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? inBundle : path;
}

std::string ReadProblem(const std::string &path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return path + ": " + strerror(errno);
    // A folder opens for reading, and then reads as an error.
    if (S_ISDIR(st.st_mode))
        return path + ": a folder, not a file";
    FILE *file = fopen(path.c_str(), "rb");
    if (!file)
        return path + ": " + strerror(errno);
    fclose(file);
    return "";
}

std::string NoUpdateHint(const std::string &resources) {
    if (Exists(resources + "/Updater.xml") || Exists(resources + "/Updater.bin"))
        return "";
    return "This updater holds no update: Updater.xml and Updater.bin belong in " + resources + ".";
}
