// SPDX-License-Identifier: MIT
#include "Capture.h"

#include "protocol/Frames.h"
#include "text/Escape.h"
#include "text/NewFile.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

namespace capture {

namespace {

// Turns a run's traffic with a HID device into JSON lines, gzipped on disk, and reads such
// captures back. Writer queues encoded lines under a mutex and its flusher thread compresses them
// into the file; Text uses the same Encoder to produce plain text. Load reads a file and hands it
// to Parse, which feeds plain or inflated text to TextReader, where the first line goes to
// ParseHeader and the rest to EventReader. Encoder and EventReader each keep a DataSequence, and
// the two must change in step, or the short data lines can't be rebuilt.
constexpr long long kMaxNumber = 1000000000000LL; // in microseconds 11 days: beyond any run
// Not the word of an Event::Kind: it marks a Write stored by its block alone, and the reader turns
// it back into a Write.
constexpr char kDataWord[] = "data";

// These words are the file format. The encoder writes them and EventReader finds a kind by
// comparing against them, so changing one makes existing captures unreadable.
const char *KindWord(Event::Kind kind) {
    switch (kind) {
    case Event::Kind::Open:
        return "open";
    case Event::Kind::Write:
        return "out";
    case Event::Kind::Read:
        return "in";
    case Event::Kind::WriteFailed:
        return "write-failed";
    case Event::Kind::Gone:
        return "gone";
    case Event::Kind::End:
        return "end";
    }
    return "";
}

// Decides both whether a line carries a bytes field and whether the reader demands one, so a new
// kind with a report must be added here.
bool HasBytes(Event::Kind kind) {
    return kind == Event::Kind::Write || kind == Event::Kind::Read ||
           kind == Event::Kind::WriteFailed;
}

void Quote(std::string &out, const std::string &text) {
    out += '"';
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            // An escape is six characters and the terminator makes seven, so eight is enough.
            char escape[8];
            snprintf(escape, sizeof escape, "\\u%04x", u);
            out += escape;
        } else {
            out += c;
        }
    }
    out += '"';
}

// The data frames of a download follow each other: the writer gives such a
// frame by its block alone and the reader makes it again, so both keep the
// frame written last the same way.
class DataSequence {
public:
    // Called at each open on both sides, so that a data line can't refer to a frame sent before
    // that open.
    void Reset() { m_bData = false; }
    void Written(const unsigned char *bytes, size_t length) {
        // The length is compared first, so a short or empty report is never indexed. A frame that
        // isn't a data frame clears the flag, and the next data frame must then be written in
        // full.
        m_bData = length == size_t(frames::kFrameSize) && bytes[0] == frames::kCommandPrefix[0] &&
                  bytes[1] == frames::kCommandPrefix[1] &&
                  bytes[2] == static_cast<unsigned char>(frames::Command::Data);
        if (m_bData) {
            m_address = frames::ReadU32BE(bytes + frames::kAddressAt);
            m_index = frames::ReadU16BE(bytes + frames::kIndexAt);
        }
    }
    // The frame that follows the last one with block.
    bool Next(const unsigned char *block, frames::Frame &frame) const {
        if (!m_bData)
            return false;
        // The block size is added to the address and one to the index. With 16-byte blocks, a
        // frame at address 0x1000 with index 5 is followed by one at 0x1010 with index 6.
        frame = frames::DataFrame(m_address + frames::kBlockSize, m_index + 1, block);
        return true;
    }

private:
    // The address and index below mean something only while this is true.
    bool m_bData = false;
    uint32_t m_address = 0;
    uint32_t m_index = 0;
};

} // namespace

// Makes the lines of one capture, in order: the one encoder.
class Encoder {
public:
    void Header(std::string &out, const capture::Header &h) const { out += HeaderLine(h); }

