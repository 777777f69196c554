#include "trust/signed_set.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sodium.h>

#include "trust/path_parts.h"
#include "trust/small_file.h"
#include "transfer/update_kinds.h"

namespace fwtrust {
namespace {

constexpr std::size_t SIGNATURE_MAX_BYTES = 8 * 1024;
constexpr std::size_t DIGEST_CHUNK = 1 << 20;

std::string Hex(const unsigned char* bytes, std::size_t size) {
    std::string text(size * 2 + 1, '\0');
    sodium_bin2hex(text.data(), text.size(), bytes, size);
    text.pop_back();
    return text;
}

const char* KindWord(int kind) {
    return UPDATE_KINDS[kind].option;
}

std::string ModelsInWords(const Manifest& manifest) {
    std::string words;
    for (std::size_t i = 0; i < manifest.models.size(); ++i) {
        if (i > 0) {
            words += i + 1 == manifest.models.size() ? " or " : ", ";
        }
        words += manifest.models[i];
    }
    return words;
}

std::string Mismatch(const ManifestFile& entry, const std::string& sha256) {
    return std::string(KindWord(entry.kind)) + " file " + entry.name +
           " is not the set's: its SHA-256 is " + sha256 + "; the set says " + entry.sha256;
}

std::string SizeMismatch(const ManifestFile& entry, std::uint64_t size) {
    return std::string(KindWord(entry.kind)) + " file " + entry.name + " is " +
           std::to_string(size) + " bytes; the set says " + std::to_string(entry.size);
}

} // namespace

std::string SignedSet::PathOf(const ManifestFile& file) const {
    return folder + "/" + file.name;
}

std::string SignedSet::Title() const {
    return TrustedCommentOf(manifest);
}

std::string SignaturePathOf(const std::string& manifestPath) {
    return manifestPath + ".minisig";
}

std::optional<SignedSet> LoadSignedSet(const std::string& manifestPath, const KeyRing& ring,
                                       std::string& why) {
    const std::optional<SmallFile> manifestFile = ReadSmallFile(manifestPath, MANIFEST_MAX_BYTES);
    if (!manifestFile) {
        why = "the manifest cannot be read: " + ReadErrorText(errno);
        return std::nullopt;
    }
    if (manifestFile->tooLarge) {
        why = "the manifest is larger than " + std::to_string(MANIFEST_MAX_BYTES) + " bytes";
        return std::nullopt;
    }
    const std::string signaturePath = SignaturePathOf(manifestPath);
    const std::optional<SmallFile> signatureFile =
        ReadSmallFile(signaturePath, SIGNATURE_MAX_BYTES);
    if (!signatureFile) {
        why =
            "the set is not signed: " + signaturePath + " cannot be read: " + ReadErrorText(errno);
        return std::nullopt;
    }
    std::string problem;
    const std::optional<Signature> signature =
        signatureFile->tooLarge ? std::nullopt : ParseSignature(signatureFile->bytes, problem);
    if (!signature) {
        why = "the signature " + signaturePath + " is unusable: " +
              (signatureFile->tooLarge ? std::string("it is too large") : problem);
        return std::nullopt;
    }
    const PublicKey* key = ring.Find(signature->keyId);
    if (key == nullptr) {
        why = "the set is signed by key " + KeyIdText(signature->keyId) +
              ", which is not trusted here";
        return std::nullopt;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(manifestFile->bytes.data());
    switch (Verify(*signature, *key, {bytes, manifestFile->bytes.size()})) {
    case Verdict::Valid:
        break;
    case Verdict::MessageNotSigned:
        why = "the signature does not match the manifest";
        return std::nullopt;
    case Verdict::CommentNotSigned:
        why = "the signature's trusted comment was changed after signing";
        return std::nullopt;
    }
    // Only signed bytes are parsed.
    std::optional<Manifest> manifest = ParseManifest(manifestFile->bytes, why);
    if (!manifest) {
        return std::nullopt;
    }
    const std::string expected = TrustedCommentOf(*manifest);
    if (signature->trustedComment != expected) {
        why = "the signature's trusted comment \"" + signature->trustedComment +
              "\" does not name the set \"" + expected + "\"";
        return std::nullopt;
    }
    SignedSet set;
    set.manifest = std::move(*manifest);
    set.manifestPath = manifestPath;
    set.folder = FolderOf(manifestPath);
    set.keyId = KeyIdText(key->id);
    set.keyFile = key->file;
    return set;
}

std::optional<std::string> CheckSetFile(const ManifestFile& entry, int descriptor) {
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        return std::string(KindWord(entry.kind)) + " file " + entry.name +
               " cannot be read: " + std::strerror(errno);
    }
    if (static_cast<std::uint64_t>(status.st_size) != entry.size) {
        return SizeMismatch(entry, static_cast<std::uint64_t>(status.st_size));
    }
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::string chunk(DIGEST_CHUNK, '\0');
    std::uint64_t offset = 0;
    while (offset < entry.size) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), entry.size - offset));
        const ssize_t got = ::pread(descriptor, chunk.data(), want, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return got == 0 ? SizeMismatch(entry, offset)
                            : std::string(KindWord(entry.kind)) + " file " + entry.name +
                                  " cannot be read: " + std::strerror(errno);
        }
        crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(chunk.data()),
                                  static_cast<std::size_t>(got));
        offset += static_cast<std::uint64_t>(got);
    }
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    const std::string sha256 = Hex(digest, sizeof digest);
    if (sha256 != entry.sha256) {
        return Mismatch(entry, sha256);
    }
    return std::nullopt;
}

