// SPDX-License-Identifier: MIT
#pragma once

#include "HidBackend.h"

#include <functional>
#include <memory>

// Arrivals and removals of hidraw nodes, as they happen, reported to changed
// from a thread of its own: udev's events where udevd runs (they come once
// its rules, permissions included, are applied), the kernel's own where it
// does not. Null when no events can be had (no netlink socket).
std::unique_ptr<HotPlugWatch> WatchHidrawNodes(DevicesChanged changed);
