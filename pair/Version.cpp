// SPDX-License-Identifier: MIT
#include "Version.h"

#include "text/StrFmt.h"

#include <algorithm>

namespace version {

// Earlier sections take their bytes first: verLen 20, 12 and 4 give 20, 9 and 0. Zero shares stay
// in the list, so that its indexes match those of sections.
std::vector<size_t> Shares(const std::vector<BinSection> &sections) {
    std::vector<size_t> shares;
    size_t room = kMaxBytes;
    for (const BinSection &section : sections) {
        // Cast unchecked, a negative verLen would become a huge size and take all the room.
        const size_t wanted = section.verLen > 0 ? size_t(section.verLen) : 0;
        shares.push_back(std::min(wanted, room));
        room -= shares.back();
    }
    return shares;
}

std::string Text(const std::vector<unsigned char> &bytes) {
    std::string text;
    for (size_t i = 0; i < bytes.size(); ++i)
        text += (i ? "." : "") + StrFmt::Format("%02X", bytes[i]);
    return text;
}

ImageVersion OfImage(const CBinBuffer &image, const std::vector<BinSection> &sections) {
    const std::vector<size_t> shares = Shares(sections);
    std::vector<unsigned char> bytes;
    for (size_t i = 0; i < sections.size(); ++i) {
        // The verAddr of a section without a share is not looked at, so it cannot make the version
        // unknown.
        if (shares[i] == 0)
            continue;
        const size_t from = bytes.size();
        // Grown before data() is taken, as resizing may move the bytes.
        bytes.resize(from + shares[i]);
        // Read refuses what is not wholly inside the buffer.
        if (!image.Read(sections[i].verAddr, bytes.data() + from, static_cast<int>(shares[i])))
            return {};
    }
    return {true, Text(bytes)};
}

std::string Label(const ImageVersion &version) {
    return version.known ? "v" + version.text : "unknown";
}

bool Same(const ImageVersion &image, const std::string &deviceVersion) {
    return image.known && !image.text.empty() && image.text == deviceVersion;
}

} // namespace version
