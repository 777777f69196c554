// Fuzz target: arbitrary bytes as the file of each of the five kinds, through the
// updater's loader and through what `fwload-image info` makes of them.
//
// Checks: the loader never reads past the file's bytes (ASan); its verdict and header
// fields agree with the small check below, written from the file format alone; the image
// it keeps is the file's bytes, unchanged; the tool accepts exactly what the updater would
// send.
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "fuzz_check.h"
#include "image_info.h"
#include "transfer/update_file.h"
#include "update_file_builder.h"

namespace {

struct Expected {
    UpdateFileVerdict verdict = UpdateFileVerdict::Loaded;
    std::uint8_t type = 0;
    std::uint32_t address = 0;
    std::uint32_t length = 0;
    std::uint32_t bodyOffset = 0;
    bool accepted = false;
};

std::uint32_t FieldAt(const std::uint8_t* data, std::size_t offset) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = value * 256 + data[offset + i];
    }
    return value;
}

// What the file format says about these bytes as a file of `kind`.
Expected Expect(int kind, const std::uint8_t* data, std::size_t size) {
    Expected e;
    if (kind == KIND_WIFI) {
        e = {size == 0 ? UpdateFileVerdict::Empty : UpdateFileVerdict::Loaded, 2, 0x7FC000, 1024,
             0};
    } else if (size < 1024 || std::memcmp(data, "DUZED\0", 6) != 0) {
        e.verdict = UpdateFileVerdict::NotCorrect;
    } else {
        e = {UpdateFileVerdict::Loaded, data[0x102], FieldAt(data, 0x103), FieldAt(data, 0x107),
             1024};
        if (e.length == 0) {
            e.verdict = UpdateFileVerdict::Empty;
        } else if (size - 1024 < e.length) {
            e.verdict = UpdateFileVerdict::BodyTooShort;
        }
    }
    e.accepted =
        e.verdict == UpdateFileVerdict::Loaded && e.type == (kind == KIND_FIRMWARE ? 1 : 2);
    return e;
}

std::string g_path;

void CheckLoader(int kind, const std::uint8_t* data, std::size_t size) {
    const Expected expected = Expect(kind, data, size);
    UpdateImage image;
    const UpdateFileVerdict verdict = LoadUpdateFile(kind, CString::FromUtf8(g_path), image);
    FUZZ_CHECK(verdict == expected.verdict, "%s: verdict %d, expected %d (file of %zu bytes)",
               UPDATE_KINDS[kind].option, static_cast<int>(verdict),
               static_cast<int>(expected.verdict), size);
    FUZZ_CHECK(image.bytes.size() == size &&
                   (size == 0 || std::memcmp(image.bytes.data(), data, size) == 0),
               "%s: the image's %zu bytes are not the file's %zu bytes", UPDATE_KINDS[kind].option,
               image.bytes.size(), size);
    if (verdict == UpdateFileVerdict::NotCorrect) {
        return;
    }
    FUZZ_CHECK(image.type == expected.type && image.address == expected.address &&
                   image.length == expected.length && image.bodyOffset == expected.bodyOffset,
               "%s: fields %u/0x%X/%u/%u, expected %u/0x%X/%u/%u", UPDATE_KINDS[kind].option,
               image.type, image.address, image.length, image.bodyOffset, expected.type,
               expected.address, expected.length, expected.bodyOffset);
    // What the transfer takes from the body lies within the file.
    const std::uint64_t present = image.BodyBytesPresent();
    FUZZ_CHECK(present <= image.length && image.bodyOffset + present <= size,
               "%s: %llu body bytes present from offset %u in a file of %zu bytes",
               UPDATE_KINDS[kind].option, static_cast<unsigned long long>(present),
               image.bodyOffset, size);
    FUZZ_CHECK(verdict != UpdateFileVerdict::Loaded || kind == KIND_WIFI || present == image.length,
               "%s: loaded with %llu of %u body bytes", UPDATE_KINDS[kind].option,
               static_cast<unsigned long long>(present), image.length);
}

void CheckImageInfo(int kind, const std::uint8_t* data, std::size_t size) {
    const fwimage::ImageReport report = fwimage::InspectUpdateFile(g_path, kind);
    const bool accepted = Expect(kind, data, size).accepted;
    FUZZ_CHECK(report.accepted == accepted, "fwload-image info --kind %s: accepted %d, expected %d",
               UPDATE_KINDS[kind].option, report.accepted, accepted);
    const char* verdictLine = accepted ? "verdict: accepted\n" : "verdict: refused: ";
    FUZZ_CHECK(report.text.find(verdictLine) != std::string::npos, "%s: no \"%s\" in:\n%s",
               UPDATE_KINDS[kind].option, verdictLine, report.text.c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // One file, rewritten for every input; in memory when /dev/shm is there.
    const std::filesystem::path folder =
        std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    g_path = (folder / ("fwload-fuzz-update-" + std::to_string(::getpid()))).string();
    std::atexit([] { std::filesystem::remove(g_path); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FUZZ_CHECK(fwimage::WriteFileBytes(g_path, {data, data + size}), "cannot write %s",
               g_path.c_str());
    for (int kind = 0; kind < KIND_COUNT; ++kind) {
        CheckLoader(kind, data, size);
        CheckImageInfo(kind, data, size);
    }
    return 0;
}
