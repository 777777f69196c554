// A set's manifest: a small JSON document beside its files, naming the set, the models it
// is for and, for each file, its kind, name, size and SHA-256.
//
//   {"name": "PX41DN-update", "version": "2.4.1", "models": ["PX41DN"],
//    "files": [{"kind": "firmware", "file": "fw.bin", "size": 4096,
//               "sha256": "<64 lower-case hex digits>"}]}
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fwtrust {

// A manifest names a handful of files: anything larger or deeper is no manifest.
constexpr std::size_t MANIFEST_MAX_BYTES = 64 * 1024;
constexpr int MANIFEST_MAX_DEPTH = 4;

struct ManifestFile {
    int kind = 0;     // the kind's index (transfer/update_kinds.h)
    std::string name; // relative to the manifest's folder, never outside it
    std::uint64_t size = 0;
    std::string sha256; // 64 lower-case hex digits
};

struct Manifest {
    std::string name;
    std::string version;
    std::vector<std::string> models;
    std::vector<ManifestFile> files; // each kind at most once, in the order they are sent

    // The file of that kind; nullptr when the set has none.
    const ManifestFile* FileOf(int kind) const;
    bool IsFor(std::string_view model) const;
};

// Parses and checks the manifest's bytes; `why` says what is wrong when nullopt: not UTF-8,
// not JSON, too large or too deep, a field missing or of the wrong type, an unknown kind,
// a kind twice, a file name that is absolute or leaves the folder, a bad SHA-256.
std::optional<Manifest> ParseManifest(std::string_view bytes, std::string& why);

// The manifest as JSON, for fwload-image set: two-space indented, ending in a line feed.
// Its texts must be UTF-8 (nlohmann::json::type_error otherwise); the caller reads the
// result back with ParseManifest, which also bounds its size.
std::string WriteManifest(const Manifest& manifest);

// What the signature's trusted comment must be: "NAME VERSION".
std::string TrustedCommentOf(const Manifest& manifest);

} // namespace fwtrust
