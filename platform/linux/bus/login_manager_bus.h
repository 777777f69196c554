// Asks logind, on the system bus, for the inhibitor that keeps the machine awake while an
// update is sent.
#pragma once

namespace fwlinux {

// org.freedesktop.login1.Manager.Inhibit of sleep, shutdown and idle, in block mode: the
// inhibitor's descriptor (close-on-exec), or -1. Gives up on an answer after the
// inhibitor's deadline (SleepInhibitDeadline); connecting to the bus has no limit of its own.
int InhibitSleepOnSystemBus();

// Installs it as the question of the updater's inhibitor.
void InstallSleepInhibitCall();

} // namespace fwlinux
