// SPDX-License-Identifier: MIT
#pragma once

#include "config/UpdaterConfig.h"
#include "image/BinBuffer.h"
#include "sim/SimHidBackend.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Where the tests' first sections, and so their simulated flash, start.
constexpr uint32_t kFlashBase = 0x8000;

// How PlugFor's device describes itself and answers; set as
// PlugOptions().Serial("A").Latency(...).
struct PlugOptions {
    std::string serial; // empty: "SIM-" and the path
    std::string node;   // the device's path; empty: "simN", N its place in the plug order
    std::string port;   // the USB port ("1-2.3"); empty: unknown
    // What start replies carry. Built from an array: g++ 12 at -O3 takes an
    // initializer list here for uninitialised (-Wmaybe-uninitialized).
    static constexpr unsigned char kDefaultVersion[] = {0x01, 0x02, 0x0A};
    std::vector<unsigned char> version{std::begin(kDefaultVersion), std::end(kDefaultVersion)};
    bool versionFromImage = false; // once written, the version the image installs
    std::chrono::microseconds latency{0};

    PlugOptions &Serial(std::string s) {
        serial = std::move(s);
        return *this;
    }
    PlugOptions &Node(std::string n) {
        node = std::move(n);
        return *this;
    }
    PlugOptions &Port(std::string p) {
        port = std::move(p);
        return *this;
    }
    PlugOptions &Version(std::vector<unsigned char> v) {
        version = std::move(v);
        return *this;
    }
    PlugOptions &VersionFromImage() {
        versionFromImage = true;
        return *this;
    }
    PlugOptions &Latency(std::chrono::microseconds l) {
        latency = l;
        return *this;
    }
};

// A simulated device with config's ids whose flash reaches from the lowest
// section to the end of the highest one's last block.
std::shared_ptr<sim::SimDevice> PlugFor(sim::SimHidBackend &backend, const UpdaterConfig &config,
                                        const PlugOptions &options = PlugOptions());

// Empty when every section's bytes sit in the flash at their device address
// as the image has them; otherwise the first address that does not, and why.
QString FlashDiffers(const std::vector<unsigned char> &flash, uint32_t flashBase,
                     const UpdaterConfig &config, const CBinBuffer &image);
QString FlashDiffers(const sim::SimDevice &device, const UpdaterConfig &config,
                     const CBinBuffer &image);
