// SPDX-License-Identifier: MIT
// updater-cli update: the handshake and the download on each chosen device,
// or in station mode on every device as it appears.
#include "Command.h"
#include "DeviceSource.h"
#include "Supervisor.h"

namespace cli {

int UpdateCommand(Command &command) {
    // A device that runs the pair's version already is left as it is, unless forced.
    Supervisor supervisor(command, command.options.force ? EndAfterHandshake::Never
                                                         : EndAfterHandshake::WhenCurrent);
    DeviceSource source(command, supervisor);
    source.Begin();
    return supervisor.Exec();
}

} // namespace cli
