// SPDX-License-Identifier: MIT
#include "Show.h"

#include "protocol/Frames.h"
#include "text/Escape.h"
#include "text/StrFmt.h"

#include <algorithm>
#include <optional>

namespace capture {

namespace {

// Turns a parsed capture into the text a person reads. Show puts the head lines out first, passes
// the events in file order to one Telling, and adds its totals last. Telling keeps the last frame
// written, so that a later read can be judged as a reply to it, and rewrites the outcome as events
// come, so the order of the calls decides what the text says. The text leaves through the caller's
// write in pieces, and a false from it ends the telling.
frames::Frame AsFrame(const std::vector<unsigned char> &bytes) {
    // Starts as zeros and takes at most a frame's bytes: a shorter record is padded with zeros and
    // a longer one is cut.
    frames::Frame frame{};
    std::copy_n(bytes.begin(), std::min(bytes.size(), frame.size()), frame.begin());
    return frame;
}

// Asks for three bytes, the two of the prefix and the command after them, so a caller may read
// bytes[2] once this is true.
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
        // The same command is told by what came before it: once a data frame has been written, it
        // is a version request rather than a start.
        return afterData ? "version" : "start";
    case frames::Command::Erase:
        return "erase";
    case frames::Command::End:
        return "end";
    case frames::Command::Data:
        // Reads from the padded copy, so a data frame recorded short gives zeros for what it lacks
        // instead of reading past its end.
        return StrFmt::Format("data %u at 0x%08X", frames::ReadU16BE(f.data() + frames::kIndexAt),
                              frames::ReadU32BE(f.data() + frames::kAddressAt));
    }
    // A byte outside the enum matches no case above and ends here.
    return StrFmt::Format("unknown command 0x%02X", bytes[2]);
}

// The same bytes can mean different things after different commands, so a reply is judged against
// the frame written before it. After a frame that is no command there is nothing to judge by, and
// the bytes are shown as they are.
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
            // Drops zeros from the end of the frame: version bytes 1 2 0 0 give 1 2. The bound at
            // kVersionAt leaves an empty version when all of them are zero.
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

// The size at which a piece is handed over, not its greatest size: the event that passes it is
// still told whole.
constexpr size_t kPiece = 1 << 16;

// Microseconds as seconds, the whole part padded to four places to keep the column straight:
// 1234567 gives "   1.234567".
std::string Seconds(long long us) {
    return StrFmt::Format("%4lld.%06lld", us / 1000000, us % 1000000);
}

// The capture's first lines: the run, the pair and the device.
std::string HeadLines(const Capture &capture) {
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
    return out;
}

// The events told one after another, each frame with the replies read after
// it, and the totals and the outcome once all are told.
class Telling {
public:
    void Event(const capture::Event &e, std::string &out) {
        out += Seconds(e.us) + "  ";
        switch (e.kind) {
        case Event::Kind::Open:
            out += "open " + Escaped(e.text) + "\n";
            // Forgets the last frame, so a report read after a new open is not taken for its
            // reply, and the same frame written again is not a retry. The totals and m_afterData
            // run on across opens.
            m_written.clear();
            m_repeats = 0;
            m_last = "the device opened, nothing written after";
            break;
        case Event::Kind::Write:
        case Event::Kind::WriteFailed:
            Wrote(e, out);
            break;
        case Event::Kind::Read:
            Read(e, out);
            break;
        case Event::Kind::Gone:
            out += "gone: the device went away\n";
            m_last = "the device went away";
            break;
        // Adds no line break: the time already put out stands alone, and the totals follow it on
        // the same line when this is the last event.
        case Event::Kind::End:
            break;
        }
    }
    std::string Totals(const Cut &cut) const {
        std::string out = StrFmt::Format(
            "frames: %d written (%d of them retries, %d failed to write), %d replies read\n",
            m_frames, m_retries, m_failedWrites, m_replies);
        out += "outcome: " + (m_last.empty() ? std::string("nothing happened") : m_last) + "\n";
        if (cut.cut)
            out += "cut at line " + std::to_string(cut.line) +
                   ": the run was killed, crashed or its disk filled up after the last event "
                   "above\n";
        return out;
    }

private:
    void Wrote(const capture::Event &e, std::string &out) {
        // Compared before m_written is replaced. The same bytes three times in a row give 0, 1 and
        // 2, and any other frame between them starts again at 0.
        m_repeats = e.bytes == m_written ? m_repeats + 1 : 0;
        m_written = e.bytes;
        m_writtenAt = e.us;
        m_replied = false;
        ++m_frames;
        m_retries += m_repeats > 0;
        m_command = Command(e.bytes, m_afterData);
        // Stays true once a data frame has been written, even one whose write failed. IsCommand
        // comes first because it guards bytes[2].
        m_afterData =
            m_afterData ||
            (IsCommand(e.bytes) && e.bytes[2] == static_cast<unsigned char>(frames::Command::Data));
        out += m_command;
        if (m_repeats > 0)
            out += " (retry " + std::to_string(m_repeats) + ")";
        if (e.kind == Event::Kind::WriteFailed) {
            ++m_failedWrites;
            out += ": the write failed";
            m_last = "the write of " + m_command + " failed";
        } else {
            // Stands as the outcome only if no reply follows; Read replaces it.
            m_last = m_command + " had no reply";
        }
        out += "\n";
    }
    void Read(const capture::Event &e, std::string &out) {
        ++m_replies;
        const std::string reply =
            m_written.empty() ? "a report before any frame: " + Hex(e.bytes.data(), e.bytes.size())
                              : Reply(m_written, e.bytes);
        // A second read after the same frame is marked late. The delay counts from the write, also
        // for a late one: 1234 us is told as 1.234 ms.
        out += "  " + (m_replied ? "and late: " : std::string()) + reply +
               StrFmt::Format(", after %.3f ms", double(e.us - m_writtenAt) / 1000.0) + "\n";
        // Compares the very words Command and Reply return, so a change to "end" or "accepted"
        // there must be made here too. A report before any frame leaves the outcome as it was.
        if (m_command == "end" && reply == "accepted")
            m_last = "completed: the device accepted the end command";
        else if (!m_written.empty())
            m_last = m_command + ": " + reply;
        m_replied = true;
    }

    std::vector<unsigned char> m_written; // the last frame written, for its replies
    std::string m_command;                // and its command
    long long m_writtenAt = 0;
    bool m_afterData = false, m_replied = false;
    int m_repeats = 0, m_frames = 0, m_retries = 0, m_replies = 0, m_failedWrites = 0;
    std::string m_last; // how the capture ends, as the outcome says it
};

} // namespace

bool Show(const Capture &capture, const Cut &cut,
          const std::function<bool(const std::string &)> &write) {
    std::string out = HeadLines(capture);
    Telling telling;
    for (const Event &e : capture.events) {
        // A piece at a time: a long capture's text is never held whole.
        if (out.size() >= kPiece) {
            // Tested before the next event is told, so a refusal stops the work at once and the
            // totals are never made.
            if (!write(out))
                return false;
            out.clear();
        }
        telling.Event(e, out);
    }
    // Runs also for a capture without events, so write is called at least once unless it refused
    // earlier.
    return write(out + telling.Totals(cut));
}

std::string Show(const Capture &capture, const Cut &cut) {
    std::string out;
    // This write never refuses, so the result has nothing to tell and is dropped.
    Show(capture, cut, [&out](const std::string &piece) {
        out += piece;
        return true;
    });
    return out;
}

} // namespace capture
