// SPDX-License-Identifier: MIT
#pragma once

#include "protocol/Frames.h"

#include <cstdint>
#include <vector>

// The device's side of the update protocol, with a script of faults. Pure
// logic: a transport hands it each output report and carries out the Response
// (in-process for tests and the demo, or a kernel HID device).
namespace sim {

enum class FaultKind {
    Refuse,    // answer with the command's refusal code
    Silent,    // answer nothing
    Late,      // carry out the command, answer after delayMs more (any answering
               // fault takes delayMs: a refusal can come late too)
    Held,      // carry out the command, answer only when the next frame comes,
               // just before answering that one: after the host's time-out
    Garbage,   // answer bytes that are no reply
    Short,     // carry out the command, answer only the first shortLength bytes
    WriteFail, // the host's write fails; the device sees nothing
    Vanish,    // the device disappears on this frame
    Flood,     // carry out the command and answer, then send floodCount reports
               // that answer nothing, some of them starting like a reply
    WrongCode, // answer with another command's acceptance; the command is not
               // carried out
    Duplicate, // carry out the command and answer it twice, the copy delayMs
               // after the answer (which comes at once)
};

struct Fault {
    FaultKind kind = FaultKind::Refuse;
    int command = 0;      // command code this applies to; 0 for any
    int64_t address = -1; // data frames: the block's device address; -1 for any
    int skip = 0;         // matching frames let through first
    int times = -1;       // how often it applies after that; -1 for always
    int delayMs = 0;      // extra time before the answer
    int shortLength = 3;  // Short
    int floodCount = 16;  // Flood

    int seen = 0;    // matching frames so far
    int applied = 0; // times applied so far
};

// A fault for command (0: any) at a data address (-1: any), applied times
// times (-1: always).
inline Fault MakeFault(FaultKind kind, int command = 0, int64_t address = -1, int times = -1) {
    Fault f;
    f.kind = kind;
    f.command = command;
    f.address = address;
    f.times = times;
    return f;
}

struct Response {
    bool writeFails = false;
    bool vanish = false;
    bool hasReply = false;
    std::vector<unsigned char> reply;
    int delayMs = 0; // on top of the transport's own latency
    // An earlier frame's held answer, to be sent before this frame's.
    std::vector<unsigned char> heldReply;
    // Reports that answer nothing, sent one a millisecond after the reply.
    std::vector<std::vector<unsigned char>> noise;
    // The reply goes out a second time, duplicateAfterMs after the first.
    bool hasDuplicate = false;
    int duplicateAfterMs = 0;
};

class DeviceModel {
public:
    enum class Mode { Normal, Upgrade, End };

    // Flash of flashSize bytes at device address flashBase, holding old
    // firmware (zeros) until erased; version: the bytes a start reply carries.
    DeviceModel(uint32_t flashBase, uint32_t flashSize, std::vector<unsigned char> version);

    void AddFault(const Fault &fault) { m_vecFaults.push_back(fault); }
    // Once a data frame has been written, start replies carry the bytes at
    // these device addresses (count bytes each): the new firmware's version.
    void SetVersionInFlash(std::vector<std::pair<uint32_t, int>> places) {
        m_vecVersionPlaces = std::move(places);
    }

    // One output report as the device receives it (32 bytes expected).
    Response Receive(const unsigned char *data, int length);

    Mode mode() const { return m_mode; }
    uint32_t flashBase() const { return m_uFlashBase; }
    const std::vector<unsigned char> &flash() const { return m_vecFlash; }
    // Every frame the device received, in order.
    const std::vector<std::vector<unsigned char>> &frames() const { return m_vecFrames; }

private:
    Fault *Match(const unsigned char *data, int length);
    // The version a start reply carries now.
    std::vector<unsigned char> Version() const;
    // Carries out a well-formed command; the reply code it earns.
    frames::Reply Execute(frames::Command command, const frames::Frame &frame);

    uint32_t m_uFlashBase;
    std::vector<unsigned char> m_vecFlash;
    std::vector<unsigned char> m_vecVersion;
    std::vector<std::pair<uint32_t, int>> m_vecVersionPlaces;
    bool m_bWritten = false; // a data frame went into the flash
    Mode m_mode = Mode::Normal;
    std::vector<Fault> m_vecFaults;
    std::vector<unsigned char> m_vecHeldReply;
    std::vector<std::vector<unsigned char>> m_vecFrames;
};

} // namespace sim