std::optional<std::string> CheckSetBytes(const ManifestFile& entry, std::string_view bytes) {
    if (bytes.size() != entry.size) {
        return SizeMismatch(entry, bytes.size());
    }
    const std::string sha256 = Sha256Hex(bytes);
    if (sha256 != entry.sha256) {
        return Mismatch(entry, sha256);
    }
    return std::nullopt;
}

std::optional<std::string> CheckSetModel(const SignedSet& set, std::string_view model) {
    if (model.empty()) {
        return "the set " + set.Title() + " is for " + ModelsInWords(set.manifest) +
               ", and the device has not told its model";
    }
    if (!set.manifest.IsFor(model)) {
        return "the set " + set.Title() + " is for " + ModelsInWords(set.manifest) +
               ", not for this " + std::string(model);
    }
    return std::nullopt;
}

FolderSets LoadFolderSets(const std::string& folder, const KeyRing& ring) {
    FolderSets found;
    found.folder = folder;
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) {
        found.refusals.push_back(folder + ": " + std::strerror(errno));
        return found;
    }
    std::vector<std::string> manifests;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name.size() > 5 && name.ends_with(".json") && name.front() != '.') {
            manifests.push_back(folder + "/" + name);
        }
    }
    ::closedir(listing);
    std::sort(manifests.begin(), manifests.end());
    for (const std::string& manifest : manifests) {
        // A JSON file without a signature beside it is no set, nor a refused one.
        if (::access(SignaturePathOf(manifest).c_str(), F_OK) != 0) {
            continue;
        }
        std::string why;
        if (std::optional<SignedSet> set = LoadSignedSet(manifest, ring, why)) {
            found.sets.push_back(std::move(*set));
        } else {
            found.refusals.push_back(manifest + ": " + why);
        }
    }
    return found;
}

const SignedSet* SetApproving(const FolderSets& sets, int kind, std::string_view fileName,
                              std::string_view sha256, std::optional<std::string_view> model,
                              std::string& why) {
    // The most telling reason of those sets that name the file.
    why.clear();
    int closeness = 0;
    auto tell = [&why, &closeness](int level, std::string reason) {
        if (level > closeness) {
            closeness = level;
            why = std::move(reason);
        }
    };
    for (const SignedSet& set : sets.sets) {
        for (const ManifestFile& entry : set.manifest.files) {
            if (entry.name != fileName) {
                continue;
            }
            if (entry.kind != kind) {
                tell(1, "the set " + set.Title() + " names " + entry.name + " as " +
                            KindWord(entry.kind) + ", not " + KindWord(kind));
                continue;
            }
            if (entry.sha256 != sha256) {
                tell(2, Mismatch(entry, std::string(sha256)) + " (set " + set.Title() + ")");
                continue;
            }
            if (model) {
                if (std::optional<std::string> wrong = CheckSetModel(set, *model)) {
                    tell(3, *wrong);
                    continue;
                }
            }
            why.clear();
            return &set;
        }
    }
    if (closeness == 0) {
        why = "no trusted set in " + sets.folder + " names " + std::string(fileName);
        if (!sets.refusals.empty()) {
            why += " (" + std::to_string(sets.refusals.size()) + " refused there)";
        }
    }
    return nullptr;
}

std::string Sha256Hex(std::string_view bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return Hex(digest, sizeof digest);
}

} // namespace fwtrust
