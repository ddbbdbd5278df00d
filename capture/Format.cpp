// SPDX-License-Identifier: MIT
#include "Format.h"

#include "text/Escape.h"

#include <QByteArray>
#include <QJsonObject>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace capture {

namespace {

// Turns captures into JSON lines and parsed lines back into captures. Encoder writes the header
// and then each event with its time since the one before; DecodeHeader and EventDecoder take the
// known fields out of each object and refuse what is left. The key and word tables serve both
// directions. Encoder and EventDecoder each carry the last time and a DataSequence from line to
// line, so one object must handle a capture's events in order from the first.
constexpr long long kMaxNumber = 1000000000000LL; // in microseconds 11 days: beyond any run

// The first line's keys, in the order written: both ways read this one list.
struct HeaderKey {
    enum class Field { Format, Version, Text, Id };
    const char *key;
    Field field;
    std::string Header::*text;
    int Header::*id; // a USB id
};

using Field = HeaderKey::Field;

// Order matters when reading too: "format" is checked first, so some other JSON is refused as not
// a capture before any missing field is named. Encoder::Header also relies on "format" being
// first, as it is the one key written without a comma before it.
const HeaderKey kHeaderKeys[] = {
    {"format", Field::Format, nullptr, nullptr},
    {"version", Field::Version, nullptr, nullptr},
    {"program", Field::Text, &Header::program, nullptr},
    {"pair_version", Field::Text, &Header::pairVersion, nullptr},
    {"config", Field::Text, &Header::config, nullptr},
    {"image", Field::Text, &Header::image, nullptr},
    {"vid", Field::Id, nullptr, &Header::vid},
    {"pid", Field::Id, nullptr, &Header::pid},
    {"serial", Field::Text, &Header::serial, nullptr},
    {"port", Field::Text, &Header::port, nullptr},
    {"path", Field::Text, &Header::path, nullptr},
    {"time", Field::Text, &Header::time, nullptr},
};

// Each kind's word on its line, written and read.
struct EventWord {
    Event::Kind kind;
    const char *word;
};

const EventWord kEventWords[] = {
    {Event::Kind::Open, "open"}, {Event::Kind::Write, "out"},
    {Event::Kind::Read, "in"},   {Event::Kind::WriteFailed, "write-failed"},
    {Event::Kind::Gone, "gone"}, {Event::Kind::End, "end"},
};

// Version 2's write of the data frame that follows the one before.
constexpr char kDataWord[] = "data";

// A kind without a row in kEventWords gets an empty word, which EventDecoder would refuse as
// unknown.
const char *KindWord(Event::Kind kind) {
    for (const EventWord &w : kEventWords)
        if (w.kind == kind)
            return w.word;
    return "";
}

void Quote(std::string &out, const std::string &text) {
    out += '"';
    for (const char c : text) {
        // Where char is signed, a UTF-8 byte above 0x7F would be negative and pass for a control
        // character.
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escape[8];
            snprintf(escape, sizeof escape, "\\u%04x", u);
            out += escape;
        } else {
            out += c;
        }
    }
    out += '"';
}

// The file's text as a message quotes it: escaped, and cut short where long.
std::string Shown(const std::string &text) {
    constexpr size_t kShown = 64;
    return "\"" + Escaped(text.substr(0, kShown)) + (text.size() > kShown ? "\"..." : "\"");
}

// Reading one line's object: each field taken out, so what is left over is
// unknown.
bool TakeString(QJsonObject &object, const char *key, std::string &out, std::string &error) {
    // take gives an undefined value for an absent key, which tells a missing field from one of the
    // wrong type.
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
    // The range is tested in its negated form so that a NaN fails as well, and before the cast,
    // which is undefined for a double that long long cannot hold. 3.0 passes, 3.5 does not.
    if (!value.isDouble() || !(d >= 0 && d <= double(kMaxNumber)) || d != std::floor(d)) {
        error = std::string("\"") + key + "\" is not a whole number from 0 to " +
                std::to_string(kMaxNumber);
        return false;
    }
    out = static_cast<long long>(d);
    return true;
}

// Runs last, once the known fields have been taken; it names just one of those left.
bool NoneLeft(const QJsonObject &object, std::string &error) {
    if (object.isEmpty())
        return true;
    error = "unknown field " + Shown(object.begin().key().toStdString());
    return false;
}

// Version 1's reports: lower-case hex, as it always wrote them.
bool FromHex(const std::string &text, std::vector<unsigned char> &bytes) {
    // fromHex skips characters that are not hex digits, so they have to be refused before
    // decoding. The longest text allowed is 128 digits, for 64 bytes.
    if (text.empty() || text.size() % 2 != 0 || text.size() > 2 * size_t(kMaxReport) ||
        text.find_first_not_of("0123456789abcdef") != std::string::npos)
        return false;
    const QByteArray decoded = QByteArray::fromHex(QByteArray::fromStdString(text));
    bytes.assign(decoded.begin(), decoded.end());
    return true;
}

