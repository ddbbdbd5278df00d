// SPDX-License-Identifier: MIT
#include "Capture.h"

#include <QDateTime>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace capture {

namespace {

constexpr long long kMaxNumber = 1000000000000LL; // in microseconds 11 days: beyond any run
constexpr size_t kMaxLine = 4096;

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

void Quote(std::string &out, const std::string &text) {
    out += '"';
    for (const char c : text) {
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

// One line's object: keys to values, each a string or a whole number.
struct Value {
    bool isString = false;
    std::string text;
    long long number = 0;
};
using Object = std::map<std::string, Value>;

class LineParser {
public:
    explicit LineParser(const std::string &line) : m_s(line) {}

    bool Parse(Object &object, std::string &error) {
        Space();
        if (!Eat('{'))
            return Fail(error, "not a JSON object");
        Space();
        if (Eat('}'))
            return End(error);
        for (;;) {
            std::string key;
            Space();
            if (!String(key))
                return Fail(error, "a key is not a string");
            Space();
            if (!Eat(':'))
                return Fail(error, "no ':' after \"" + key + "\"");
            Space();
            Value value;
            if (Peek() == '"') {
                value.isString = true;
                if (!String(value.text))
                    return Fail(error, "\"" + key + "\" is not a well-formed string");
            } else if (!Number(value.number)) {
                return Fail(error, "\"" + key +
                                       "\" is neither a string nor a whole number from 0 to " +
                                       std::to_string(kMaxNumber));
            }
            if (!object.emplace(key, value).second)
                return Fail(error, "\"" + key + "\" given twice");
            Space();
            if (Eat('}'))
                return End(error);
            if (!Eat(','))
                return Fail(error, "no ',' or '}' after \"" + key + "\"");
        }
    }

private:
    char Peek() const { return m_i < m_s.size() ? m_s[m_i] : '\0'; }
    bool Eat(char c) {
        if (Peek() != c || m_i >= m_s.size())
            return false;
        ++m_i;
        return true;
    }
    void Space() {
        while (m_i < m_s.size() && (m_s[m_i] == ' ' || m_s[m_i] == '\t'))
            ++m_i;
    }
    bool End(std::string &error) {
        Space();
        return m_i == m_s.size() ? true : Fail(error, "text after the object");
    }
    static bool Fail(std::string &error, const std::string &what) {
        error = what;
        return false;
    }
    static int HexDigit(char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }
    bool String(std::string &out) {
        if (!Eat('"'))
            return false;
        while (m_i < m_s.size()) {
            const char c = m_s[m_i++];
            if (c == '"')
                return true;
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (m_i >= m_s.size())
                return false;
            const char e = m_s[m_i++];
            switch (e) {
            case '"':
            case '\\':
            case '/':
                out += e;
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case 'u': {
                // Only what the writer makes: control characters.
                if (m_s.size() - m_i < 4)
                    return false;
                int code = 0;
                for (int k = 0; k < 4; ++k) {
                    const int d = HexDigit(m_s[m_i++]);
                    if (d < 0)
                        return false;
                    code = code * 16 + d;
                }
                if (code >= 0x20)
                    return false;
                out += static_cast<char>(code);
                break;
            }
            default:
                return false;
            }
        }
        return false;
    }
    bool Number(long long &out) {
        const size_t begin = m_i;
        out = 0;
        while (m_i < m_s.size() && m_s[m_i] >= '0' && m_s[m_i] <= '9') {
            out = out * 10 + (m_s[m_i++] - '0');
            if (out > kMaxNumber)
                return false;
        }
        // No leading zeros, as JSON has it.
        return m_i > begin && !(m_s[begin] == '0' && m_i - begin > 1);
    }

    const std::string &m_s;
    size_t m_i = 0;
};

bool FromHex(const std::string &text, std::vector<unsigned char> &bytes) {
    if (text.empty() || text.size() % 2 != 0 || text.size() > 2 * size_t(kMaxReport))
        return false;
    bytes.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        int v = 0;
        for (size_t k = i; k < i + 2; ++k) {
            const char c = text[k];
            int d = -1;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            if (d < 0)
                return false;
            v = v * 16 + d;
        }
        bytes.push_back(static_cast<unsigned char>(v));
    }
    return true;
}

// Takes key out of object as a string (or a number); false when it is missing
// or of the other type.
bool TakeString(Object &object, const char *key, std::string &out, std::string &error) {
    const auto it = object.find(key);
    if (it == object.end() || !it->second.isString) {
        error = std::string("\"") + key + "\" " +
                (it == object.end() ? "is missing" : "is not a string");
        return false;
    }
    out = it->second.text;
    object.erase(it);
    return true;
}

bool TakeNumber(Object &object, const char *key, long long &out, std::string &error) {
    const auto it = object.find(key);
    if (it == object.end() || it->second.isString) {
        error = std::string("\"") + key + "\" " +
                (it == object.end() ? "is missing" : "is not a whole number");
        return false;
    }
    out = it->second.number;
    object.erase(it);
    return true;
}

bool NoneLeft(const Object &object, std::string &error) {
    if (object.empty())
        return true;
    error = "unknown field \"" + object.begin()->first + "\"";
    return false;
}

bool ParseHeader(Object object, Header &header, std::string &error) {
    std::string format;
    long long version = 0, vid = 0, pid = 0;
    if (!TakeString(object, "format", format, error))
        return false;
    if (format != kFormat) {
        error = "not a capture: the format is \"" + format + "\", not \"" + kFormat + "\"";
        return false;
    }
    if (!TakeNumber(object, "version", version, error))
        return false;
    if (version != kVersion) {
        error = "format version " + std::to_string(version) + ": this program reads version " +
                std::to_string(kVersion);
        return false;
    }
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
    if (vid > 0xFFFF || pid > 0xFFFF) {
        error = "a USB id above 0xFFFF";
        return false;
    }
    header.vid = int(vid);
    header.pid = int(pid);
    return NoneLeft(object, error);
}

bool ParseEvent(Object object, Event &event, std::string &error) {
    if (!TakeNumber(object, "t", event.us, error))
        return false;
    std::string kind;
    if (!TakeString(object, "ev", kind, error))
        return false;
    bool found = false;
    for (const Event::Kind k : {Event::Kind::Open, Event::Kind::Write, Event::Kind::Read,
                                Event::Kind::WriteFailed, Event::Kind::Gone, Event::Kind::End})
        if (kind == KindWord(k)) {
            event.kind = k;
            found = true;
        }
    if (!found) {
        error = "unknown event \"" + kind + "\"";
        return false;
    }
    switch (event.kind) {
    case Event::Kind::Open:
        if (!TakeString(object, "path", event.text, error))
            return false;
        break;
    case Event::Kind::Write:
    case Event::Kind::Read:
    case Event::Kind::WriteFailed: {
        std::string hex;
        if (!TakeString(object, "hex", hex, error))
            return false;
        if (!FromHex(hex, event.bytes)) {
            error = "\"hex\" is not 1 to 64 bytes in lower-case hex";
            return false;
        }
        break;
    }
    case Event::Kind::Gone:
    case Event::Kind::End:
        break;
    }
    return NoneLeft(object, error);
}

} // namespace

std::string Hex(const unsigned char *data, size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string hex(length * 2, '0');
    for (size_t i = 0; i < length; ++i) {
        hex[2 * i] = digits[data[i] >> 4];
        hex[2 * i + 1] = digits[data[i] & 15];
    }
    return hex;
}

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

namespace {

// One event's line appended to out: the one encoder, for the writer's hot
// path too. A report's line is made in one piece on the stack: it runs for
// every report.
void AppendEvent(std::string &out, long long us, Event::Kind kind, const unsigned char *bytes,
                 size_t length, const std::string &text) {
    static const char digits[] = "0123456789abcdef";
    static const char head[] = "{\"t\":";
    char line[64 + 2 * kMaxReport];
    char *p = line;
    memcpy(p, head, sizeof head - 1);
    p += sizeof head - 1;
    p = std::to_chars(p, p + 24, us).ptr;
    const char *word = KindWord(kind);
    const size_t wordLength = strlen(word);
    memcpy(p, ",\"ev\":\"", 7);
    p += 7;
    memcpy(p, word, wordLength);
    p += wordLength;
    *p++ = '"';
    switch (kind) {
    case Event::Kind::Open:
        out.append(line, p);
        out += ",\"path\":";
        Quote(out, text);
        out += "}\n";
        return;
    case Event::Kind::Write:
    case Event::Kind::Read:
    case Event::Kind::WriteFailed:
        length = std::min(length, size_t(kMaxReport));
        memcpy(p, ",\"hex\":\"", 8);
        p += 8;
        for (size_t i = 0; i < length; ++i) {
            *p++ = digits[bytes[i] >> 4];
            *p++ = digits[bytes[i] & 15];
        }
        *p++ = '"';
        break;
    case Event::Kind::Gone:
    case Event::Kind::End:
        break;
    }
    *p++ = '}';
    *p++ = '\n';
    out.append(line, p);
}

} // namespace

std::string EventLine(const Event &e) {
    std::string line;
    AppendEvent(line, e.us, e.kind, e.bytes.data(), e.bytes.size(), e.text);
    return line;
}

std::string Cut::Text() const {
    return "cut at line " + std::to_string(line) + ": the events before it are replayed";
}

bool Parse(const std::string &text, Capture &capture, std::string &error, Cut *cut) {
    capture = Capture();
    if (cut != nullptr)
        *cut = Cut();
    size_t at = 0;
    int number = 0;
    bool ended = false;
    long long last = 0;
    while (at < text.size()) {
        ++number;
        const size_t newline = text.find('\n', at);
        auto fail = [&error, number](const std::string &what) {
            error = "line " + std::to_string(number) + ": " + what;
            return false;
        };
        if (newline == std::string::npos) {
            if (cut == nullptr || number == 1)
                return fail("cut short (no end of line): the capture is truncated");
            --number; // the part of a line a kill left is not taken
            break;
        }
        const std::string line = text.substr(at, newline - at);
        at = newline + 1;
        if (line.size() > kMaxLine)
            return fail("longer than " + std::to_string(kMaxLine) + " characters");
        if (ended)
            return fail("a line after the end line");
        Object object;
        std::string what;
        if (!LineParser(line).Parse(object, what))
            return fail(what);
        if (number == 1) {
            if (!ParseHeader(std::move(object), capture.header, what))
                return fail(what);
            continue;
        }
        Event event;
        if (!ParseEvent(std::move(object), event, what))
            return fail(what);
        if (event.us < last)
            return fail("its time " + std::to_string(event.us) + " is before the line above's " +
                        std::to_string(last));
        last = event.us;
        if (event.kind == Event::Kind::End)
            ended = true;
        else
            capture.events.push_back(std::move(event));
    }
    if (number == 0) {
        error = "line 1: empty: no capture";
        return false;
    }
    if (!ended && cut != nullptr) {
        cut->cut = true;
        cut->line = number + 1;
    } else if (!ended) {
        error = "line " + std::to_string(number) +
                ": the last line is not the end line: the capture is truncated";
        return false;
    }
    return true;
}

bool Load(const std::string &path, Capture &capture, std::string &error, Cut *cut) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot be read: " + strerror(errno);
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        error = path + ": cannot be read";
        return false;
    }
    if (!Parse(text.str(), capture, error, cut)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

Header RunHeader(const std::string &program, const std::string &pairVersion,
                 const std::string &resources, const HidDeviceInfo &device) {
    Header header;
    header.program = program;
    header.pairVersion = pairVersion;
    const std::string folder = resources.empty() ? "" : resources + "/";
    header.config = folder + "Updater.xml";
    header.image = folder + "Updater.bin";
    header.serial = device.serial;
    header.port = device.port;
    header.time = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
    return header;
}

Writer::Writer(Header run) : m_header(std::move(run)) {}

void Writer::Describe(Header run) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bStarted)
        m_header = std::move(run);
}

