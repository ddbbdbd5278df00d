// SPDX-License-Identifier: MIT
#include "StrFmt.h"

#include <cstdarg>
#include <cstdio>

// Formats into a buffer that grows until the text and its terminating zero fit, then trims it to
// the text's length.
std::string StrFmt::FormatArgs(const char *format, ...) {
    std::string result;
    size_t capacity = 100;
    for (;;) {
        result.assign(capacity, '\0');
        va_list args;
        // Restarted each round, since vsnprintf uses the list up.
        va_start(args, format);
        const int n = vsnprintf(&result[0], capacity, format, args);
        va_end(args);
        if (n >= 0 && static_cast<size_t>(n) < capacity) {
            result.resize(static_cast<size_t>(n));
            return result;
        }
        capacity = n >= 0 ? static_cast<size_t>(n) + 1 : capacity * 2;
    }
}
