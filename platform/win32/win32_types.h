// Basic Windows types and constants used across the platform stand-ins and the updater.
#pragma once

#include <cstddef>
#include <cstdint>

using BOOL = int;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = unsigned int;
using INT = int;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using LONGLONG = std::int64_t;
using INT_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;
using WCHAR = char16_t;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPTSTR = WCHAR*;
using LPCTSTR = const WCHAR*;
using LPVOID = void*;
using LPCVOID = const void*;
using LPDWORD = DWORD*;
using LPBYTE = BYTE*;
using HRESULT = LONG;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Wide text literals are UTF-16 on every platform we build for.
#define _T(x) u##x

// Handles are opaque: kernel objects and windows are looked up by the stand-ins.
using HANDLE = void*;
// Declared without a body to give each kind of handle its own pointer type: an HWND passed as an
// HDC fails to compile, yet either still converts to HANDLE, which is void*.
struct HWND__;
using HWND = HWND__*;
struct HICON__;
using HICON = HICON__*;
using HCURSOR = HICON;
struct HDC__;
using HDC = HDC__*;
struct HKEY__;
using HKEY = HKEY__*;
struct HMENU__;
using HMENU = HMENU__*;

// All bits are set, so this is not null: a result that may hold it must be compared with this
// value, not with nullptr.
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)))
#define MAXDWORD 0xFFFFFFFFu

// DWORD_PTR_ may be declared below because a macro's names are looked up where it is used, not
// where it is defined.
#define LOWORD(l) (static_cast<WORD>(static_cast<DWORD_PTR_>(l) & 0xFFFF))
// For 0x12345678 this gives 0x1234 and LOWORD gives 0x5678; bits above the lower 32 are dropped.
#define HIWORD(l) (static_cast<WORD>((static_cast<DWORD_PTR_>(l) >> 16) & 0xFFFF))
using DWORD_PTR_ = std::uintptr_t;
// Each half is cut to 16 bits before joining, so a large low half cannot spill into the high one:
// MAKEWPARAM(0x10005, 2) is 0x00020005.
#define MAKEWPARAM(l, h)                                                                           \
    (static_cast<WPARAM>((static_cast<DWORD>(static_cast<WORD>(l))) |                              \
                         (static_cast<DWORD>(static_cast<WORD>(h)) << 16)))

// By Windows convention right and bottom lie just outside the area, so the width is right - left.
struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
using LPRECT = RECT*;

struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

// Window messages.
#define WM_DESTROY 0x0002
#define WM_SETTEXT 0x000C
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_ICONERASEBKGND 0x0027
#define WM_QUERYDRAGICON 0x0037
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112
#define WM_TIMER 0x0113
#define WM_USER 0x0400

#define BN_CLICKED 0
#define SC_CLOSE 0xF060

// Dialog results and message-box types.
#define IDOK 1
#define IDCANCEL 2
#define MB_OK 0x00000000u
#define MB_ICONHAND 0x00000010u
#define MB_ICONQUESTION 0x00000020u
#define MB_ICONEXCLAMATION 0x00000030u
#define MB_ICONASTERISK 0x00000040u
// The icon values are numbers within this mask, not separate flags: 0x30 contains the bits of both
// 0x10 and 0x20. Mask first, then compare for equality.
#define MB_ICONMASK 0x000000F0u

// Error codes.
#define ERROR_SUCCESS 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_MORE_DATA 234L
#define ERROR_NO_MORE_ITEMS 259L
// Not a failure: an overlapped call that returns FALSE with this code has started and will
// complete later.
#define ERROR_IO_PENDING 997L
#define ERROR_INVALID_WINDOW_HANDLE 1400L
#define ERROR_SHARING_VIOLATION 32L
#define ERROR_GEN_FAILURE 31L
#define ERROR_TIMEOUT 1460L
#define ERROR_DEVICE_REMOVED 1617L

// Sizes and thread entry points.
using SIZE_T = std::size_t;
using ULONG_PTR = std::uintptr_t;
using USHORT = std::uint16_t;
using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID);
using REGSAM = DWORD;

// Waiting and threads.
#define INFINITE 0xFFFFFFFFu
// Success is zero here, so a wait's result must be compared, not tested for truth.
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define THREAD_PRIORITY_NORMAL 0
#define CREATE_SUSPENDED 0x00000004u

// File access.
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001u
#define OPEN_EXISTING 3u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_FLAG_OVERLAPPED 0x40000000u
#define INVALID_FILE_SIZE 0xFFFFFFFFu

// Communications devices.
#define NOPARITY 0
#define ODDPARITY 1
#define EVENPARITY 2
#define MARKPARITY 3
#define SPACEPARITY 4
#define ONESTOPBIT 0
// The stop-bit settings are codes, not counts: 1 stands for one and a half bits, 2 for two.
#define ONE5STOPBITS 1
#define TWOSTOPBITS 2
#define DTR_CONTROL_DISABLE 0
#define DTR_CONTROL_ENABLE 1
#define RTS_CONTROL_DISABLE 0
#define RTS_CONTROL_ENABLE 1
#define EV_RXCHAR 0x0001u
#define SETRTS 3u
#define CLRRTS 4u
#define SETDTR 5u
#define CLRDTR 6u
#define PURGE_TXABORT 0x0001u
#define PURGE_RXABORT 0x0002u
#define PURGE_TXCLEAR 0x0004u
#define PURGE_RXCLEAR 0x0008u

// Registry.
#define KEY_READ 0x00020019u
#define KEY_WOW64_64KEY 0x0100u
#define KEY_WOW64_32KEY 0x0200u
#define REG_SZ 1u
// A fixed number in pointer form, to be compared but not dereferenced.
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000002u)))

// Processor architectures.
#define PROCESSOR_ARCHITECTURE_INTEL 0
#define PROCESSOR_ARCHITECTURE_AMD64 9
#define PROCESSOR_ARCHITECTURE_ARM64 12
// Zero already means INTEL, so an unrecognised machine needs this distinct value instead of a
// field left zeroed.
#define PROCESSOR_ARCHITECTURE_UNKNOWN 0xFFFF

// Common controls.
#define ICC_WIN95_CLASSES 0x000000FFu

// Further error codes.
#define ERROR_PATH_NOT_FOUND 3L