    // Appends one line and moves the encoder's state on, so events must come in the order they are
    // to stand in the file. The bytes may be null where the kind carries none.
    void Event(std::string &out, long long us, Event::Kind kind, const unsigned char *bytes,
               size_t length, const std::string &text) {
        // The opening text takes 6 characters and a long long that isn't negative at most 19
        // digits, so 48 leaves room to spare.
        char head[48];
        char *p = head;
        const char start[] = "{\"dt\":";
        memcpy(p, start, sizeof start - 1);
        p += sizeof start - 1;
        // Times are stored as the step from the latest one so far, and a step back is written as
        // 0. Events at 100, 250 and 240 give 100, 150 and 0, and the next step is still counted
        // from 250.
        p = std::to_chars(p, head + sizeof head, std::max(0LL, us - m_lastUs)).ptr;
        m_lastUs = std::max(m_lastUs, us);
        out.append(head, p);
        if (kind == Event::Kind::Open)
            m_sequence.Reset();
        const char *word = KindWord(kind);
        if (kind == Event::Kind::Write) {
            frames::Frame next;
            // The short form is used only if the frame rebuilt from the block equals the sent one
            // byte for byte. Any other frame, such as the first of a download or a repeated one,
            // is written whole, so nothing is lost on reading.
            if (length == size_t(frames::kFrameSize) &&
                m_sequence.Next(bytes + frames::kBlockAt, next) &&
                std::equal(next.begin(), next.end(), bytes)) {
                word = kDataWord;
                m_sequence.Written(bytes, length);
                bytes += frames::kBlockAt;
                length = frames::kBlockSize;
            } else {
                // Full writes are recorded too: a data frame written whole is what the next short
                // line builds on.
                m_sequence.Written(bytes, length);
            }
        }
        out += ",\"ev\":\"";
        out += word;
        out += '"';
        if (kind == Event::Kind::Open) {
            out += ",\"path\":";
            Quote(out, text);
        } else if (HasBytes(kind)) {
            out += ",\"b64\":\"";
            // fromRawData doesn't copy the bytes, and the base64 temporary lives until the end of
            // this statement, which is long enough for the append. Reports are clipped to
            // kMaxReport, the most the reader takes.
            out += QByteArray::fromRawData(reinterpret_cast<const char *>(bytes),
                                           int(std::min(length, size_t(kMaxReport))))
                       .toBase64()
                       .constData();
            out += '"';
        }
        out += "}\n";
    }

private:
    // The highest time written so far, from which the next step is counted.
    long long m_lastUs = 0;
    DataSequence m_sequence;
};

namespace {

// The file's text as a message quotes it: escaped, and cut short where long.
std::string Shown(const std::string &text) {
    // A text of 65 characters shows its first 64, then the closing quote and three dots. The cut
    // is made before escaping, so the result can be longer than 64.
    constexpr size_t kShown = 64;
    return "\"" + Escaped(text.substr(0, kShown)) + (text.size() > kShown ? "\"..." : "\"");
}

// Reading one line's object: each field taken out, so what is left over is
// unknown.
bool TakeString(QJsonObject &object, const char *key, std::string &out, std::string &error) {
    // take removes the field even when its type is wrong, and gives an undefined value when it is
    // absent, which is how the two messages are told apart.
    const QJsonValue value = object.take(QLatin1String(key));
    if (!value.isString()) {
        error = std::string("\"") + key + "\" " +
                (value.isUndefined() ? "is missing" : "is not a string");
        return false;
    }
    out = value.toString().toStdString();
    return true;
}

// JSON's numbers are doubles to Qt: whole ones in range are exact.
bool TakeNumber(QJsonObject &object, const char *key, long long &out, std::string &error) {
    const QJsonValue value = object.take(QLatin1String(key));
    const double d = value.toDouble(-1);
    if (value.isUndefined()) {
        error = std::string("\"") + key + "\" is missing";
        return false;
    }
    // Written as a negated range so that a NaN would fail as well. 1e3 passes as 1000, while 1.5,
    // -1 and the string "5" are refused. The limit lies far below 2^53, so the cast to long long
    // is exact.
    if (!value.isDouble() || !(d >= 0 && d <= double(kMaxNumber)) || d != std::floor(d)) {
        error = std::string("\"") + key + "\" is not a whole number from 0 to " +
                std::to_string(kMaxNumber);
        return false;
    }
    out = static_cast<long long>(d);
    return true;
}

// Must come after every known field has been taken. It names just one of the leftovers.
bool NoneLeft(const QJsonObject &object, std::string &error) {
    if (object.isEmpty())
        return true;
    error = "unknown field " + Shown(object.begin().key().toStdString());
    return false;
}

// Version 1's reports: lower-case hex, as it always wrote them.
bool FromHex(const std::string &text, std::vector<unsigned char> &bytes) {
    // Checked beforehand because QByteArray::fromHex skips characters that aren't hex instead of
    // failing. "0aff" gives two bytes, while "0AFF", "0af" and an empty string are refused.
    if (text.empty() || text.size() % 2 != 0 || text.size() > 2 * size_t(kMaxReport) ||
        text.find_first_not_of("0123456789abcdef") != std::string::npos)
        return false;
    const QByteArray decoded = QByteArray::fromHex(QByteArray::fromStdString(text));
    bytes.assign(decoded.begin(), decoded.end());
    return true;
}

bool FromBase64(const std::string &text, std::vector<unsigned char> &bytes) {
    // The abort option makes a stray character an error; by default Qt would skip it and return
    // other bytes than were meant.
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty() || decoded.decoded.size() > kMaxReport)
        return false;
    bytes.assign(decoded.decoded.begin(), decoded.decoded.end());
    return true;
}

