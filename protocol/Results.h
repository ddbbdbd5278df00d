// SPDX-License-Identifier: MIT
#pragma once

#include "JobEvents.h"

#include <array>
#include <string>

// How a run's result is spelled wherever it leaves the program: updater-cli's
// JSON and records, the run history (both databases), the test kit's lines.
namespace results {

struct Spelling {
    RunOutcome::Result result;
    const char *word; // the result: completed, failed, skipped or interrupted
    const char *name; // the ending's own: the code of a message without a number
};

// Every ending, in the order usage names them.
extern const std::array<Spelling, 6> kAll;

const Spelling &Of(RunOutcome::Result result);
// The ending named so; null for a word that names none.
const Spelling *Named(const std::string &name);
// The final message's number ("...(1087)"), or the ending's name.
std::string Code(const RunOutcome &outcome);

} // namespace results
