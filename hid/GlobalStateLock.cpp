// SPDX-License-Identifier: MIT
#include "GlobalStateLock.h"

// Hands every caller one mutex, built thread-safely on first use.
std::mutex &GlobalStateLock() {
    static std::mutex lock;
    return lock;
}