bool Writer::Open(const std::string &path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_file.Open(path);
}

void Writer::FlushLocked() {
    m_file.Write(m_buffer.data(), m_buffer.size());
    m_buffer.clear();
}

void Writer::PutLocked(const std::string &line) {
    if (!m_file.IsOpen() || m_file.Failed())
        return;
    m_buffer += line;
}

void Writer::Add(WaitClock::time_point t, Event::Kind kind, const unsigned char *bytes, int length,
                 const std::string &text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bStarted) {
        // Only a channel's open starts a run.
        if (kind != Event::Kind::Open)
            return;
        m_bStarted = true;
        m_start = t;
        PutLocked(HeaderLine(m_header));
    }
    if (!m_file.IsOpen() || m_file.Failed())
        return;
    const long long us = std::chrono::duration_cast<std::chrono::microseconds>(t - m_start).count();
    // Channels of one run may sit on clocks read a little apart.
    m_lastUs = std::max(m_lastUs, us);
    AppendEvent(m_buffer, m_lastUs, kind, bytes, size_t(std::min(std::max(length, 0), kMaxReport)),
                text);
    // On disk as it happens, in one write: a kill leaves whole lines.
    FlushLocked();
}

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

void Writer::Wrote(WaitClock::time_point t, const unsigned char *data, int length, bool ok) {
    Add(t, ok ? Event::Kind::Write : Event::Kind::WriteFailed, data, length, std::string());
}

void Writer::Read(WaitClock::time_point t, const unsigned char *data, int length) {
    Add(t, Event::Kind::Read, data, length, std::string());
}

void Writer::Gone(WaitClock::time_point t) {
    Add(t, Event::Kind::Gone, nullptr, 0, std::string());
}

bool Writer::Close() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_file.IsOpen())
        return !m_file.Failed();
    if (!m_bStarted)
        PutLocked(HeaderLine(m_header));
    Event end;
    end.kind = Event::Kind::End;
    end.us = m_lastUs;
    PutLocked(EventLine(end));
    FlushLocked();
    return m_file.Close();
}

std::string Writer::Error() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_file.Error();
}

} // namespace capture
