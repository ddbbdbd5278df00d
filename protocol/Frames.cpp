// SPDX-License-Identifier: MIT
#include "Frames.h"

#include "../pair/Version.h"

#include <algorithm>
#include <cstring>

namespace frames {

namespace {
// Builds the frames sent to the device, recognises its replies and cuts the version bytes out of a
// start acceptance. Each frame starts zeroed, so bytes that no field covers go out as 0. DataFrame
// extends CommandFrame, and ReplyFrame writes the same codes that Classify tests, so those two
// must change together. Nothing here keeps state between calls.
void PutU16BE(unsigned char *at, unsigned int value) {
    at[0] = static_cast<unsigned char>(value >> 8);
    at[1] = static_cast<unsigned char>(value);
}
} // namespace

uint32_t ReadU32BE(const unsigned char *at) {
    // Each of the upper bytes is widened before its shift: a plain unsigned char would promote to
    // int, where 0x80 or more shifted by 24 does not fit.
    return uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | at[3];
}

unsigned int ReadU16BE(const unsigned char *at) {
    return unsigned(at[0]) << 8 | at[1];
}

Frame CommandFrame(Command command) {
    Frame frame{};
    frame[0] = kCommandPrefix[0];
    frame[1] = kCommandPrefix[1];
    frame[2] = static_cast<unsigned char>(command);
    return frame;
}

unsigned int BlockChecksum(const unsigned char *block) {
    unsigned int sum = 0;
    // Sixteen bytes add up to at most 16 x 255 = 4080, so the sum fits the frame's two checksum
    // bytes uncut.
    for (int i = 0; i < kBlockSize; ++i)
        sum += block[i];
    return sum;
}

Frame DataFrame(uint32_t address, uint32_t blockIndex, const unsigned char *block) {
    Frame frame = CommandFrame(Command::Data);
    // The address goes out as two halves, high one first: 0x08004010 becomes 08 00 40 10 in bytes
    // 3 to 6.
    PutU16BE(&frame[kAddressAt], address >> 16);
    PutU16BE(&frame[kAddressAt + 2], address & 0xFFFFu);
    PutU16BE(&frame[kIndexAt], blockIndex & 0xFFFFu);
    memcpy(&frame[kBlockAt], block, kBlockSize);
    // Covers the block alone, not the address or the index; bytes 25 to 29 stay 0.
    PutU16BE(&frame[kChecksumAt], BlockChecksum(block));
    return frame;
}

Reply Classify(Command command, const Frame &reply) {
    const unsigned char code = static_cast<unsigned char>(command);
    const int compared = command == Command::Start ? 3 : 4;
    auto is = [&](unsigned char replyCode) {
        const unsigned char expected[4] = {kReplyPrefix[0], kReplyPrefix[1], replyCode, 0x00};
        return memcmp(reply.data(), expected, static_cast<size_t>(compared)) == 0;
    };
    // For erase (0xC1) a refusal is 0xE1 and an acceptance 0xF1. The four commands' codes never
    // overlap, so a reply matches one command at most.
    if (is(static_cast<unsigned char>(code + kRefusalOffset)))
        return Reply::Refused;
    if (is(static_cast<unsigned char>(code + kAcceptanceOffset)))
        return Reply::Accepted;
    return Reply::Unrecognised;
}

Frame ReplyFrame(Command command, Reply reply, const std::vector<unsigned char> &version) {
    Frame frame{};
    frame[0] = kReplyPrefix[0];
    frame[1] = kReplyPrefix[1];
    const unsigned char code = static_cast<unsigned char>(command);
    if (reply == Reply::Refused)
        frame[2] = static_cast<unsigned char>(code + kRefusalOffset);
    else if (reply == Reply::Accepted)
        frame[2] = static_cast<unsigned char>(code + kAcceptanceOffset);
    const size_t n = std::min(version.size(), size_t(kFrameSize - kVersionAt));
    std::copy_n(version.begin(), n, frame.begin() + kVersionAt);
    return frame;
}

std::vector<unsigned char> VersionBytes(const Frame &reply,
                                        const std::vector<BinSection> &sections) {
    static_assert(version::kMaxBytes == kFrameSize - kVersionAt, "a reply's version room");
    const std::vector<size_t> shares = version::Shares(sections);
    size_t total = 0;
    for (size_t n : shares)
        total += n;
    // The range stays inside the frame only while the shares total at most 32 - 3 = 29 bytes, the
    // room asserted above.
    return std::vector<unsigned char>(reply.begin() + kVersionAt,
                                      reply.begin() + long(kVersionAt + total));
}

std::string VersionString(const std::vector<unsigned char> &bytes) {
    return version::Text(bytes);
}

} // namespace frames
