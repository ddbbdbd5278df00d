// SPDX-License-Identifier: MIT
// updater-cli version: each chosen device's version and the pair's; the
// device leaves upgrade mode again.
#include "Command.h"
#include "Supervisor.h"

namespace cli {

int VersionCommand(Command &command) {
    return RunDevices(command, EndAfterHandshake::Always);
}

} // namespace cli
