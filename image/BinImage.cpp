// SPDX-License-Identifier: MIT
#include "BinImage.h"

#include "text/StrFmt.h"

#include <cstring>

namespace {

// Checks a firmware image against the configuration and stamps one to match it. Both directions
// walk the configured sections and share the big-endian 16-bit field layout, the bounds check on a
// section's contents and the byte-sum rule, so a change to any of these must be made for checking
// and stamping alike. Field access relies on the buffer's own range check, whereas the checksum
// reads the raw pointer and needs the contents check first.
bool ReadU16BE(const CBinBuffer &image, int offset, unsigned int &value) {
    unsigned char bytes[2];
    if (!image.Read(offset, bytes, 2))
        return false;
    value = static_cast<unsigned int>(bytes[0] << 8 | bytes[1]);
    return true;
}

// The section's bytes (and so its checksum range) lie inside the image.
bool ContentsInside(const BinSection &section, int imageSize) {
    // Widened before adding, so large configured values cannot overflow. For a 1024-byte image,
    // start 1000 with size 24 fits and size 25 does not.
    return section.binStartAddr >= 0 && section.size >= 0 &&
           static_cast<long long>(section.binStartAddr) + section.size <= imageSize;
}

} // namespace

std::string BinSizeProblem(const std::string &path, long long size, int expectedSize) {
    return StrFmt::Format("%s: %lld bytes, the configuration asks for %d (0x%x)", path.c_str(),
                          size, expectedSize, static_cast<unsigned int>(expectedSize));
}

// Unsigned wrap-around leaves the low 16 bits correct. 300 bytes of 0xFF sum to 76500 (0x12AD4),
// which gives the checksum 0x2AD4.
unsigned int MakeChecksum(const unsigned char *bytes, int count) {
    unsigned int sum = 0;
    for (int i = 0; i < count; ++i)
        sum += bytes[i];
    return sum;
}

bool VerifyBinSections(const UpdaterConfig &config, const CBinBuffer &image, const LogFn &log) {
    // Index of the section for the messages; it advances only once a section has passed every
    // check.
    int k = 0;
    for (const BinSection &section : config.m_vecSections) {
        // Returns false so that a failed field read can log and leave in one statement.
        auto outside = [&](const char *what, int offset) {
            log(StrFmt::Format("Error : Section %d %s 0x%x is outside the bin file (%d bytes)", k,
                               what, static_cast<unsigned int>(offset), image.m_iBufferSize)
                    .c_str());
            return false;
        };

        unsigned int vid = 0;
        if (!ReadU16BE(image, section.vidAddr, vid))
            return outside("vidAddr", section.vidAddr);
        // The field holds 16 bits, so a configured id outside 0 to 0xFFFF can never match.
        if (static_cast<int>(vid) != config.m_iVid) {
            log(StrFmt::Format("Error : Device vid error, requeset 0x%04x, bin file is 0x%04x",
                               config.m_iVid, vid)
                    .c_str());
            return false;
        }

        unsigned int pid = 0;
        if (!ReadU16BE(image, section.pidAddr, pid))
            return outside("pidAddr", section.pidAddr);
        if (static_cast<int>(pid) != config.m_iPid) {
            log(StrFmt::Format("Error : Device PID error, requeset 0x%04x, bin file is 0x%04x",
                               config.m_iPid, pid)
                    .c_str());
            return false;
        }

        unsigned int stored = 0;
        if (!ReadU16BE(image, section.checksumAddr, stored))
            return outside("checksumAddr", section.checksumAddr);
        // The download sends these bytes: a section outside the image would
        // erase the device and write nothing in its place.
        if (!ContentsInside(section, image.m_iBufferSize)) {
            log(StrFmt::Format("Error : Section %d binStartAddr 0x%x with size %d is outside the "
                               "bin file (%d bytes)",
                               k, static_cast<unsigned int>(section.binStartAddr), section.size,
                               image.m_iBufferSize)
                    .c_str());
            return false;
        }
        // The section's last two bytes are left out of the sum: size 6 with leading bytes 1, 2, 3,
        // 4 gives 0x000A. A size of 2 or less leaves nothing to sum and expects 0. The pointer is
        // valid only because ContentsInside passed above.
        const unsigned int computed =
            section.size > 2
                ? MakeChecksum(image.m_pBuffer + section.binStartAddr, section.size - 2) & 0xFFFFu
                : 0;
        if (stored != computed) {
            log(StrFmt::Format(
                    "Error : Section %d Checksum error, requeset 0x%04x, bin file is 0x%04x", k,
                    stored, computed)
                    .c_str());
            return false;
        }
        ++k;
    }
    return true;
}

namespace {
// Bits above the low 16 are dropped: 0x1234 is stored as 0x12, 0x34, and 0x12345 as 0x23, 0x45.
bool WriteU16BE(CBinBuffer &image, int offset, unsigned int value) {
    const unsigned char bytes[2] = {static_cast<unsigned char>(value >> 8),
                                    static_cast<unsigned char>(value)};
    return image.Write(offset, bytes, 2);
}
} // namespace

// Works in place, so a false return may come after some fields were already written.
bool StampImage(const UpdaterConfig &config, CBinBuffer &image) {
    for (const BinSection &section : config.m_vecSections) {
        if (!WriteU16BE(image, section.vidAddr, static_cast<unsigned int>(config.m_iVid)) ||
            !WriteU16BE(image, section.pidAddr, static_cast<unsigned int>(config.m_iPid)))
            return false;
    }
    // Ids first: a checksum range may cover another section's id fields.
    for (const BinSection &section : config.m_vecSections) {
        if (!ContentsInside(section, image.m_iBufferSize))
            return false;
        // Must cover the same bytes as the sum in VerifyBinSections, including the two left out at
        // the end and the 0 for short sections.
        const unsigned int sum =
            section.size > 2
                ? MakeChecksum(image.m_pBuffer + section.binStartAddr, section.size - 2)
                : 0;
        if (!WriteU16BE(image, section.checksumAddr, sum & 0xFFFFu))
            return false;
    }
    return true;
}
