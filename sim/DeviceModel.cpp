// SPDX-License-Identifier: MIT
#include "DeviceModel.h"

#include <cstring>

namespace sim {

using frames::Command;
using frames::Frame;
using frames::Reply;

// Plays the device's side of the update protocol on a flash held in memory. Receive takes each
// frame along one path: Match picks at most one fault, the frame is recorded, an earlier held
// answer is released, and Execute applies a well-formed command to the mode and flash before the
// reply is built and bent by the fault. A start has to come first, since erase, data and end are
// refused outside upgrade mode. Data blocks can only clear bits, so an erase must precede them for
// the image to read back.
DeviceModel::DeviceModel(uint32_t flashBase, uint32_t flashSize, std::vector<unsigned char> version)
    : m_uFlashBase(flashBase), m_vecFlash(flashSize, 0x00), m_vecVersion(std::move(version)) {}

// Returns the first fault in the order added that applies to this frame, or null. Faults behind
// the one returned do not count the frame as seen. A frame too short to hold a code gets -1, which
// only a fault for any command matches. The pointer leads into m_vecFaults, so adding a fault may
// invalidate it.
Fault *DeviceModel::Match(const unsigned char *data, int length) {
    const int code = length > 2 ? data[2] : -1;
    const bool isData = length == frames::kFrameSize && code == int(Command::Data);
    const int64_t address = isData ? frames::ReadU32BE(data + frames::kAddressAt) : -1;
    for (Fault &f : m_vecFaults) {
        if ((f.command != 0 && f.command != code) || (f.address >= 0 && f.address != address))
            continue;
        // With skip 2 and times 1, the first two matching frames raise seen to 1 and 2 and pass,
        // the third applies the fault, and the fourth passes because applied has reached times.
        if (++f.seen <= f.skip || (f.times >= 0 && f.applied >= f.times))
            continue;
        ++f.applied;
        return &f;
    }
    return nullptr;
}

std::vector<unsigned char> DeviceModel::Version() const {
    if (!m_bWritten || m_vecVersionPlaces.empty())
        return m_vecVersion;
    std::vector<unsigned char> version;
    for (const auto &place : m_vecVersionPlaces)
        for (int i = 0; i < place.second; ++i) {
            // Unsigned arithmetic wraps for a place below the flash base, hence the separate test
            // of place.first. A byte outside the flash reads as 0, which keeps the version's
            // length.
            const uint64_t at = uint64_t(place.first) + unsigned(i) - m_uFlashBase;
            version.push_back(place.first >= m_uFlashBase && at < m_vecFlash.size() ? m_vecFlash[at]
                                                                                    : 0);
        }
    return version;
}

Reply DeviceModel::Execute(Command command, const Frame &frame) {
    switch (command) {
    case Command::Start:
        // Accepted in every mode, so a host can ask for the version again in the middle of a
        // download.
        m_mode = Mode::Upgrade;
        return Reply::Accepted;
    case Command::Erase:
        if (m_mode != Mode::Upgrade)
            return Reply::Refused;
        std::fill(m_vecFlash.begin(), m_vecFlash.end(), 0xFF);
        return Reply::Accepted;
    case Command::Data: {
        const uint32_t address = frames::ReadU32BE(&frame[frames::kAddressAt]);
        const unsigned char *block = &frame[frames::kBlockAt];
        // The sum is done in 64 bits so that an address near the top of the 32-bit range cannot
        // wrap into the flash. With 64 bytes of flash at 0x1000 and 16-byte blocks, 0x1030 is the
        // last address accepted.
        const bool inside =
            address >= m_uFlashBase &&
            uint64_t(address) - m_uFlashBase + frames::kBlockSize <= m_vecFlash.size();
        if (m_mode != Mode::Upgrade || !inside ||
            frames::ReadU16BE(&frame[frames::kChecksumAt]) != frames::BlockChecksum(block))
            return Reply::Refused;
        // Programming flash can only clear bits: a block written without an
        // erase shows up as damaged firmware.
        unsigned char *to = &m_vecFlash[address - m_uFlashBase];
        for (int i = 0; i < frames::kBlockSize; ++i)
            to[i] &= block[i];
        m_bWritten = true;
        return Reply::Accepted;
    }
    case Command::End:
        if (m_mode != Mode::Upgrade)
            return Reply::Refused;
        // A second end, or more data, is refused from here until another start.
        m_mode = Mode::End;
        return Reply::Accepted;
    }
    return Reply::Unrecognised;
}

Response DeviceModel::Receive(const unsigned char *data, int length) {
    Response response;
    Fault *fault = Match(data, length);
    // Returns before the frame is recorded, because ModelResponder tells from the frame count
    // whether a write reached the device.
    if (fault && fault->kind == FaultKind::WriteFail) {
        response.writeFails = true;
        return response;
    }
    m_vecFrames.emplace_back(data, data + (length > 0 ? length : 0));
    // The swap also empties the member, so a held answer goes out once. It comes before the silent
    // and malformed exits, so even a frame that earns no answer releases it.
    response.heldReply.swap(m_vecHeldReply);
    if (fault && fault->kind == FaultKind::Vanish) {
        response.vanish = true;
        return response;
    }
    if (fault && fault->kind == FaultKind::Silent)
        return response;

    const bool wellFormed = length == frames::kFrameSize && data[0] == frames::kCommandPrefix[0] &&
                            data[1] == frames::kCommandPrefix[1] && data[2] >= 0xC1 &&
                            data[2] <= 0xC4;
    if (!wellFormed)
        return response; // the device ignores what it cannot read
    const Command command = static_cast<Command>(data[2]);
    Frame frame;
    memcpy(frame.data(), data, frame.size());

    response.hasReply = true;
    // Here delayMs belongs to the copy; for the other faults it postpones the answer itself.
    if (fault && fault->kind == FaultKind::Duplicate) {
        response.hasDuplicate = true;
        response.duplicateAfterMs = fault->delayMs;
    } else if (fault) {
        response.delayMs = fault->delayMs;
    }
    if (fault && fault->kind == FaultKind::Garbage) {
        response.reply = {0xDE, 0xAD, 0xBE, 0xEF};
        response.reply.resize(frames::kFrameSize, 0x5A);
        return response;
    }
    if (fault && fault->kind == FaultKind::WrongCode) {
        // A start is answered with code 0xC1, another command with the code one above its own.
        const Command other = static_cast<Command>(command == Command::Start ? 0xC1 : data[2] + 1);
        const Frame reply = frames::ReplyFrame(other, Reply::Accepted, {});
        response.reply.assign(reply.begin(), reply.end());
        return response;
    }
    // A refusal by fault skips Execute, leaving mode and flash untouched.
    const Reply outcome =
        fault && fault->kind == FaultKind::Refuse ? Reply::Refused : Execute(command, frame);
    const bool withVersion = command == Command::Start && outcome == Reply::Accepted;
    const Frame reply = frames::ReplyFrame(command, outcome,
                                           withVersion ? Version() : std::vector<unsigned char>{});
    response.reply.assign(reply.begin(), reply.end());
    if (fault && fault->kind == FaultKind::Held) {
        m_vecHeldReply.swap(response.reply);
        response.hasReply = false;
    }
    // A length of 0 or less leaves an empty reply, which ReportQueue drops.
    if (fault && fault->kind == FaultKind::Short)
        response.reply.resize(size_t(fault->shortLength > 0 ? fault->shortLength : 0));
    if (fault && fault->kind == FaultKind::Flood) {
        // Every other one starts like a reply, but no command has its code:
        // a report the device never owed. (An unearned acceptance would fool
        // any host; no flood here sends one.)
        for (int i = 0; i < fault->floodCount; ++i)
            response.noise.push_back(
                i % 2 ? std::vector<unsigned char>{0x01, static_cast<unsigned char>(i), 0x55, 0x49}
                      : std::vector<unsigned char>{
                            0x55, 0x49, static_cast<unsigned char>(0x80 + i % 16), 0x00});
    }
    return response;
}

} // namespace sim
