// SPDX-License-Identifier: MIT
// A configuration and an image together, as start-up checks them.
//
// Input: a section count (0-4), then per section its eight fields as 16-bit
// signed values (0x7fff and -0x8000 stand for the int limits), the vendor and
// product id, then the image's bytes.
#include "FuzzCheck.h"
#include "image/BinImage.h"
#include "pair/Version.h"

#include <climits>
#include <string>
#include <vector>

namespace {

int Field(FuzzInput &in) {
    const int v = in.Int16();
    return v == SHRT_MAX ? INT_MAX : v == SHRT_MIN ? INT_MIN : v;
}

bool Inside(long long offset, long long count, int size) {
    return offset >= 0 && count >= 0 && offset + count <= size;
}

unsigned U16At(const CBinBuffer &image, int at) {
    return static_cast<unsigned>(image.m_pBuffer[at] << 8 | image.m_pBuffer[at + 1]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
    if (size > 1 << 16)
        return 0;
    FuzzInput in(data, size);
    UpdaterConfig config;
    const int sections = in.Byte() % 5;
    for (int i = 0; i < sections; ++i) {
        BinSection s;
        s.binStartAddr = Field(in);
        s.size = Field(in);
        s.mcuStartAddr = Field(in);
        s.vidAddr = Field(in);
        s.verLen = Field(in);
        s.pidAddr = Field(in);
        s.verAddr = Field(in);
        s.checksumAddr = Field(in);
        config.m_vecSections.push_back(s);
    }
    config.m_iVid = in.Int16() & 0xFFFF;
    config.m_iPid = in.Int16() & 0xFFFF;
    size_t imageSize = 0;
    const unsigned char *bytes = in.Rest(imageSize);
    CBinBuffer image(const_cast<unsigned char *>(bytes), static_cast<int>(imageSize));
    config.m_iBinSize = image.m_iBufferSize;

    std::vector<std::string> lines;
    const bool ok =
        VerifyBinSections(config, image, [&lines](const char *line) { lines.push_back(line); });
    FUZZ_REQUIRE(lines.size() == (ok ? 0u : 1u));
    if (ok) {
        // What the download will send and what it checked lie inside the image.
        for (const BinSection &s : config.m_vecSections) {
            FUZZ_REQUIRE(Inside(s.binStartAddr, s.size, image.m_iBufferSize));
            FUZZ_REQUIRE(Inside(s.vidAddr, 2, image.m_iBufferSize));
            FUZZ_REQUIRE(Inside(s.pidAddr, 2, image.m_iBufferSize));
            FUZZ_REQUIRE(Inside(s.checksumAddr, 2, image.m_iBufferSize));
            FUZZ_REQUIRE(static_cast<int>(U16At(image, s.vidAddr)) == config.m_iVid);
            FUZZ_REQUIRE(static_cast<int>(U16At(image, s.pidAddr)) == config.m_iPid);
            unsigned sum = 0;
            for (int i = 0; i < s.size - 2; ++i)
                sum += image.m_pBuffer[s.binStartAddr + i];
            FUZZ_REQUIRE(U16At(image, s.checksumAddr) == (s.size > 2 ? sum & 0xFFFF : 0));
        }
    }
    // The version it installs is read only inside the image: known exactly
    // when every section's share lies there, and then one byte a share.
    const std::vector<size_t> shares = version::Shares(config.m_vecSections);
    bool inside = true;
    size_t versionBytes = 0;
    for (size_t i = 0; i < shares.size(); ++i) {
        versionBytes += shares[i];
        inside = inside &&
                 (shares[i] == 0 || Inside(config.m_vecSections[i].verAddr,
                                           static_cast<long long>(shares[i]), image.m_iBufferSize));
    }
    const version::ImageVersion installs = version::OfImage(image, config.m_vecSections);
    FUZZ_REQUIRE(installs.known == inside);
    FUZZ_REQUIRE(!installs.known ||
                 installs.text.size() == (versionBytes == 0 ? 0 : versionBytes * 3 - 1));
    // Stamping refuses exactly what lies outside; an image it refuses is refused.
    CBinBuffer stamped(image);
    if (!stamped.IsEmpty() && !StampImage(config, stamped))
        FUZZ_REQUIRE(!VerifyBinSections(config, stamped, [](const char *) {}));
    return 0;
}
