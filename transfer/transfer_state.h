// The transfer geometry of the current file: process-wide, written and read by the download
// worker alone. Its listener hears of it in each file's end.
#pragma once

#include "platform/win32/win32_types.h"

enum TransferMode : BYTE {
    MODE_FIRMWARE_FROM_ADDRESS = 0, // "u": the device area from the header's address on
    MODE_FIRMWARE_WHOLE = 1,        // "d": the whole device area
    MODE_DATA_RANGE = 2,            // "s": a range record, then the range
};

extern BYTE g_transferMode;
extern DWORD g_blockSize;
extern DWORD g_blockCount;
extern DWORD g_totalBytes;
extern DWORD g_packetSize;

constexpr DWORD PACKET_SIZE = 256;
