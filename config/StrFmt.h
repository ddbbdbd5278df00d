#pragma once

#include <string>

// printf-style formatting into a new string.
class StrFmt {
public:
    static std::string Format(const std::string &format, ...);
};
