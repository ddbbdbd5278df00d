// SPDX-License-Identifier: MIT
#pragma once

#include "job/RunHistory.h"
#include "pair/Pair.h"

#include <string>

namespace history {

// What a face's rows say of the program and the pair: versions, and the
// SHA-256 of the two files in pair.resources (empty for one that cannot be
// read now).
RunFacts FactsOf(const std::string &program, const std::string &version, const std::string &command,
                 const UpdatePair &pair);

// The history file a face keeps when not told another: the service's state
// folder ($STATE_DIRECTORY) when it has one, else the user's data folder.
std::string DefaultPath();

} // namespace history
