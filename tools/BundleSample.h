// SPDX-License-Identifier: MIT
// updater-bundle's sample command, and the --verbose line every command that
// writes shares with it.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace bundle {

// With --verbose, each file a command wrote, once it is whole on disk.
inline void Wrote(bool verbose, const std::string &path, long long bytes) {
    if (verbose)
        fprintf(stderr, "wrote %s (%lld bytes)\n", path.c_str(), bytes);
}

// Writes a valid sample pair into dir (made if missing), one section per size
// (none: the two default ones); refuses a dir that holds either file. The exit
// status; what went wrong is said on standard error.
int Sample(const std::string &dir, std::vector<long> sizes, bool verbose);

} // namespace bundle
