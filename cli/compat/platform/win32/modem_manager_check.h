// Transitional, for cli/scripted_update.cpp alone: the ModemManager check now lives in
// platform/linux/. This folder (cli/compat) goes once it includes that header itself.
#pragma once

#include "platform/linux/modem_manager_check.h"

namespace win32 {

using fwlinux::ModemManagerCheckPending;

} // namespace win32
