#include "transfer/transfer_state.h"

BYTE g_transferMode = 0;
DWORD g_blockSize = 0;
DWORD g_blockCount = 0;
DWORD g_totalBytes = 0;
DWORD g_packetSize = 0;
