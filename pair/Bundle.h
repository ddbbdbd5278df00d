// SPDX-License-Identifier: MIT
#pragma once

#include "text/Message.h"

#include <QString>

#include <cstdio>
#include <string>

// The folder that holds a bundle's Updater.xml and Updater.bin:
// PATH/Contents/Resources when PATH is a bundle (Updater.app), else PATH.
std::string BundleResources(const std::string &path);

// Why path, given by the user as a bundle, cannot be one: "no such file or
// folder" or "a file, not a folder" (the system's reason otherwise). Empty
// for a folder, whatever it holds: what is missing inside is the pair's
// refusal to tell.
std::string BundlePathProblem(const std::string &path);

// The usage error's problem with PATH given to --bundle, naming both; empty
// for a folder.
QString BundleOptionProblem(const QString &path);

// The folder a program reads its pair from when given no bundle: Resources/
// beside the folder of its executable (Updater.app/Contents/MacOS). Needs an
// application object.
std::string ProgramResources();

// Why path cannot be read as a file, as "PATH: reason" with the system's
// reason; empty when it can.
std::string ReadProblem(const std::string &path);

// The regular file at path, opened for reading; null with why not in reason
// (the system's, or what else is there). Never waits on a FIFO or a device.
FILE *OpenRegularFile(const std::string &path, std::string &reason);

// For a folder that holds neither Updater.xml nor Updater.bin: one line that
// says so and where they belong. Empty when either file is there.
Message NoUpdateHint(const std::string &resources);
