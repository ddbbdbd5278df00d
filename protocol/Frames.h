// SPDX-License-Identifier: MIT
#pragma once

#include "../config/BinSection.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// The device's command and reply frames: 32 bytes each, multi-byte values
// big-endian. Commands start "UO", replies "UI".
namespace frames {

constexpr int kFrameSize = 32;
constexpr int kBlockSize = 16;
using Frame = std::array<unsigned char, kFrameSize>;

enum class Command : unsigned char { Erase = 0xC1, Data = 0xC2, End = 0xC3, Start = 0xC4 };

constexpr unsigned char kCommandPrefix[2] = {0x55, 0x4F}; // "UO"
constexpr unsigned char kReplyPrefix[2] = {0x55, 0x49};   // "UI"
constexpr unsigned char kRefusalOffset = 0x20;
constexpr unsigned char kAcceptanceOffset = 0x30;

// Data frame layout.
constexpr int kAddressAt = 3;   // 4 bytes
constexpr int kIndexAt = 7;     // 2 bytes
constexpr int kBlockAt = 9;     // 16 bytes
constexpr int kChecksumAt = 30; // 2 bytes
// Start acceptance: the version bytes begin here.
constexpr int kVersionAt = 3;

Frame CommandFrame(Command command);
// block must hold kBlockSize bytes; the index wraps at 65536.
Frame DataFrame(uint32_t address, uint32_t blockIndex, const unsigned char *block);
unsigned int BlockChecksum(const unsigned char *block);

enum class Reply { Accepted, Refused, Unrecognised };
// Erase, data and end compare bytes 0-3; start compares 0-2 (byte 3 is the
// first version byte). Refusal is tested first.
Reply Classify(Command command, const Frame &reply);
// The reply a device gives; for a start acceptance the version follows.
Frame ReplyFrame(Command command, Reply reply, const std::vector<unsigned char> &version = {});

// The version bytes of a start acceptance, each section owning verLen of
// them in configuration order, cut as version::Shares says (what the frame
// holds; a negative verLen counts as 0).
std::vector<unsigned char> VersionBytes(const Frame &reply,
                                        const std::vector<BinSection> &sections);
// "01.02.0A"; empty for no bytes.
std::string VersionString(const std::vector<unsigned char> &bytes);

uint32_t ReadU32BE(const unsigned char *at);
unsigned int ReadU16BE(const unsigned char *at);

} // namespace frames
