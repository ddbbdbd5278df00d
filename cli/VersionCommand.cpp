// SPDX-License-Identifier: MIT
// updater-cli version: each chosen device's version and the pair's; the
// device leaves upgrade mode again.
#include "Command.h"
#include "DeviceSource.h"
#include "Supervisor.h"

namespace cli {

int VersionCommand(Command &command) {
    Supervisor supervisor(command, EndAfterHandshake::Always);
    DeviceSource source(command, supervisor);
    source.Begin();
    return supervisor.Exec();
}

} // namespace cli