// Takes the object by value, since taking fields out empties it. On failure the header may be
// partly filled, so callers must go by the return value.
bool ParseHeader(QJsonObject object, Capture &capture, std::string &error) {
    Header &header = capture.header;
    std::string format;
    long long version = 0, vid = 0, pid = 0;
    if (!TakeString(object, "format", format, error))
        return false;
    if (format != kFormat) {
        error = "not a capture: the format is " + Shown(format) + ", not \"" + kFormat + "\"";
        return false;
    }
    // The version is checked before the other fields, so a capture from a later version is refused
    // for its version and not for a field this code doesn't know.
    if (!TakeNumber(object, "version", version, error))
        return false;
    if (version < 1 || version > kVersion) {
        error = "format version " + std::to_string(version) +
                ": this program reads versions 1 to " + std::to_string(kVersion);
        return false;
    }
    capture.version = int(version);
    if (!TakeString(object, "program", header.program, error) ||
        !TakeString(object, "pair_version", header.pairVersion, error) ||
        !TakeString(object, "config", header.config, error) ||
        !TakeString(object, "image", header.image, error) ||
        !TakeNumber(object, "vid", vid, error) || !TakeNumber(object, "pid", pid, error) ||
        !TakeString(object, "serial", header.serial, error) ||
        !TakeString(object, "port", header.port, error) ||
        !TakeString(object, "path", header.path, error) ||
        !TakeString(object, "time", header.time, error))
        return false;
    // TakeNumber allows far larger values, so this limit must come before the casts to int.
    if (vid > 0xFFFF || pid > 0xFFFF) {
        error = "a USB id above 0xFFFF";
        return false;
    }
    header.vid = int(vid);
    header.pid = int(pid);
    return NoneLeft(object, error);
}

// Reads the events after the first line, a version's way.
class EventReader {
public:
    explicit EventReader(int version) : m_version(version) {}

    bool Read(QJsonObject object, Event &event, std::string &error) {
        long long t = 0;
        // Version 1 stores the time since the start as "t", later versions the step from the line
        // above as "dt". After a line at 100, a "dt" of 150 means 250, while a "t" of 150 means
        // 150.
        if (!TakeNumber(object, m_version == 1 ? "t" : "dt", t, error))
            return false;
        if (m_version == 1 && t < m_lastUs) {
            error = "its time " + std::to_string(t) + " is before the line above's " +
                    std::to_string(m_lastUs);
            return false;
        }
        event.us = m_version == 1 ? t : m_lastUs + t;
        // Neither part of the sum exceeds kMaxNumber, so the addition can't overflow before this
        // check. It stops many small steps from adding up past the limit.
        if (event.us > kMaxNumber) {
            error = "its time is past " + std::to_string(kMaxNumber) + " microseconds";
            return false;
        }
        m_lastUs = event.us;
        std::string word;
        if (!TakeString(object, "ev", word, error))
            return false;
        // In version 1 the word "data" isn't known and falls through to the unknown event error.
        const bool data = m_version >= 2 && word == kDataWord;
        bool found = data;
        if (data)
            event.kind = Event::Kind::Write;
        // Goes through KindWord so that the words are kept in one place. "data" matches none of
        // them, so the kind set above stays.
        for (const Event::Kind k : {Event::Kind::Open, Event::Kind::Write, Event::Kind::Read,
                                    Event::Kind::WriteFailed, Event::Kind::Gone, Event::Kind::End})
            if (word == KindWord(k)) {
                event.kind = k;
                found = true;
            }
        if (!found) {
            error = "unknown event " + Shown(word);
            return false;
        }
        if (event.kind == Event::Kind::Open) {
            m_sequence.Reset();
            if (!TakeString(object, "path", event.text, error))
                return false;
        } else if (HasBytes(event.kind) && !Bytes(object, event, data, error)) {
            return false;
        }
        return NoneLeft(object, error);
    }

private:
    // Decodes the report and, for a data line, replaces the block with the whole frame, so callers
    // get the same bytes whichever form the line had.
    bool Bytes(QJsonObject &object, Event &event, bool data, std::string &error) {
        const char *key = m_version == 1 ? "hex" : "b64";
        std::string text;
        if (!TakeString(object, key, text, error))
            return false;
        if (m_version == 1 ? !FromHex(text, event.bytes) : !FromBase64(text, event.bytes)) {
            error = m_version == 1 ? "\"hex\" is not 1 to 64 bytes in lower-case hex"
                                   : "\"b64\" is not 1 to 64 bytes in base64";
            return false;
        }
        if (data) {
            frames::Frame frame;
            // The size is checked first because Next is given only a pointer and has no way to
            // tell how long the block is.
            if (event.bytes.size() != size_t(frames::kBlockSize)) {
                error = "a data line's block is not 16 bytes";
                return false;
            }
            if (!m_sequence.Next(event.bytes.data(), frame)) {
                error = "a data line that follows no data frame";
                return false;
            }
            event.bytes.assign(frame.begin(), frame.end());
        }
        // Reads and failed writes leave the sequence alone, just as the encoder does. If only one
        // side counted them, the next data line would be rebuilt with the wrong address and index
        // or be refused.
        if (event.kind == Event::Kind::Write)
            m_sequence.Written(event.bytes.data(), event.bytes.size());
        return true;
    }

