// SPDX-License-Identifier: MIT
#include "Escape.h"

#include <cstdio>

namespace {

void Hex(std::string &out, unsigned char c) {
    // Four visible characters plus the terminating NUL; an unsigned char never needs more than two
    // hex digits.
    char escape[5];
    snprintf(escape, sizeof escape, "\\x%02x", c);
    out += escape;
}

// The length of the well-formed UTF-8 sequence at text[at], or 0.
size_t SequenceLength(const std::string &text, size_t at) {
    const auto byte = [&text](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char c = byte(at);
    size_t length = 0;
    unsigned min = 0, code = 0;
    // 0xc0 and 0xc1 are left out because they could only start overlong forms of ASCII.
    if (c >= 0xc2 && c <= 0xdf) {
        length = 2, min = 0x80, code = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
        length = 3, min = 0x800, code = c & 0x0f;
    } else if (c >= 0xf0 && c <= 0xf4) {
        length = 4, min = 0x10000, code = c & 0x07;
    } else {
        return 0;
    }
    // Callers pass at < text.size(), so the subtraction cannot wrap; this check keeps the loop
    // below inside the string.
    if (text.size() - at < length)
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xc0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: c3 a9 gives 0x03 << 6 | 0x29 = 0xe9.
        code = code << 6 | (byte(at + i) & 0x3f);
    }
    // The lead byte alone cannot rule these out: e0 80 80 decodes to 0, below min 0x800, and f4 90
    // 80 80 to 0x110000.
    if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
        return 0;
    return length;
}

} // namespace

std::string Escaped(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (c >= 0x20 && c < 0x7f) {
            out += char(c);
            ++at;
            continue;
        }
        if (c < 0x80) {
            if (c == '\n')
                out += "\\n";
            else if (c == '\r')
                out += "\\r";
            else if (c == '\t')
                out += "\\t";
            else
                Hex(out, c);
            ++at;
            continue;
        }
        const size_t length = SequenceLength(text, at);
        if (length == 0) {
            // Only one byte is consumed, so the next is tried afresh: c3 41 becomes "\xc3A".
            Hex(out, c);
            ++at;
            continue;
        }
        // C1 controls (U+0080..U+009F): some terminals take U+009B as CSI.
        if (length == 2 && c == 0xc2 && static_cast<unsigned char>(text[at + 1]) < 0xa0) {
            char escape[7];
            // After lead byte c2 the code point equals the second byte: c2 9b is U+009B.
            snprintf(escape, sizeof escape, "\\u%04x",
                     unsigned(static_cast<unsigned char>(text[at + 1])));
            out += escape;
        } else {
            out.append(text, at, length);
        }
        at += length;
    }
    return out;
}

QString Escaped(const QString &text) {
    const QByteArray utf8 = text.toUtf8();
    // Passing the size keeps embedded NULs, which come out as "\x00" instead of ending the text.
    return QString::fromStdString(Escaped(std::string(utf8.constData(), size_t(utf8.size()))));
}
