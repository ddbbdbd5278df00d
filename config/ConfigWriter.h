// SPDX-License-Identifier: MIT
#pragma once

#include "UpdaterConfig.h"

#include <string>

// Updater.xml text that LoadUpdaterConfig reads back as config.
std::string UpdaterConfigXml(const UpdaterConfig &config, const std::string &startupMessage = "");
