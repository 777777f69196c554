// Transitional, for cli/scripted_update.cpp alone: a port's USB identity now comes from
// platform/linux/. This folder (cli/compat) goes once it includes that header itself.
#pragma once

#include "platform/linux/usb_identity.h"

namespace fwcli {

using fwlinux::UsbIdentity;
using fwlinux::UsbIdentityOf;

} // namespace fwcli
