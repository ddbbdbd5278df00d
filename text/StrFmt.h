// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// printf-style formatting into a new string.
class StrFmt {
public:
    // The arguments are those of a printf-style call.
    template <typename... Args> static std::string Format(const std::string &format, Args... args) {
        // va_start may not name a reference parameter: hand on a pointer.
        return FormatArgs(format.c_str(), args...);
    }

private:
    static std::string FormatArgs(const char *format, ...);
};
