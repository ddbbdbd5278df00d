// SPDX-License-Identifier: MIT
// Replies and frames: classification, the version a start reply carries, and
// the data frame the host builds, each checked against the rule it follows.
//
// Input: a command selector, 32 reply bytes, four verLen values, a device
// address, a block index and 16 block bytes.
#include "FuzzCheck.h"
#include "protocol/Frames.h"
#include "sim/DeviceModel.h"

#include <algorithm>
#include <cstring>

using namespace frames;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
    FuzzInput in(data, size);
    const Command commands[] = {Command::Erase, Command::Data, Command::End, Command::Start};
    const Command command = commands[in.Byte() % 4];
    const unsigned char code = static_cast<unsigned char>(command);
    Frame reply{};
    for (unsigned char &b : reply)
        b = in.Byte();

    // Refusal is code + 0x20, acceptance code + 0x30; byte 3 is 0 except in a
    // start reply, where it is the first version byte.
    auto is = [&](unsigned char replyCode) {
        return reply[0] == 0x55 && reply[1] == 0x49 && reply[2] == replyCode &&
               (command == Command::Start || reply[3] == 0);
    };
    const Reply kind = Classify(command, reply);
    FUZZ_REQUIRE((kind == Reply::Refused) == is(code + 0x20));
    FUZZ_REQUIRE((kind == Reply::Accepted) == is(code + 0x30));
    for (Reply r : {Reply::Accepted, Reply::Refused})
        FUZZ_REQUIRE(Classify(command, ReplyFrame(command, r)) == r);

    // Version bytes: each section's share in order, cut at the frame's end.
    std::vector<BinSection> sections(4);
    size_t wanted = 0;
    for (BinSection &s : sections) {
        s.verLen = static_cast<signed char>(in.Byte());
        wanted += s.verLen > 0 ? size_t(s.verLen) : 0;
    }
    const std::vector<unsigned char> version = VersionBytes(reply, sections);
    FUZZ_REQUIRE(version.size() == std::min(wanted, size_t(kFrameSize - kVersionAt)));
    FUZZ_REQUIRE(std::equal(version.begin(), version.end(), reply.begin() + kVersionAt));
    const std::string text = VersionString(version);
    FUZZ_REQUIRE(text.size() == (version.empty() ? 0 : version.size() * 3 - 1));
    for (size_t i = 0; i < version.size(); ++i) {
        static const char hex[] = "0123456789ABCDEF";
        FUZZ_REQUIRE(text[i * 3] == hex[version[i] >> 4] &&
                     text[i * 3 + 1] == hex[version[i] & 15]);
        FUZZ_REQUIRE(i + 1 == version.size() || text[i * 3 + 2] == '.');
    }

    // A data frame: "UO" C2, address and index big-endian, the block, zeros,
    // and the block's byte sum.
    uint32_t address = 0;
    for (int i = 0; i < 4; ++i)
        address = address << 8 | in.Byte();
    const uint32_t index = static_cast<uint32_t>(in.Byte() << 16 | in.Byte() << 8 | in.Byte());
    unsigned char block[kBlockSize];
    for (unsigned char &b : block)
        b = in.Byte();
    const Frame frame = DataFrame(address, index, block);
    unsigned sum = 0;
    for (unsigned char b : block)
        sum += b;
    FUZZ_REQUIRE(frame[0] == 0x55 && frame[1] == 0x4F && frame[2] == 0xC2);
    FUZZ_REQUIRE(ReadU32BE(&frame[kAddressAt]) == address);
    FUZZ_REQUIRE(ReadU16BE(&frame[kIndexAt]) == (index & 0xFFFF));
    FUZZ_REQUIRE(memcmp(&frame[kBlockAt], block, kBlockSize) == 0);
    for (int i = kBlockAt + kBlockSize; i < kChecksumAt; ++i)
        FUZZ_REQUIRE(frame[i] == 0);
    FUZZ_REQUIRE(ReadU16BE(&frame[kChecksumAt]) == sum);

    // The device takes it as written: after an erase its flash holds the block.
    const uint32_t base = address & ~0xFFFu;
    sim::DeviceModel device(base, 0x2000, {});
    const Frame start = CommandFrame(Command::Start), erase = CommandFrame(Command::Erase);
    device.Receive(start.data(), kFrameSize);
    device.Receive(erase.data(), kFrameSize);
    const sim::Response written = device.Receive(frame.data(), kFrameSize);
    Frame answer{};
    std::copy_n(written.reply.begin(), std::min(written.reply.size(), answer.size()),
                answer.begin());
    FUZZ_REQUIRE(Classify(Command::Data, answer) == Reply::Accepted);
    FUZZ_REQUIRE(memcmp(&device.flash()[address - base], block, kBlockSize) == 0);
    return 0;
}