    int m_version;
    long long m_lastUs = 0;
    DataSequence m_sequence;
};

// Tests the two bytes that open every gzip stream. JSON text can't start with 0x1F, so a plain
// capture is never taken for a compressed one.
bool IsGzip(const std::string &data) {
    return data.size() >= 2 && static_cast<unsigned char>(data[0]) == 0x1F &&
           static_cast<unsigned char>(data[1]) == 0x8B;
}

// Only whole mebibytes are shortened: 2097152 gives "2 MiB" and 2097153 gives "2097153 bytes", so
// a limit is never rounded in a message.
std::string Amount(size_t bytes) {
    if (bytes >= (size_t(1) << 20) && bytes % (size_t(1) << 20) == 0)
        return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + " bytes";
}

std::string TooLarge(size_t limit) {
    return "larger than " + Amount(limit) + ", the most a capture may be";
}

// Takes the text as it comes, in pieces of any size, line by line: the same
// capture or the same refusal however it is cut into pieces, and no line
// or byte past a limit is held.
class TextReader {
public:
    // Holds references to the caller's capture and cut, which must outlive it. A null cut asks for
    // strict reading, where a missing end line is an error.
    TextReader(Capture &capture, Cut *cut, const Limits &limits)
        : m_capture(capture), m_cut(cut), m_limits(limits) {}

    bool Add(const char *data, size_t size) {
        const size_t room = m_limits.text - std::min(m_size, m_limits.text);
        // Only what fits under the text limit is read. With a limit of 100 and 90 taken, a piece
        // of 30 gives 10 bytes; these are parsed first, so a bad line among them is reported
        // before the limit is.
        const size_t taken = std::min(size, room);
        m_size += taken;
        for (size_t at = 0; at < taken;) {
            const void *found = memchr(data + at, '\n', taken - at);
            const size_t end = found ? size_t(static_cast<const char *>(found) - data) : taken;
            // Tested before anything is appended, so an endless line is refused without being
            // gathered in memory.
            if (m_partial.size() + (end - at) > m_limits.line)
                return Fail(LineTooLong());
            if (found == nullptr) {
                m_partial.append(data + at, end - at);
                break;
            }
            bool read;
            // A line that lies whole within the piece is parsed in place; only one split between
            // pieces is copied together first.
            if (m_partial.empty()) {
                read = Line(data + at, end - at);
            } else {
                m_partial.append(data + at, end - at);
                read = Line(m_partial.data(), m_partial.size());
                m_partial.clear();
            }
            if (!read)
                return false;
            at = end + 1;
        }
        // Reported after the lines that fit. The flag lets Inflate word this refusal as one about
        // the compressed file.
        if (taken < size) {
            m_error =
                "more than " + Amount(m_limits.text) + " of text, the most a capture may hold";
            m_bLimit = true;
            return false;
        }
        return true;
    }

    // At the end of the text.
    bool Finish() {
        // The part of a line a kill left is not taken; alone, it is no capture.
        if (!m_partial.empty() && (m_cut == nullptr || m_number == 0))
            return Fail("cut short (no end of line): the capture is truncated");
        if (m_number == 0) {
            m_error = "line 1: empty: no capture";
            return false;
        }
        if (!m_bEnded && m_cut != nullptr) {
            m_cut->cut = true;
            m_cut->line = m_number + 1;
        } else if (!m_bEnded) {
            m_error = "line " + std::to_string(m_number) +
                      ": the last line is not the end line: the capture is truncated";
            return false;
        }
        return true;
    }

    size_t Size() const { return m_size; }
    const std::string &Error() const { return m_error; }
    // Whether the refusal is the limit on the text.
    bool PastTextLimit() const { return m_bLimit; }

private:
    std::string LineTooLong() const {
        return "longer than " + Amount(m_limits.line) + ", the most a line may be";
    }

