// SPDX-License-Identifier: MIT
#include "Reader.h"

#include "text/Escape.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace capture {

namespace {

bool IsGzip(const std::string &data) {
    return data.size() >= 2 && static_cast<unsigned char>(data[0]) == 0x1F &&
           static_cast<unsigned char>(data[1]) == 0x8B;
}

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
    TextReader(Capture &capture, Cut *cut, const Limits &limits)
        : m_capture(capture), m_cut(cut), m_limits(limits) {}

    bool Add(const char *data, size_t size) {
        const size_t room = m_limits.text - std::min(m_size, m_limits.text);
        const size_t taken = std::min(size, room);
        m_size += taken;
        for (size_t at = 0; at < taken;) {
            const void *found = memchr(data + at, '\n', taken - at);
            const size_t end = found ? size_t(static_cast<const char *>(found) - data) : taken;
            if (m_partial.size() + (end - at) > m_limits.line)
                return Fail(LineTooLong());
            if (found == nullptr) {
                m_partial.append(data + at, end - at);
                break;
            }
            bool read;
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

    bool Fail(const std::string &what) {
        m_error = "line " + std::to_string(m_number + 1) + ": " + what;
        return false;
    }

    bool Line(const char *data, size_t size) {
        if (size > m_limits.line)
            return Fail(LineTooLong());
        if (m_bEnded)
            return Fail("a line after the end line");
        QJsonParseError problem;
        const QJsonDocument document =
            QJsonDocument::fromJson(QByteArray::fromRawData(data, int(size)), &problem);
        if (problem.error != QJsonParseError::NoError)
            return Fail("not JSON: " + problem.errorString().toStdString() + " at offset " +
                        std::to_string(problem.offset));
        if (!document.isObject())
            return Fail("not a JSON object");
        std::string what;
        if (m_number == 0) {
            if (!DecodeHeader(document.object(), m_capture, what))
                return Fail(what);
            m_reader = std::make_unique<EventDecoder>(m_capture.version);
            ++m_number;
            return true;
        }
        Event event;
        if (!m_reader->Read(document.object(), event, what))
            return Fail(what);
        if (event.kind == Event::Kind::End) {
            m_bEnded = true;
        } else {
            if (m_capture.events.size() >= m_limits.events)
                return Fail("more than " + std::to_string(m_limits.events) +
                            " events, the most a capture may hold");
            m_capture.events.push_back(std::move(event));
        }
        ++m_number;
        return true;
    }

    Capture &m_capture;
    Cut *m_cut;
    const Limits m_limits;
    std::unique_ptr<EventDecoder> m_reader;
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
        if (!reader.Add(out, sizeof out - zip.avail_out)) {
            inflateEnd(&zip);
            error = (reader.PastTextLimit() ? "compressed: " : "") + reader.Error();
            return false;
        }
        if (status == Z_BUF_ERROR && zip.avail_in == 0)
            break; // the input ended before the stream did
    }
    const bool trailing = status == Z_STREAM_END && zip.avail_in != 0;
    const std::string reason = zip.msg != nullptr ? zip.msg : "";
    inflateEnd(&zip);
    if (trailing) {
        error = "compressed: data after the end of the gzip stream";
        return false;
    }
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
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat st {};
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
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = std::string("cannot be read: ") + strerror(errno);
            return false;
        }
        if (n == 0)
            return true;
        if (size_t(n) > limit - data.size()) {
            error = TooLarge(limit);
            return false;
        }
        data.append(chunk, size_t(n));
    }
}

} // namespace

std::string Cut::Text() const {
    return "cut at line " + std::to_string(line) + ": the events before it are replayed";
}

bool Parse(const std::string &data, Capture &capture, std::string &error, Cut *cut,
           const Limits &limits) {
    capture = Capture();
    if (cut != nullptr)
        *cut = Cut();
    TextReader reader(capture, cut, limits);
    if (!IsGzip(data)) {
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

bool Load(const std::string &path, Capture &capture, std::string &error, Cut *cut,
          const Limits &limits) {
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

} // namespace capture