bool FromBase64(const std::string &text, std::vector<unsigned char> &bytes) {
    // Without the abort option, Qt would skip invalid characters and return the remaining bytes as
    // if the text were good.
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty() || decoded.decoded.size() > kMaxReport)
        return false;
    bytes.assign(decoded.decoded.begin(), decoded.decoded.end());
    return true;
}

bool TakeFormat(QJsonObject &object, const char *key, std::string &error) {
    std::string format;
    if (!TakeString(object, key, format, error))
        return false;
    if (format != kFormat) {
        error = "not a capture: the format is " + Shown(format) + ", not \"" + kFormat + "\"";
        return false;
    }
    return true;
}

bool TakeVersion(QJsonObject &object, const char *key, int &out, std::string &error) {
    long long version = 0;
    if (!TakeNumber(object, key, version, error))
        return false;
    // TakeNumber lets 0 through, so the lower bound is needed here; the upper one also makes the
    // cast to int exact.
    if (version < 1 || version > kVersion) {
        error = "format version " + std::to_string(version) +
                ": this program reads versions 1 to " + std::to_string(kVersion);
        return false;
    }
    out = int(version);
    return true;
}

} // namespace

// Encoder and EventDecoder both ask this whether a line has a report field, so the two must agree
// on it.
bool HasBytes(Event::Kind kind) {
    return kind == Event::Kind::Write || kind == Event::Kind::Read ||
           kind == Event::Kind::WriteFailed;
}

// Any other report clears m_bData, so the next data frame has to be written in full before "data"
// lines can follow. The length is tested first, which keeps a short report from being read past
// its end.
void DataSequence::Written(const unsigned char *bytes, size_t length) {
    m_bData = length == size_t(frames::kFrameSize) && bytes[0] == frames::kCommandPrefix[0] &&
              bytes[1] == frames::kCommandPrefix[1] &&
              bytes[2] == static_cast<unsigned char>(frames::Command::Data);
    if (m_bData) {
        m_address = frames::ReadU32BE(bytes + frames::kAddressAt);
        m_index = frames::ReadU16BE(bytes + frames::kIndexAt);
    }
}

// After a frame at address 0x1000 with index 4, this makes the one at 0x1010 with index 5. It does
// not advance the sequence: the caller passes the accepted frame to Written. block must hold
// kBlockSize bytes.
bool DataSequence::Next(const unsigned char *block, frames::Frame &frame) const {
    if (!m_bData)
        return false;
    frame = frames::DataFrame(m_address + frames::kBlockSize, m_index + 1, block);
    return true;
}

// Writes kVersion whatever version the capture was read as, so a version 1 capture comes out as
// version 2.
void Encoder::Header(std::string &out, const capture::Header &header) const {
    out += '{';
    for (const HeaderKey &k : kHeaderKeys) {
        if (k.field != Field::Format)
            out += ',';
        out += '"';
        out += k.key;
        out += "\":";
        switch (k.field) {
        case Field::Format:
            Quote(out, kFormat);
            break;
        case Field::Version:
            out += std::to_string(kVersion);
            break;
        case Field::Text:
            Quote(out, header.*k.text);
            break;
        case Field::Id:
            out += std::to_string(header.*k.id);
            break;
        }
    }
    out += "}\n";
}

