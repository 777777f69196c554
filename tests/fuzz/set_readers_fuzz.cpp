// Fuzz target: the texts a signed set brings from outside, through the readers that take
// them: its manifest, its .minisig signature and a public key file; and a signature that
// reads through libsodium's check against a fixed key (set_texts.h) and the input's own.
//
// An input is MANIFEST NUL SIGNATURE NUL PUBLIC-KEY; a part that is not there is empty.
//
// Checks: a manifest read holds what the core promises (a name, a version without a space,
// models, files in sending order with each kind once, names inside the manifest's folder,
// 64 lower-case hex digits), and written again it reads back the same; a key's id is 16
// hex digits; a signature by another key's id never verifies, and one that verifies the
// manifest no longer does once a byte of the manifest changes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "set_texts.h"
#include "transfer/update_kinds.h"
#include "trust/manifest.h"
#include "trust/minisign.h"

namespace {

using namespace fwtrust;

bool LowerHex(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool LeavesTheFolder(std::string_view name) {
    if (name.empty() || name.front() == '/') {
        return true;
    }
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        if (name.substr(start, end - start) == "..") {
            return true;
        }
        start = end + 1;
    }
    return false;
}

void CheckManifest(std::string_view bytes) {
    std::string why;
    const std::optional<Manifest> manifest = ParseManifest(bytes, why);
    if (!manifest) {
        FUZZ_CHECK(!why.empty(), "a manifest refused without a reason");
        return;
    }
    FUZZ_CHECK(bytes.size() <= MANIFEST_MAX_BYTES, "a manifest of %zu bytes read", bytes.size());
    FUZZ_CHECK(!manifest->name.empty() && !manifest->version.empty() &&
                   manifest->version.find(' ') == std::string::npos,
               "name \"%s\", version \"%s\"", manifest->name.c_str(), manifest->version.c_str());
    FUZZ_CHECK(!manifest->models.empty() && !manifest->files.empty(), "%zu models, %zu files",
               manifest->models.size(), manifest->files.size());
    int lastKind = -1;
    for (const ManifestFile& file : manifest->files) {
        FUZZ_CHECK(file.kind > lastKind && file.kind < KIND_COUNT,
                   "kind %d after %d: not in sending order, or twice", file.kind, lastKind);
        lastKind = file.kind;
        FUZZ_CHECK(!LeavesTheFolder(file.name), "the file name \"%s\" leaves the folder",
                   file.name.c_str());
        FUZZ_CHECK(file.sha256.size() == 64 && LowerHex(file.sha256), "sha256 \"%s\"",
                   file.sha256.c_str());
    }

    // What fwload-image set writes of it reads back as the same manifest.
    const std::string written = WriteManifest(*manifest);
    if (written.size() > MANIFEST_MAX_BYTES) {
        return;
    }
    const std::optional<Manifest> again = ParseManifest(written, why);
    FUZZ_CHECK(again, "the manifest written again is refused: %s\n%s", why.c_str(),
               written.c_str());
    bool same = again->name == manifest->name && again->version == manifest->version &&
                again->models == manifest->models && again->files.size() == manifest->files.size();
    for (std::size_t i = 0; same && i < again->files.size(); ++i) {
        const ManifestFile& a = again->files[i];
        const ManifestFile& b = manifest->files[i];
        same = a.kind == b.kind && a.name == b.name && a.size == b.size && a.sha256 == b.sha256;
    }
    FUZZ_CHECK(same, "the manifest written again reads back otherwise:\n%s", written.c_str());
}

const PublicKey& FixedKey() {
    static const PublicKey key = [] {
        std::string why;
        const std::optional<PublicKey> parsed = ParsePublicKey(fuzz_set_texts::PUBLIC_KEY, why);
        FUZZ_CHECK(parsed, "the fixed key does not read: %s", why.c_str());
        return *parsed;
    }();
    return key;
}

void CheckVerify(const Signature& signature, const PublicKey& key, std::string_view message) {
    std::vector<std::uint8_t> bytes(message.begin(), message.end());
    const Verdict verdict = Verify(signature, key, bytes);
    FUZZ_CHECK(signature.keyId == key.id || verdict == Verdict::MessageNotSigned,
               "a signature by key %s verified with key %s", KeyIdText(signature.keyId).c_str(),
               KeyIdText(key.id).c_str());
    if (verdict == Verdict::MessageNotSigned) {
        return;
    }
    if (bytes.empty()) {
        bytes.push_back(0);
    } else {
        bytes.back() ^= 1;
    }
    FUZZ_CHECK(Verify(signature, key, bytes) == Verdict::MessageNotSigned,
               "a signature still verifies a changed manifest");
}

// The input's parts: up to the first NUL, up to the second, the rest.
std::vector<std::string_view> PartsOf(std::string_view input) {
    std::vector<std::string_view> parts;
    for (int i = 0; i < 2; ++i) {
        const std::size_t end = input.find('\0');
        parts.push_back(input.substr(0, end));
        input = end == std::string_view::npos ? std::string_view{} : input.substr(end + 1);
    }
    parts.push_back(input);
    return parts;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string_view> parts =
        PartsOf({reinterpret_cast<const char*>(data), size});
    const std::string_view manifest = parts[0];
    CheckManifest(manifest);

    std::string why;
    const std::optional<PublicKey> key = ParsePublicKey(parts[2], why);
    if (key) {
        const std::string id = KeyIdText(key->id);
        // As minisign prints it: the number in upper-case hex, without leading zeros.
        FUZZ_CHECK(!id.empty() && id.size() <= 16 &&
                       id.find_first_not_of("0123456789ABCDEF") == std::string::npos &&
                       (id == "0" || id[0] != '0'),
                   "key id \"%s\"", id.c_str());
    }
    const std::optional<Signature> signature = ParseSignature(parts[1], why);
    if (!signature) {
        return 0;
    }
    FUZZ_CHECK(signature->trustedComment.find('\n') == std::string::npos,
               "a trusted comment with a line feed");
    CheckVerify(*signature, FixedKey(), manifest);
    if (key) {
        CheckVerify(*signature, *key, manifest);
    }
    return 0;
}
