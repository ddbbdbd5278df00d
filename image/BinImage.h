// SPDX-License-Identifier: MIT
#pragma once

#include "../config/UpdaterConfig.h"
#include "BinBuffer.h"

#include <string>

// The line for an image of size bytes where the configuration asks for
// expectedSize: "PATH: N bytes, the configuration asks for ...".
std::string BinSizeProblem(const std::string &path, long long size, int expectedSize);

// Plain byte sum; a section checksum is its low 16 bits.
unsigned int MakeChecksum(const unsigned char *bytes, int count);

// Checks every section's vendor id, product id, contents (inside the image)
// and checksum against the configuration, logging the first failure only.
bool VerifyBinSections(const UpdaterConfig &config, const CBinBuffer &image, const LogFn &log);

// Writes every section's vendor id, product id and checksum into image at the
// configured offsets, so that VerifyBinSections accepts it. False when a field
// or a section's contents lie outside the image.
bool StampImage(const UpdaterConfig &config, CBinBuffer &image);
