// The transfer geometry of the current file: process-wide, written and read by the download
// worker alone. Its listener hears of it in each file's end.
#pragma once

#include "platform/win32/win32_types.h"
#include "transfer/update_kinds.h"

extern BYTE g_transferMode; // a TransferMode
extern DWORD g_blockSize;
extern DWORD g_blockCount;
extern DWORD g_totalBytes;
extern DWORD g_packetSize;

constexpr DWORD PACKET_SIZE = 256;
