// Update files: the headed format of firmware, voice, database and radar files, and the
// WiFi settings file that carries no header.
#pragma once

#include <cstdint>
#include <span>

#include "platform/afx/afxwin.h"
#include "transfer/file_view.h"
#include "transfer/update_kinds.h"

constexpr DWORD UPDATE_HEADER_SIZE = 1024;
constexpr DWORD HEADER_TYPE_OFFSET = 258;
constexpr DWORD HEADER_ADDRESS_OFFSET = 259;
constexpr DWORD HEADER_LENGTH_OFFSET = 263;
constexpr DWORD WIFI_SETTINGS_ADDRESS = 0x7FC000;
constexpr DWORD WIFI_SETTINGS_LENGTH = 1024;

// A loaded update file: its bytes and the header fields the transfer uses. The bytes are
// a view of the file's mapping, which the image owns: moving the image keeps them valid,
// resetting or destroying it unmaps them.
struct UpdateImage {
    FileView view;
    std::span<const BYTE> bytes;
    BYTE type = 0;
    DWORD address = 0;
    DWORD length = 0;
    DWORD bodyOffset = 0;

    // Bytes of the body present in the file; fewer than `length` when the file is short.
    DWORD BodyBytesPresent() const;
};

enum class UpdateFileVerdict {
    Loaded,
    CannotRead,   // missing, unreadable, or read short
    NotCorrect,   // no header (file shorter than 1024 bytes) or a wrong magic
    BodyTooShort, // the file holds fewer body bytes than its header announces
    Empty,        // a WiFi settings file without a single byte, or a header that announces
                  // a body of length 0
};

// Loads the file chosen for `kind`. Never reads past the file's bytes.
UpdateFileVerdict LoadUpdateFile(int kind, const CString& path, UpdateImage& image);

// The header's type that the kind requires (UPDATE_KINDS): 1 for firmware, 2 for the others.
bool TypeMatchesKind(int kind, BYTE type);
