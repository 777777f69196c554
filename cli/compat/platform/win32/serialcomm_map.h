// Transitional, for cli/scripted_update.cpp alone: the names under which it still reads
// the serial-port map, which now lives in platform/linux/. This folder (cli/compat) goes
// once the shell's unplug wait asks fwlinux::UsbCdcPortPaths() instead.
#pragma once

#include "platform/linux/serialcomm_map.h"

namespace win32 {

using SerialCommValue = fwlinux::SerialCommValue;
using SerialCommMap = fwlinux::SerialCommMap;

inline SerialCommMap CurrentSerialCommMap() {
    return fwlinux::CurrentSerialCommMap();
}

} // namespace win32
