// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>

// The minisign public keys a program trusts, each the base64 line of its .pub
// file. They are compiled in: cmake/TrustedKeys.cmake writes them from a list
// of key files into an object library, and every program that loads a pair
// links exactly one such library (the product's from UPDATER_TRUSTED_KEYS).
// Nothing read at run time adds to them.
extern const char *const kTrustedKeys[];
// With none, a pair needs no signature.
extern const size_t kTrustedKeyCount;