    // The count covers finished lines only, so one more is the line being read.
    bool Fail(const std::string &what) {
        m_error = "line " + std::to_string(m_number + 1) + ": " + what;
        return false;
    }

    bool Line(const char *data, size_t size) {
        if (size > m_limits.line)
            return Fail(LineTooLong());
        // An end line closes the capture, so even a well-formed event after it is refused.
        if (m_bEnded)
            return Fail("a line after the end line");
        QJsonParseError problem;
        // The document is parsed straight from the caller's buffer, which stays unchanged until
        // this call returns.
        const QJsonDocument document =
            QJsonDocument::fromJson(QByteArray::fromRawData(data, int(size)), &problem);
        if (problem.error != QJsonParseError::NoError)
            return Fail("not JSON: " + problem.errorString().toStdString() + " at offset " +
                        std::to_string(problem.offset));
        if (!document.isObject())
            return Fail("not a JSON object");
        std::string what;
        if (m_number == 0) {
            if (!ParseHeader(document.object(), m_capture, what))
                return Fail(what);
            // Made only now because the event format depends on the version in the header.
            m_reader = std::make_unique<EventReader>(m_capture.version);
            ++m_number;
            return true;
        }
        Event event;
        if (!m_reader->Read(document.object(), event, what))
            return Fail(what);
        // The end line is remembered but not stored as an event; Text writes a new one. It doesn't
        // count towards the limit on events either.
        if (event.kind == Event::Kind::End) {
            m_bEnded = true;
        } else {
            if (m_capture.events.size() >= m_limits.events)
                return Fail("more than " + std::to_string(m_limits.events) +
                            " events, the most a capture may hold");
            m_capture.events.push_back(std::move(event));
        }
        // Raised only once the line has been accepted, which keeps the line numbers in messages
        // right.
        ++m_number;
        return true;
    }

    Capture &m_capture;
    Cut *m_cut;
    const Limits m_limits;
    // Null until the header line has been read.
    std::unique_ptr<EventReader> m_reader;
    std::string m_partial; // a line not ended yet
    size_t m_size = 0;
    int m_number = 0; // whole lines taken
    bool m_bEnded = false;
    bool m_bLimit = false;
    std::string m_error;
};

// Inflates a gzip stream into reader as it goes, so that a stream that
// inflates past the limits stops there; whole is false when the stream
// stops short of its end, as a killed writer's does (its text runs to the
// last flush).
bool Inflate(const std::string &data, TextReader &reader, bool &whole, std::string &error) {
    z_stream zip{};
    // 15 asks for the largest window, and adding 16 makes zlib accept the gzip wrapper only.
    if (inflateInit2(&zip, 15 + 16) != Z_OK) {
        error = "compressed: zlib cannot start";
        return false;
    }
    zip.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    zip.avail_in = uInt(std::min(data.size(), size_t(UINT32_MAX)));
    char out[1 << 16];
    int status = Z_OK;
    while (status == Z_OK) {
        zip.next_out = reinterpret_cast<Bytef *>(out);
        zip.avail_out = sizeof out;
        status = inflate(&zip, Z_NO_FLUSH);
        // The output is passed on before the status is looked at, so text that came out ahead of a
        // damaged spot is still read, and an error in its lines is reported first. Each way out
        // from here must call inflateEnd.
        if (!reader.Add(out, sizeof out - zip.avail_out)) {
            inflateEnd(&zip);
            error = (reader.PastTextLimit() ? "compressed: " : "") + reader.Error();
            return false;
        }
        if (status == Z_BUF_ERROR && zip.avail_in == 0)
            break; // the input ended before the stream did
    }
    // Inflating stops at the end of the first gzip member, so input left over means something was
    // appended, a second member included.
    const bool trailing = status == Z_STREAM_END && zip.avail_in != 0;
    const std::string reason = zip.msg != nullptr ? zip.msg : "";
    inflateEnd(&zip);
    if (trailing) {
        error = "compressed: data after the end of the gzip stream";
        return false;
    }
    // Z_BUF_ERROR is let through because it is how running out of input shows; it becomes a stream
    // that isn't whole, and the caller decides what that means.
    if (status != Z_STREAM_END && status != Z_BUF_ERROR) {
        error = "compressed: not a readable gzip stream: " + reason;
        return false;
    }
    whole = status == Z_STREAM_END;
    if (!whole && reader.Size() == 0) {
        error = "compressed: the gzip stream stops short before any text: the capture is "
                "truncated or damaged";
        return false;
    }
    return true;
}

