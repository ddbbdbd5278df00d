// SPDX-License-Identifier: MIT
#pragma once

#include "DeviceModel.h"

#include <string>

namespace sim {

// The fault kinds a text may name, space-separated, for help texts.
std::string FaultKindNames();

// A fault written as KIND[,command=C][,address=A][,skip=N][,times=N][,delay=MS]
// (updater-sim's --fault). False, with the reason in error, for anything else.
bool ParseFault(const std::string &text, Fault &fault, std::string &error);

// An integer in C's notation (0x1F, 017, 31); false for anything else, or one
// past what a long long holds.
bool ParseInteger(const std::string &text, long long &value);

} // namespace sim
