// SPDX-License-Identifier: MIT
#include "ServiceNotify.h"

#ifdef UPDATER_LINUX
#include <systemd/sd-daemon.h>
#endif

namespace station {

void NotifyService(const QString &state) {
#ifdef UPDATER_LINUX
    // A service manager that went away is no reason to stop a station.
    (void)sd_notify(0, state.toUtf8().constData());
#else
    (void)state;
#endif
}

} // namespace station
