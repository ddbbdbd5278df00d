// SPDX-License-Identifier: MIT
#pragma once

#include "../config/UpdaterConfig.h"
#include "../image/BinBuffer.h"

#include <string>
#include <vector>

// Why a pair was refused: all that any face shows of it.
struct PairRefusal {
    std::string message; // the box's text, one for each file
    // For a folder that holds neither file: where they belong. Empty otherwise.
    std::string hint;
    // The hint, the refused file's path with the system's reason (or
    // "File: PATH" when it could be read), then the checks' lines.
    std::vector<std::string> details;
};

// The configuration and the image an update is made of, checked against
// each other.
struct UpdatePair {
    UpdaterConfig config;
    CBinBuffer image;
    std::string resources; // the folder they came from, absolute and clean
    // What loading logged of an accepted pair: the configuration's own text,
    // values raised to their minimum.
    std::vector<std::string> lines;
};

// Loads resources/Updater.xml, then resources/Updater.bin, and checks the
// image against the configuration. Each check's line goes to log as it is
// made (the window shows them as they come). Returns false with refusal
// filled when the pair cannot be used; pair.resources is set either way.
bool LoadPair(const std::string &resources, UpdatePair &pair, PairRefusal &refusal,
              const LogFn &log = nullptr);
