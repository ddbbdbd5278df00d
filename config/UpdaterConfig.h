// SPDX-License-Identifier: MIT
#pragma once

#include "BinSection.h"

#include <functional>
#include <string>
#include <vector>

// Receives one UTF-8 line for the operator's log.
using LogFn = std::function<void(const char *)>;

// What Updater.xml tells the updater about its target. Written once while the
// dialog is built and only read afterwards, from both threads.
struct UpdaterConfig {
    int m_iVid = 0;
    int m_iPid = 0;
    int m_iBinSize = 0;
    int m_iBlockCount = 0;
    std::vector<BinSection> m_vecSections;
    int m_iTimeout = 0;    // milliseconds
    int m_iRetryCount = 0; // attempts per command
    std::string m_strDeviceName;
    std::string m_strVersion;
};

// Loads Updater.xml from path into config, logging every problem as one line.
// Returns false when the file is missing, does not parse, or lacks an item.
bool LoadUpdaterConfig(const std::string &path, UpdaterConfig &config, const LogFn &log);

// The same from length bytes of text in memory.
bool ParseUpdaterConfig(const char *text, int length, UpdaterConfig &config, const LogFn &log);
