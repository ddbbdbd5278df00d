// SPDX-License-Identifier: MIT
// updater-cli update: the handshake and the download on each chosen device,
// or in station mode on every device as it appears.
#include "Command.h"
#include "Supervisor.h"

namespace cli {

int UpdateCommand(Command &command) {
    // A device that runs the pair's version already is left as it is, unless forced.
    return RunDevices(command, command.options.force ? EndAfterHandshake::Never
                                                     : EndAfterHandshake::WhenCurrent);
}

} // namespace cli
