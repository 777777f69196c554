// The transfer geometry of the current file: process-wide, written by the download worker
// alone. The shell front end reads it only while the worker waits for its failure box.
#pragma once

#include "platform/win32/win32_types.h"
#include "transfer/update_kinds.h"

extern BYTE g_transferMode; // a TransferMode
extern DWORD g_blockSize;
extern DWORD g_blockCount;
extern DWORD g_totalBytes;
extern DWORD g_packetSize;

constexpr DWORD PACKET_SIZE = 256;
