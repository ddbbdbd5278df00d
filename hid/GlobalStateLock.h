// SPDX-License-Identifier: MIT
#pragma once

#include <mutex>

// hidapi keeps process-wide state (hid_init's, the error string of
// hid_error(NULL)), libudev was caught by ThreadSanitizer racing on its own
// when called from two threads, and hidapi's hidraw backend calls libudev
// itself: every call into either library takes this one lock, except reads
// and writes on an open device, which touch only that device.
std::mutex &GlobalStateLock();