// Wording for the refusal in ReadFile, which has already ruled out a regular file.
const char *KindOf(mode_t mode) {
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    return "of another kind";
}

// The regular file at path, if it is no larger than limit; error says why
// not, after the path.
bool ReadFile(const std::string &path, size_t limit, std::string &data, std::string &error) {
    // Without waiting: opening a FIFO for reading would block until a writer came.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = std::string("cannot be read: ") + strerror(errno);
        return false;
    }
    // Closes the descriptor on every return below.
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat st {};
    // Asks about the open descriptor and not the path, so the file checked is the one that is read
    // even if the path is replaced meanwhile.
    if (fstat(fd, &st) != 0) {
        error = std::string("cannot be read: ") + strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = std::string("not a regular file: ") + KindOf(st.st_mode);
        return false;
    }
    if (st.st_size < 0 || uintmax_t(st.st_size) > limit) {
        error = TooLarge(limit);
        return false;
    }
    data.reserve(size_t(st.st_size));
    // The file may grow as it is read: the limit holds all the same.
    char chunk[1 << 16];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        // A signal broke off the read before any data came, so it is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = std::string("cannot be read: ") + strerror(errno);
            return false;
        }
        if (n == 0)
            return true;
        // The data held never exceeds the limit, so the subtraction can't wrap. Adding the sizes
        // first and comparing afterwards would not give that certainty.
        if (size_t(n) > limit - data.size()) {
            error = TooLarge(limit);
            return false;
        }
        data.append(chunk, size_t(n));
    }
}

} // namespace

// Two lower-case digits per byte, high half first: 0x1F gives "1f". A length of 0 gives an empty
// string.
std::string Hex(const unsigned char *data, size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string hex(length * 2, '0');
    for (size_t i = 0; i < length; ++i) {
        hex[2 * i] = digits[data[i] >> 4];
        hex[2 * i + 1] = digits[data[i] & 15];
    }
    return hex;
}

// Writes the current version whatever the capture was read from, so a version 1 capture turned
// back into text comes out in the current format. Each field here must also be taken by
// ParseHeader, which refuses missing and unknown ones; their order is free.
std::string HeaderLine(const Header &h) {
    std::string line = "{\"format\":";
    Quote(line, kFormat);
    line += ",\"version\":" + std::to_string(kVersion) + ",\"program\":";
    Quote(line, h.program);
    line += ",\"pair_version\":";
    Quote(line, h.pairVersion);
    line += ",\"config\":";
    Quote(line, h.config);
    line += ",\"image\":";
    Quote(line, h.image);
    line += ",\"vid\":" + std::to_string(h.vid) + ",\"pid\":" + std::to_string(h.pid);
    line += ",\"serial\":";
    Quote(line, h.serial);
    line += ",\"port\":";
    Quote(line, h.port);
    line += ",\"path\":";
    Quote(line, h.path);
    line += ",\"time\":";
    Quote(line, h.time);
    line += "}\n";
    return line;
}

// The end line gets the latest time among the events, so its step is 0. A fresh encoder is used on
// each call, as its time and sequence belong to one capture.
std::string Text(const Capture &capture) {
    Encoder encoder;
    std::string text;
    encoder.Header(text, capture.header);
    long long last = 0;
    for (const Event &e : capture.events) {
        encoder.Event(text, e.us, e.kind, e.bytes.data(), e.bytes.size(), e.text);
        last = std::max(last, e.us);
    }
    encoder.Event(text, last, Event::Kind::End, nullptr, 0, std::string());
    return text;
}

std::string Cut::Text() const {
    return "cut at line " + std::to_string(line) + ": the events before it are replayed";
}

// On failure the capture may hold the lines read before the error, so it is of use only when this
// returns true.
bool Parse(const std::string &data, Capture &capture, std::string &error, Cut *cut,
           const Limits &limits) {
    // Cleared first so that events or a cut from an earlier call can't mix with this one.
    capture = Capture();
    if (cut != nullptr)
        *cut = Cut();
    TextReader reader(capture, cut, limits);
    if (!IsGzip(data)) {
        // For plain text the size is known at once. Compressed text is measured as it inflates,
        // since its packed size says little about it.
        if (data.size() > limits.text) {
            error = TooLarge(limits.text);
            return false;
        }
        if (reader.Add(data.data(), data.size()) && reader.Finish())
            return true;
        error = reader.Error();
        return false;
    }
    bool whole = false;
    if (!Inflate(data, reader, whole, error))
        return false;
    // Comes before the check on the stream, so when the text itself lacks its end line the message
    // can name the line.
    if (!reader.Finish()) {
        error = reader.Error();
        return false;
    }
    // A stream cut after its end line: every event is there, the proof is not.
    if (!whole && cut == nullptr) {
        error = "compressed: the gzip stream stops short of its end: the capture is truncated";
        return false;
    }
    return true;
}

