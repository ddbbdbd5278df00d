// SPDX-License-Identifier: MIT
#pragma once

#include <zlib.h>

#include <algorithm>
#include <string>

// gzip streams made in the process with zlib, for the tests and fuzzers of
// readers: one of any text, and one that inflates to far more than it takes
// to make (a "bomb").
namespace gzip_kit {

// What text compresses to with flush; each Z_FULL_FLUSH starts a history
// of its own, so a part compressed after one stands alone.
inline std::string Deflated(z_stream &zip, const std::string &text, int flush) {
    std::string out;
    zip.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
    zip.avail_in = uInt(text.size());
    char buffer[1 << 14];
    do {
        zip.next_out = reinterpret_cast<Bytef *>(buffer);
        zip.avail_out = sizeof buffer;
        deflate(&zip, flush);
        out.append(buffer, sizeof buffer - zip.avail_out);
    } while (zip.avail_out == 0);
    return out;
}

inline void PutLe32(std::string &out, unsigned long value) {
    for (int i = 0; i < 4; ++i)
        out += char((value >> (8 * i)) & 0xFF);
}

// head, then body times over, as one whole gzip stream. The body is
// compressed once (as a chunk of some 256 KiB of its copies) and that chunk's
// bytes are repeated: a body of short lines makes a stream some thousand
// times smaller than its text. Keep body within a few KiB for that.
inline std::string Repeated(const std::string &head, const std::string &body, size_t times) {
    z_stream zip{};
    deflateInit2(&zip, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    const size_t copies =
        body.empty() ? 0 : std::min(times, std::max<size_t>(1, (size_t(256) << 10) / body.size()));
    const size_t chunks = copies > 0 ? times / copies : 0;
    std::string chunk, rest;
    for (size_t i = 0; i < copies; ++i)
        chunk += body;
    for (size_t i = 0; copies > 0 && i < times % copies; ++i)
        rest += body;

    std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    out += Deflated(zip, head, Z_FULL_FLUSH);
    const std::string compressed = Deflated(zip, chunk, Z_FULL_FLUSH);
    out.reserve(out.size() + compressed.size() * chunks + rest.size() + 64);
    for (size_t i = 0; i < chunks; ++i)
        out += compressed;
    out += Deflated(zip, rest, Z_FINISH);
    deflateEnd(&zip);

    // The trailer: the text's CRC and length, the chunks' by doubling.
    uLong crc = crc32(0L, reinterpret_cast<const Bytef *>(head.data()), uInt(head.size()));
    uLong size = uLong(head.size());
    uLong crcOf = crc32(0L, reinterpret_cast<const Bytef *>(chunk.data()), uInt(chunk.size()));
    z_off_t length = z_off_t(chunk.size());
    for (size_t n = chunks; n > 0; n >>= 1) {
        if (n & 1) {
            crc = crc32_combine(crc, crcOf, length);
            size += uLong(length);
        }
        crcOf = crc32_combine(crcOf, crcOf, length);
        length *= 2;
    }
    crc = crc32_combine(crc,
                        crc32(0L, reinterpret_cast<const Bytef *>(rest.data()), uInt(rest.size())),
                        z_off_t(rest.size()));
    size += uLong(rest.size());
    PutLe32(out, crc);
    PutLe32(out, size);
    return out;
}

// text gzip-compressed, then a block of the type deflate reserves, which no
// inflater reads: a stream damaged after text.
inline std::string DamagedAfter(const std::string &text) {
    z_stream zip{};
    deflateInit2(&zip, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    out += Deflated(zip, text, Z_FULL_FLUSH);
    deflateEnd(&zip);
    return out + "\xff\xff\xff\xff";
}

// text as one whole gzip stream.
inline std::string Compressed(const std::string &text) {
    return Repeated(text, std::string(), 0);
}

} // namespace gzip_kit
