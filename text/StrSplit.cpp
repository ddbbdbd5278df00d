// SPDX-License-Identifier: MIT
#include "StrSplit.h"

// Walks the text from separator to separator, keeping what lies between: "a,,b" at "," gives "a"
// and "b".
std::vector<std::string> StrSplit::Split(const std::string &text, const std::string &separator) {
    std::vector<std::string> pieces;
    size_t pos = 0;
    for (;;) {
        // An empty separator would match without advancing pos; the text stays one piece.
        const size_t found = separator.empty() ? std::string::npos : text.find(separator, pos);
        const size_t end = found == std::string::npos ? text.size() : found;
        if (end > pos)
            pieces.push_back(text.substr(pos, end - pos));
        if (found == std::string::npos)
            return pieces;
        pos = found + separator.size();
    }
}