// The limit on text is also applied to the file's own size, compressed or not.
bool Load(const std::string &path, Capture &capture, std::string &error, Cut *cut,
          const Limits &limits) {
    // Parse clears these too, but it isn't reached when the file can't be read.
    capture = Capture();
    if (cut != nullptr)
        *cut = Cut();
    std::string data;
    if (!ReadFile(path, limits.text, data, error) || !Parse(data, capture, error, cut, limits)) {
        error = Escaped(path) + ": " + error;
        return false;
    }
    return true;
}

// Sets what is known before a device is opened; Writer::Opened fills in the path and the USB ids.
Header RunHeader(const std::string &program, const std::string &pairVersion,
                 const std::string &resources, const HidDeviceInfo &device) {
    Header header;
    header.program = program;
    header.pairVersion = pairVersion;
    // "res" gives "res/Updater.xml", while an empty folder gives "Updater.xml" and not
    // "/Updater.xml".
    const std::string folder = resources.empty() ? "" : resources + "/";
    header.config = folder + "Updater.xml";
    header.image = folder + "Updater.bin";
    header.serial = device.serial;
    header.port = device.port;
    header.time = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
    return header;
}

// The file and the gzip stream into it: the flusher's alone while it runs.
struct Writer::Stream {
    // deflateEnd may only be given a stream that was set up, hence the flag.
    ~Stream() {
        if (started)
            deflateEnd(&zip);
    }
    // Compresses text; Z_SYNC_FLUSH makes everything so far readable.
    void Compress(const std::string &text, int flush) {
        // After a failed write nothing more is added, since a gap in the middle would spoil the
        // gzip stream for everything behind it.
        if (!started || file.Failed())
            return;
        zip.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
        zip.avail_in = uInt(text.size());
        char out[1 << 14];
        // A full output buffer means deflate may hold more, so it is called again until some room
        // is left over. Stopping earlier would lose the tail of a flush or of the stream's end.
        do {
            zip.next_out = reinterpret_cast<Bytef *>(out);
            zip.avail_out = sizeof out;
            deflate(&zip, flush);
            // Whole writes: a full disk leaves the stream up to the last one.
            file.Write(out, sizeof out - zip.avail_out, true);
        } while (zip.avail_out == 0);
    }

    NewFile file;
    z_stream zip{};
    bool started = false;
};

// Opens nothing: until Open succeeds, events given to the writer are dropped.
Writer::Writer(Header run)
    : m_header(std::move(run)), m_encoder(std::make_unique<Encoder>()),
      m_stream(std::make_unique<Stream>()) {}

// The thread must be joined before its std::thread is destroyed, or the program terminates. No end
// line is added on this path, so without an earlier Close the capture reads as cut short.
Writer::~Writer() {
    Stop();
}

// Has no effect once a run has started, as the header line has been queued by then.
void Writer::Describe(Header run) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bStarted)
        m_header = std::move(run);
}

bool Writer::Open(const std::string &path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Stream &s = *m_stream;
    if (s.started || !s.file.Open(path)) {
        m_error = s.file.Error();
        return false;
    }
    // A level past 6 buys a few percent for twice the time.
    if (deflateInit2(&s.zip, 6, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        m_error = path + " cannot be written: zlib cannot start";
        return false;
    }
    s.started = true;
    // Started last, so the thread finds the file and the stream ready. It first needs the mutex
    // held here, so it does nothing until this returns.
    m_flusher = std::thread([this] { FlushLoop(); });
    return true;
}

// Compression stays off the device's path: the channel only puts its lines
// here, and this thread compresses them at each interval (or at once for
// what is rare), then the rest and the end when the writer stops.
void Writer::FlushLoop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // A timeout goes on as a wake-up does, which is how ordinary reads and writes get flushed.
        // The condition guards against wake-ups without cause and sees a flag set before the wait
        // began.
        m_wake.wait_for(lock, kFlushEvery, [this] { return m_bStopping || m_bUrgent; });
        // Read under the same lock as the swap below. Add refuses lines once stopping is set, so
        // on the last round the swapped text holds everything that was accepted.
        const bool stopping = m_bStopping;
        m_bUrgent = false;
        std::string text;
        text.swap(m_pending);
        // Compressing and writing happen without the lock, so a slow disk doesn't hold up the
        // threads that add events.
        lock.unlock();
        m_stream->Compress(text, stopping ? Z_FINISH : Z_SYNC_FLUSH);
        const bool closed = stopping && m_stream->file.Close();
        lock.lock();
        // Copied under the lock after every round, so Error can report a failed write while the
        // run goes on.
        m_error = m_stream->file.Error();
        if (stopping) {
            m_bClosed = closed;
            return;
        }
    }
}

