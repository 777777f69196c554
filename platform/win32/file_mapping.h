// Read-only mappings of regular files, the Windows way: PAGE_READONLY and FILE_MAP_READ
// only. A view outlives the handles it came from and is private: nothing writes to it.
// An empty file cannot be mapped (ERROR_FILE_INVALID), as on Windows.
#pragma once

#include "platform/win32/win32.h"

#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_FILE_INVALID 1006L
#define PAGE_READONLY 0x02
#define FILE_MAP_READ 0x0004

HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect,
                          DWORD maximumSizeHigh, DWORD maximumSizeLow, LPCWSTR name);
LPVOID MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD fileOffsetHigh, DWORD fileOffsetLow,
                     SIZE_T numberOfBytesToMap);
BOOL UnmapViewOfFile(LPCVOID baseAddress);