void Encoder::Event(std::string &out, long long us, Event::Kind kind, const unsigned char *bytes,
                    size_t length, const std::string &text) {
    char head[48];
    char *p = head;
    const char start[] = "{\"dt\":";
    memcpy(p, start, sizeof start - 1);
    p += sizeof start - 1;
    // A time that goes back gives 0 and leaves m_lastUs where it was: times 100, 250, 240, 260
    // become 100, 150, 0, 10. The differences thus still add up to the latest time. to_chars
    // writes no terminator, hence the append by pointers.
    p = std::to_chars(p, head + sizeof head, std::max(0LL, us - m_lastUs)).ptr;
    m_lastUs = std::max(m_lastUs, us);
    out.append(head, p);
    if (kind == Event::Kind::Open)
        m_sequence.Reset();
    const char *word = KindWord(kind);
    if (kind == Event::Kind::Write) {
        frames::Frame next;
        // The expected frame is built and compared whole, so a repeated block, a skipped address
        // or a different checksum is written in full and reads back byte for byte.
        if (length == size_t(frames::kFrameSize) &&
            m_sequence.Next(bytes + frames::kBlockAt, next) &&
            std::equal(next.begin(), next.end(), bytes)) {
            word = kDataWord;
            // Needs the whole frame, so it comes before bytes is moved on to the block.
            m_sequence.Written(bytes, length);
            bytes += frames::kBlockAt;
            length = frames::kBlockSize;
        } else {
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
        out += QByteArray::fromRawData(reinterpret_cast<const char *>(bytes),
                                       int(std::min(length, size_t(kMaxReport))))
                   .toBase64()
                   .constData();
        out += '"';
    }
    out += "}\n";
}

// object is a copy, so taking its fields leaves the caller's alone. On failure capture may already
// hold the version and some of the texts.
bool DecodeHeader(QJsonObject object, Capture &capture, std::string &error) {
    Header &header = capture.header;
    bool idTooLarge = false;
    Header ids;
    for (const HeaderKey &k : kHeaderKeys) {
        long long id = 0;
        switch (k.field) {
        case Field::Format:
            if (!TakeFormat(object, k.key, error))
                return false;
            break;
        case Field::Version:
            if (!TakeVersion(object, k.key, capture.version, error))
                return false;
            break;
        case Field::Text:
            if (!TakeString(object, k.key, header.*k.text, error))
                return false;
            break;
        case Field::Id:
            if (!TakeNumber(object, k.key, id, error))
                return false;
            idTooLarge = idTooLarge || id > 0xFFFF;
            // Capped so that the cast to int fits; a capped id is never kept, as idTooLarge
            // refuses the header below.
            ids.*k.id = int(std::min(id, 0xFFFFLL));
            break;
        }
    }
    // A field missing is told before an id out of range.
    if (idTooLarge) {
        error = "a USB id above 0xFFFF";
        return false;
    }
    for (const HeaderKey &k : kHeaderKeys)
        if (k.field == Field::Id)
            header.*k.id = ids.*k.id;
    return NoneLeft(object, error);
}

bool EventDecoder::Read(QJsonObject object, Event &event, std::string &error) {
    long long t = 0;
    if (!TakeNumber(object, m_version == 1 ? "t" : "dt", t, error))
        return false;
    // Only version 1 can go back in time, since a "dt" is never negative.
    if (m_version == 1 && t < m_lastUs) {
        error = "its time " + std::to_string(t) + " is before the line above's " +
                std::to_string(m_lastUs);
        return false;
    }
    // With the last event at 250, version 2's "dt" of 10 and version 1's "t" of 260 both give 260.
    event.us = m_version == 1 ? t : m_lastUs + t;
    // Each "dt" is within the limit by itself, but their sum may not be.
    if (event.us > kMaxNumber) {
        error = "its time is past " + std::to_string(kMaxNumber) + " microseconds";
        return false;
    }
    m_lastUs = event.us;
    std::string word;
    if (!TakeString(object, "ev", word, error))
        return false;
    // In version 1 "data" is no event word, so it is refused as unknown.
    const bool data = m_version >= 2 && word == kDataWord;
    bool found = data;
    if (data)
        event.kind = Event::Kind::Write;
    for (const EventWord &w : kEventWords)
        if (word == w.word) {
            event.kind = w.kind;
            found = true;
        }
    if (!found) {
        error = "unknown event " + Shown(word);
        return false;
    }
    if (event.kind == Event::Kind::Open) {
        // A "data" line straight after an open is refused, just as Encoder never writes one there.
        m_sequence.Reset();
        if (!TakeString(object, "path", event.text, error))
            return false;
    } else if (HasBytes(event.kind) && !Bytes(object, event, data, error)) {
        return false;
    }
    // Also refuses a known field on the wrong kind of line, such as "path" on a write.
    return NoneLeft(object, error);
}

// Leaves the full report in event.bytes for a "data" line too, so users of the event cannot tell
// it from a frame written whole.
bool EventDecoder::Bytes(QJsonObject &object, Event &event, bool data, std::string &error) {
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
        // Next reads a whole block, so the size must be checked before the call.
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
    // Failed writes are left out, as in Encoder; if one side counted them, the two would rebuild
    // different frames.
    if (event.kind == Event::Kind::Write)
        m_sequence.Written(event.bytes.data(), event.bytes.size());
    return true;
}

// High digit first and in lower case, as FromHex expects: 0x5A gives "5a".
std::string Hex(const unsigned char *data, size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string hex(length * 2, '0');
    for (size_t i = 0; i < length; ++i) {
        hex[2 * i] = digits[data[i] >> 4];
        hex[2 * i + 1] = digits[data[i] & 15];
    }
    return hex;
}

std::string HeaderLine(const Header &header) {
    std::string line;
    // Header uses none of the encoder's state, so a temporary one will do.
    Encoder().Header(line, header);
    return line;
}

std::string Text(const Capture &capture) {
    Encoder encoder;
    std::string text;
    encoder.Header(text, capture.header);
    long long last = 0;
    for (const Event &e : capture.events) {
        encoder.Event(text, e.us, e.kind, e.bytes.data(), e.bytes.size(), e.text);
        // The end line takes the latest time, not the last event's, so its "dt" is 0; with no
        // events it is at 0.
        last = std::max(last, e.us);
    }
    encoder.Event(text, last, Event::Kind::End, nullptr, 0, std::string());
    return text;
}

} // namespace capture
