// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace station {

// Tells systemd how a service started with Type=notify is doing
// ("READY=1", "STATUS=..."); nothing when not run as one (no NOTIFY_SOCKET)
// or built without systemd.
void NotifyService(const QString &state);

} // namespace station
