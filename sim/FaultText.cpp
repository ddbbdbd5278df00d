// SPDX-License-Identifier: MIT
#include "FaultText.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iterator>

namespace sim {

namespace {

// Only what a kernel device can do: a host write that fails cannot be
// played from the device's side.
const struct {
    // Compared whole and case-sensitively with the text before the first comma.
    const char *name;
    FaultKind kind;
} kKinds[] = {
    {"refuse", FaultKind::Refuse},
    {"silent", FaultKind::Silent},
    {"late", FaultKind::Late},
    {"held", FaultKind::Held},
    {"garbage", FaultKind::Garbage},
    {"short", FaultKind::Short},
    {"vanish", FaultKind::Vanish},
    {"flood", FaultKind::Flood},
    {"wrong-code", FaultKind::WrongCode},
    {"duplicate", FaultKind::Duplicate},
};

// A command code, a 32-bit device address, counts and milliseconds.
const struct {
    const char *key;
    // Both ends are allowed values. They keep the narrowing to int in the setters from losing
    // anything.
    long long low, high;
    void (*set)(Fault &, long long);
} kOptions[] = {
    {"command", 0, 0xFF, [](Fault &f, long long v) { f.command = int(v); }},
    {"address", 0, 0xFFFFFFFF, [](Fault &f, long long v) { f.address = v; }},
    {"skip", 0, INT_MAX, [](Fault &f, long long v) { f.skip = int(v); }},
    {"times", 1, INT_MAX, [](Fault &f, long long v) { f.times = int(v); }},
    {"delay", 0, INT_MAX, [](Fault &f, long long v) { f.delayMs = int(v); }},
};

} // namespace

std::string FaultKindNames() {
    std::string names;
    for (const auto &k : kKinds)
        names += (names.empty() ? "" : " ") + std::string(k.name);
    return names;
}

// Base 0 lets strtoll read the prefix. The end pointer rejects trailing text such as "12x", and
// errno is cleared first because strtoll sets it on overflow but does not reset it on success. An
// empty text needs its own test, as it would otherwise pass as 0. The value is overwritten even
// when the result is false.
bool ParseInteger(const std::string &text, long long &value) {
    char *end = nullptr;
    errno = 0;
    value = strtoll(text.c_str(), &end, 0);
    return !text.empty() && *end == '\0' && errno == 0;
}

// Builds the fault in a local copy and assigns it at the end, so a failed parse leaves the
// caller's fault as it was. Options may come in any order; a repeated one takes its last value.
bool ParseFault(const std::string &text, Fault &fault, std::string &error) {
    Fault parsed;
    size_t at = text.find(',');
    const std::string kind = text.substr(0, at);
    const auto k = std::find_if(std::begin(kKinds), std::end(kKinds),
                                [&kind](const auto &k) { return kind == k.name; });
    if (k == std::end(kKinds)) {
        error = "unknown fault \"" + kind + "\" (one of " + FaultKindNames() + ")";
        return false;
    }
    parsed.kind = k->kind;
    while (at != std::string::npos) {
        const size_t next = text.find(',', at + 1);
        // For "silent,skip=2", at is 6 and next is npos; the huge count is cut by substr to the
        // end of the text, giving "skip=2". A trailing comma gives an empty item, which the test
        // for '=' rejects.
        const std::string item = text.substr(at + 1, next - at - 1);
        at = next;
        const size_t eq = item.find('=');
        if (eq == std::string::npos) {
            error = "\"" + item + "\" is not KEY=VALUE";
            return false;
        }
        const std::string key = item.substr(0, eq), number = item.substr(eq + 1);
        const auto option = std::find_if(std::begin(kOptions), std::end(kOptions),
                                         [&key](const auto &o) { return key == o.key; });
        if (option == std::end(kOptions)) {
            error = "unknown option \"" + key + "\" (command, address, skip, times or delay)";
            return false;
        }
        long long value = 0;
        if (!ParseInteger(number, value)) {
            error = item + ": not a number";
            return false;
        }
        // So times=0 is an error, and a fault that applies without limit is written by leaving
        // times out.
        if (value < option->low || value > option->high) {
            error = item + ": out of range (" + std::to_string(option->low) + " to " +
                    std::to_string(option->high) + ")";
            return false;
        }
        option->set(parsed, value);
    }
    fault = parsed;
    return true;
}

} // namespace sim
