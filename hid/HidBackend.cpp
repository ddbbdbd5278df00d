// SPDX-License-Identifier: MIT
#include "HidBackend.h"

#include "HidapiBackend.h"

#include <atomic>

namespace {
// Chooses the backend in use: an installed pointer, which is not owned here, wins, and null means
// hidapi.
std::atomic<HidBackend *> g_installed{nullptr};
}

HidBackend &ActiveHidBackend() {
    static HidapiBackend hidapi;
    HidBackend *installed = g_installed.load();
    return installed ? *installed : hidapi;
}

void SetActiveHidBackend(HidBackend *backend) {
    g_installed.store(backend);
}
