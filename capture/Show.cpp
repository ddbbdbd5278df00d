// SPDX-License-Identifier: MIT
#include "Show.h"

#include "protocol/Frames.h"
#include "text/Escape.h"
#include "text/StrFmt.h"

#include <algorithm>
#include <optional>

namespace capture {

namespace {

frames::Frame AsFrame(const std::vector<unsigned char> &bytes) {
    frames::Frame frame{};
    std::copy_n(bytes.begin(), std::min(bytes.size(), frame.size()), frame.begin());
    return frame;
}

bool IsCommand(const std::vector<unsigned char> &bytes) {
    return bytes.size() >= 3 && bytes[0] == frames::kCommandPrefix[0] &&
           bytes[1] == frames::kCommandPrefix[1];
}

// The command a written frame holds, as the download names it.
std::string Command(const std::vector<unsigned char> &bytes, bool afterData) {
    if (!IsCommand(bytes))
        return "a frame that is no command: " + Hex(bytes.data(), bytes.size());
    const frames::Frame f = AsFrame(bytes);
    switch (static_cast<frames::Command>(bytes[2])) {
    case frames::Command::Start:
        return afterData ? "version" : "start";
    case frames::Command::Erase:
        return "erase";
    case frames::Command::End:
        return "end";
    case frames::Command::Data:
        return StrFmt::Format("data %u at 0x%08X", frames::ReadU16BE(f.data() + frames::kIndexAt),
                              frames::ReadU32BE(f.data() + frames::kAddressAt));
    }
    return StrFmt::Format("unknown command 0x%02X", bytes[2]);
}

std::string Reply(const std::vector<unsigned char> &written,
                  const std::vector<unsigned char> &read) {
    if (!IsCommand(written))
        return "reply " + Hex(read.data(), read.size());
    const auto command = static_cast<frames::Command>(written[2]);
    const frames::Frame reply = AsFrame(read);
    switch (frames::Classify(command, reply)) {
    case frames::Reply::Accepted:
        if (command == frames::Command::Start) {
            // The pair says how many bytes are the version; without it, up to the last one set.
            size_t end = frames::kFrameSize;
            while (end > size_t(frames::kVersionAt) && reply[end - 1] == 0)
                --end;
            const std::vector<unsigned char> version(reply.begin() + frames::kVersionAt,
                                                     reply.begin() + long(end));
            return "accepted, version " + frames::VersionString(version);
        }
        return "accepted";
    case frames::Reply::Refused:
        return "refused";
    case frames::Reply::Unrecognised:
        break;
    }
    return "not a reply to it: " + Hex(read.data(), read.size());
}

constexpr size_t kPiece = 1 << 16;

std::string Seconds(long long us) {
    return StrFmt::Format("%4lld.%06lld", us / 1000000, us % 1000000);
}

} // namespace

bool Show(const Capture &capture, const Cut &cut,
          const std::function<bool(const std::string &)> &write) {
    // The file's own text never reaches a terminal raw.
    const Header &h = capture.header;
    std::string out;
    out += "capture: format version " + std::to_string(capture.version) + ", made by " +
           Escaped(h.program) + ", began " + Escaped(h.time) + " (UTC)\n";
    out += "pair: " + Escaped(h.pairVersion) + " from " + Escaped(h.config) + " and " +
           Escaped(h.image) + "\n";
    out += StrFmt::Format("device: %04X:%04X", h.vid, h.pid) + ", serial \"" + Escaped(h.serial) +
           "\", port \"" + Escaped(h.port) + "\", at " + Escaped(h.path) + "\n";
    out += "   time (s)  event\n";

    std::vector<unsigned char> written; // the last frame written, for its replies
    std::string writtenCommand;         // and its command
    long long writtenAt = 0;
    bool afterData = false, replied = false;
    int repeats = 0, frames = 0, retries = 0, replies = 0, failedWrites = 0;
    std::string last; // how the capture ends, as the outcome says it
    for (const Event &e : capture.events) {
        // A piece at a time: a long capture's text is never held whole.
        if (out.size() >= kPiece) {
            if (!write(out))
                return false;
            out.clear();
        }
        out += Seconds(e.us) + "  ";
        switch (e.kind) {
        case Event::Kind::Open:
            out += "open " + Escaped(e.text) + "\n";
            written.clear();
            repeats = 0;
            last = "the device opened, nothing written after";
            break;
        case Event::Kind::Write:
        case Event::Kind::WriteFailed: {
            repeats = e.bytes == written ? repeats + 1 : 0;
            written = e.bytes;
            writtenAt = e.us;
            replied = false;
            ++frames;
            retries += repeats > 0;
            writtenCommand = Command(e.bytes, afterData);
            const std::string &command = writtenCommand;
            afterData =
                afterData || (IsCommand(e.bytes) &&
                              e.bytes[2] == static_cast<unsigned char>(frames::Command::Data));
            out += command;
            if (repeats > 0)
                out += " (retry " + std::to_string(repeats) + ")";
            if (e.kind == Event::Kind::WriteFailed) {
                ++failedWrites;
                out += ": the write failed";
                last = "the write of " + command + " failed";
            } else {
                last = command + " had no reply";
            }
            out += "\n";
            break;
        }
        case Event::Kind::Read: {
            ++replies;
            const std::string reply = written.empty() ? "a report before any frame: " +
                                                            Hex(e.bytes.data(), e.bytes.size())
                                                      : Reply(written, e.bytes);
            out += "  " + (replied ? "and late: " : std::string()) + reply +
                   StrFmt::Format(", after %.3f ms", double(e.us - writtenAt) / 1000.0) + "\n";
            if (writtenCommand == "end" && reply == "accepted")
                last = "completed: the device accepted the end command";
            else if (!written.empty())
                last = writtenCommand + ": " + reply;
            replied = true;
            break;
        }
        case Event::Kind::Gone:
            out += "gone: the device went away\n";
            last = "the device went away";
            break;
        case Event::Kind::End:
            break;
        }
    }
    out += StrFmt::Format(
        "frames: %d written (%d of them retries, %d failed to write), %d replies read\n", frames,
        retries, failedWrites, replies);
    out += "outcome: " + (last.empty() ? std::string("nothing happened") : last) + "\n";
    if (cut.cut)
        out += "cut at line " + std::to_string(cut.line) +
               ": the run was killed, crashed or its disk filled up after the last event above\n";
    return write(out);
}

std::string Show(const Capture &capture, const Cut &cut) {
    std::string out;
    Show(capture, cut, [&out](const std::string &piece) {
        out += piece;
        return true;
    });
    return out;
}

} // namespace capture
