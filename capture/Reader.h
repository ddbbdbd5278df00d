// SPDX-License-Identifier: MIT
#pragma once

#include "Format.h"

#include <cstddef>
#include <string>

// The strict reader: a capture compressed or plain, within limits.
namespace capture {

// What reading one capture may take, whatever the file holds. The defaults
// are far above a real run's (a download of a 1 MiB image is some 9 MiB of
// text, 12 in version 1, and 131 000 events) and keep any file within a few
// hundred MB of memory; tests give smaller ones.
struct Limits {
    size_t text = size_t(64) << 20; // bytes of text, plain or once inflated
    size_t events = 1000000;
    size_t line = size_t(1) << 20; // bytes of one line
};

// Where a capture without its end line was cut: the run was killed or
// crashed, or its disk filled up (the writer cannot say which).
struct Cut {
    bool cut = false;         // no end line
    int line = 0;             // the first line missing (or cut short)
    std::string Text() const; // "cut at line 412: the events before it are replayed"
};

// The capture in data, gzip-compressed or plain, or false with error
// ("line 3: ...", "compressed: ...", or a limit passed, which it names). With
// cut, a capture without its end line is taken as far as its whole lines go,
// a last line cut short dropped, and cut says where; without, it is refused.
// A gzip stream is inflated only as far as the limits allow. What error
// quotes of the data is escaped (text/Escape.h).
bool Parse(const std::string &data, Capture &capture, std::string &error, Cut *cut = nullptr,
           const Limits &limits = Limits());
// The same of the regular file at path, read no further than limits.text.
bool Load(const std::string &path, Capture &capture, std::string &error, Cut *cut = nullptr,
          const Limits &limits = Limits());

} // namespace capture