void Writer::Stop() {
    {
        // The lock must be released before the join, because the flusher needs it to finish its
        // last round; holding it would block both for good.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStopping = true;
    }
    m_wake.notify_all();
    // False when Open never got as far as the thread or an earlier Stop has joined it, so stopping
    // twice does no harm.
    if (m_flusher.joinable())
        m_flusher.join();
}

// Every event passes through here. It only encodes into the pending text under the lock and leaves
// compression to the flusher.
void Writer::Add(WaitClock::time_point t, Event::Kind kind, const unsigned char *bytes, int length,
                 const std::string &text) {
    bool urgent = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_stream->started || m_bStopping)
            return;
        if (!m_bStarted) {
            // Only a channel's open starts a run.
            if (kind != Event::Kind::Open)
                return;
            // The first open is time zero and puts the header ahead of its own line.
            m_bStarted = true;
            m_start = t;
            m_encoder->Header(m_pending, m_header);
        }
        // To 10 us: finer is the scheduler's noise, and costs a tenth of the size.
        const long long us =
            std::chrono::duration_cast<std::chrono::microseconds>(t - m_start).count() / 10 * 10;
        // Channels of one run may sit on clocks read a little apart.
        m_lastUs = std::max(m_lastUs, us);
        // The time handed over is rounded down to tens and never falls: 1237 becomes 1230, and a
        // following 1225 counts as 1230 again. A negative length is taken as 0 and one past
        // kMaxReport is clipped.
        m_encoder->Event(m_pending, m_lastUs, kind, bytes,
                         size_t(std::min(std::max(length, 0), kMaxReport)), text);
        // What is rare and tells most is readable at once; and the text
        // waiting is bounded, should the flusher fall behind.
        urgent =
            !HasBytes(kind) || kind == Event::Kind::WriteFailed || m_pending.size() > (1 << 20);
        // Joined with the old value, so an ordinary event can't cancel a flush that an earlier one
        // asked for.
        m_bUrgent = m_bUrgent || urgent;
    }
    // Notified after the lock is released, so the flusher doesn't wake only to wait for it.
    if (urgent)
        m_wake.notify_all();
}

// The header takes its device details from the first open; later opens in the same run show only
// as events with their own path. The lock is given up before Add, which takes the same mutex and
// would otherwise deadlock.
void Writer::Opened(WaitClock::time_point t, const HidDeviceInfo &device) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_bStarted) {
            m_header.path = device.path;
            m_header.vid = device.vendorId;
            m_header.pid = device.productId;
            // The face's words stand where the device has none.
            if (!device.serial.empty())
                m_header.serial = device.serial;
            if (!device.port.empty())
                m_header.port = device.port;
        }
    }
    Add(t, Event::Kind::Open, nullptr, 0, device.path);
}

// A failed write keeps its bytes but gets its own kind, so it stays out of the data sequence and
// is flushed at once.
void Writer::Wrote(WaitClock::time_point t, const unsigned char *data, int length, bool ok) {
    Add(t, ok ? Event::Kind::Write : Event::Kind::WriteFailed, data, length, std::string());
}

// Waits for the next interval unless something urgent comes first.
void Writer::Read(WaitClock::time_point t, const unsigned char *data, int length) {
    Add(t, Event::Kind::Read, data, length, std::string());
}

void Writer::Gone(WaitClock::time_point t) {
    Add(t, Event::Kind::Gone, nullptr, 0, std::string());
}

// Ends the capture and reports whether the file was closed well. It waits for the flusher, so it
// can take as long as the disk does.
bool Writer::Close() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // With no stream there is nothing to finish: the result is true if Open was never tried
        // and false if it left an error.
        if (!m_stream->started)
            return m_error.empty();
        // A second call adds no second end line and returns the first one's result.
        if (!m_bStopping) {
            // When no channel was ever opened, the header is still written, which gives a valid
            // capture without events. Its end line alone would be refused as a header.
            if (!m_bStarted)
                m_encoder->Header(m_pending, m_header);
            m_encoder->Event(m_pending, m_lastUs, Event::Kind::End, nullptr, 0, std::string());
        }
    }
    Stop();
    std::lock_guard<std::mutex> lock(m_mutex);
    // Set by the flusher in its last round, and so final once Stop has joined it.
    return m_bClosed;
}

// Returns a copy made under the lock, because the flusher replaces the text after each round.
std::string Writer::Error() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_error;
}

} // namespace capture
