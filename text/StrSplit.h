// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

// Splits text at every occurrence of a separator; empty pieces are dropped.
class StrSplit {
public:
    static std::vector<std::string> Split(const std::string &text, const std::string &separator);
};
