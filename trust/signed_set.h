// A signed set: a manifest verified against its detached minisign signature and the
// trusted keys, and the checks of its files and of a device against it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trust/key_ring.h"
#include "trust/manifest.h"

namespace fwtrust {

struct SignedSet {
    Manifest manifest;
    std::string manifestPath; // as given
    std::string folder;       // the manifest's folder, where its file names are
    std::string keyId;        // KeyIdText of the key that signed it
    std::string keyFile;      // the trusted key file that holds that key

    // Where the file named in the manifest is: folder/name.
    std::string PathOf(const ManifestFile& file) const;
    // "NAME VERSION", as messages and tiles show the set.
    std::string Title() const;
};

// The signature's file: the manifest's path with ".minisig" appended.
std::string SignaturePathOf(const std::string& manifestPath);

// Reads the manifest (at most MANIFEST_MAX_BYTES) and its signature, and checks them: the
// signature by a key of `ring`, over exactly the bytes parsed, and its trusted comment
// "NAME VERSION" as the manifest says. `why` says the refusal when nullopt.
std::optional<SignedSet> LoadSignedSet(const std::string& manifestPath, const KeyRing& ring,
                                       std::string& why);

// Whether the open file (read from its start, whatever its position) is the set's file: its
// size, then its SHA-256. nullopt when it is; otherwise the refusal, naming the kind and the
// file.
std::optional<std::string> CheckSetFile(const ManifestFile& entry, int descriptor);
// The same check of bytes already read.
std::optional<std::string> CheckSetBytes(const ManifestFile& entry, std::string_view bytes);

// Whether the set is for the device's model as its banner names it (empty: never told).
std::optional<std::string> CheckSetModel(const SignedSet& set, std::string_view model);

// The trusted sets in a folder: each "*.json" beside its ".json.minisig" that verifies.
// Those refused are told in `refusals`, one line each (their path and why).
struct FolderSets {
    std::string folder;
    std::vector<SignedSet> sets;
    std::vector<std::string> refusals;
};
FolderSets LoadFolderSets(const std::string& folder, const KeyRing& ring);

// Of a file given by name under the policy: the set in its folder that names it (its last
// path component: a set's file in a folder below its manifest is approved only through
// the set itself, never picked by name) for `kind` with that SHA-256 and, once known, the device's
// model as its banner names it (nullopt: not known yet; empty: never told). Several sets may name
// the same file for different models. nullptr, and `why`, when none does.
const SignedSet* SetApproving(const FolderSets& sets, int kind, std::string_view fileName,
                              std::string_view sha256, std::optional<std::string_view> model,
                              std::string& why);

// The SHA-256 of bytes, in lower-case hex.
std::string Sha256Hex(std::string_view bytes);

} // namespace fwtrust
