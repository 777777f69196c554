// The transfer geometry of the current file: process-wide, written by the download worker
// alone. The shell front end reads it only while the worker waits for its failure box.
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
