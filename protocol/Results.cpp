// SPDX-License-Identifier: MIT
#include "Results.h"

namespace results {

using Result = RunOutcome::Result;

// One table spells every ending of a run: Of finds a row by its result, Named by its unique name,
// and Code chooses between the device's number and that name.
const std::array<Spelling, 6> kAll{{
    {Result::Completed, "completed", "completed"},
    {Result::Failed, "failed", "failed"},
    {Result::Skipped, "skipped", "skipped"},
    {Result::Stopped, "interrupted", "interrupted"},
    {Result::NoDevice, "failed", "no-device"},
    {Result::CannotStart, "failed", "cannot-start"},
}};

const Spelling &Of(Result result) {
    for (const Spelling &s : kAll)
        if (s.result == result)
            return s;
    // Ends only because kAll has a row for Failed; without it this would recurse forever.
    return Of(Result::Failed);
}

const Spelling *Named(const std::string &name) {
    // Compares name, not word: "failed" is the word of three rows.
    for (const Spelling &s : kAll)
        if (name == s.name)
            return &s;
    return nullptr;
}

std::string Code(const RunOutcome &outcome) {
    // Only a failure's message carries a number of the device's.
    if (outcome.result == Result::Failed && outcome.code != 0)
        return std::to_string(outcome.code);
    return Of(outcome.result).name;
}

} // namespace results
