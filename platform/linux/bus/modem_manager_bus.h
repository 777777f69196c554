// Asks the system bus whether ModemManager runs, for the check made when a port opens.
#pragma once

namespace fwlinux {

// Installs the question: ModemManager's bus name has an owner, or its systemd unit is
// active.
void InstallModemManagerQuery();

} // namespace fwlinux
