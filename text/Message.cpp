// SPDX-License-Identifier: MIT
#include "Message.h"

// Copies the text to the output in one scan, putting values straight into the output, which is not
// scanned again.
std::string Message::Fill(const std::string &text, const std::vector<std::string> &values) {
    if (values.empty())
        return text;
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
            const size_t n = static_cast<size_t>(text[i + 1] - '1');
            // With two values, %3 gives n = 2 and is copied as it stands, character by character.
            if (n < values.size()) {
                out += values[n];
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}
