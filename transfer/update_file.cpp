#include "transfer/update_file.h"

#include <cstring>

namespace {

constexpr char UPDATE_MAGIC[] = "DUZED";

DWORD ReadLittleEndian32(const BYTE* p) {
    return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 |
           static_cast<DWORD>(p[2]) << 16 | static_cast<DWORD>(p[3]) << 24;
}

} // namespace

DWORD UpdateImage::BodyBytesPresent() const {
    DWORD available = bytes.size() > bodyOffset ? static_cast<DWORD>(bytes.size() - bodyOffset) : 0;
    return available < length ? available : length;
}

UpdateFileVerdict LoadUpdateFile(int kind, const CString& path, UpdateImage& image) {
    image = UpdateImage{};
    if (!image.view.Open(path)) {
        image = UpdateImage{};
        return UpdateFileVerdict::CannotRead;
    }
    image.bytes = image.view.Bytes();

    if (!UPDATE_KINDS[kind].headed) {
        // The WiFi settings file: its kind's type, a fixed place and length.
        image.type = UPDATE_KINDS[kind].requiredType;
        image.address = WIFI_SETTINGS_ADDRESS;
        image.length = WIFI_SETTINGS_LENGTH;
        image.bodyOffset = 0;
        // A settings file shorter than 1024 bytes is sent as far as it goes, padded
        // with 0xFF like every packet; an empty one is surely not the file meant.
        return image.bytes.empty() ? UpdateFileVerdict::Empty : UpdateFileVerdict::Loaded;
    }

    if (image.bytes.size() < UPDATE_HEADER_SIZE) {
        return UpdateFileVerdict::NotCorrect;
    }
    BYTE FileInfoBuffer[UPDATE_HEADER_SIZE];
    std::memcpy(FileInfoBuffer, image.bytes.data(), UPDATE_HEADER_SIZE);
    // The magic is a zero-terminated text: "DUZED1" does not match.
    if (std::strncmp(reinterpret_cast<const char*>(FileInfoBuffer), UPDATE_MAGIC,
                     sizeof(UPDATE_MAGIC)) != 0) {
        return UpdateFileVerdict::NotCorrect;
    }
    image.type = FileInfoBuffer[HEADER_TYPE_OFFSET];
    image.address = ReadLittleEndian32(FileInfoBuffer + HEADER_ADDRESS_OFFSET);
    image.length = ReadLittleEndian32(FileInfoBuffer + HEADER_LENGTH_OFFSET);
    image.bodyOffset = UPDATE_HEADER_SIZE;
    // Sent, an empty image would only pad: a whole firmware area of 0xFF, a wiped device.
    if (image.length == 0) {
        return UpdateFileVerdict::Empty;
    }
    // A body cut short is a damaged file: padding it would write a broken image.
    if (image.BodyBytesPresent() < image.length) {
        return UpdateFileVerdict::BodyTooShort;
    }
    return UpdateFileVerdict::Loaded;
}

bool TypeMatchesKind(int kind, BYTE type) {
    return type == UPDATE_KINDS[kind].requiredType;
}
