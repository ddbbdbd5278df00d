// SPDX-License-Identifier: MIT
#pragma once

#include "../config/BinSection.h"
#include "../image/BinBuffer.h"

#include <cstddef>
#include <string>
#include <vector>

// A firmware version as the device and the image carry it: every section's
// verLen bytes in configuration order. The device sends them in its start
// reply (frames::VersionBytes); the image holds them at each section's
// verAddr. Both are cut and written the same way, so that they compare.
namespace version {

// The bytes a start reply carries after its header.
constexpr size_t kMaxBytes = 29;

// Each section's share of the version bytes: its verLen (a negative one
// counts as 0), cut so that all of them together fit in kMaxBytes.
std::vector<size_t> Shares(const std::vector<BinSection> &sections);

// "01.02.0A"; empty for no bytes.
std::string Text(const std::vector<unsigned char> &bytes);

// The version an image installs. known is false when a section's version
// bytes lie outside the image: nothing is read there.
struct ImageVersion {
    bool known = false;
    std::string text; // Text() of the bytes; may be empty when every share is 0
};
ImageVersion OfImage(const CBinBuffer &image, const std::vector<BinSection> &sections);

// "v01.03.01", or "unknown".
std::string Label(const ImageVersion &version);

// Whether a device that reports deviceVersion already runs what the image
// installs. Only a known, non-empty version equal to the device's counts:
// what cannot be compared is never taken as the same. Versions have no order.
bool Same(const ImageVersion &image, const std::string &deviceVersion);

} // namespace version
