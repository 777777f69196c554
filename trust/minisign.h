// minisign's public key and signature files, and their verification with libsodium
// (Ed25519). Makers and service centres sign with the stock minisign tool; the bench only
// verifies, and never runs that tool.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace fwtrust {

using KeyId = std::array<std::uint8_t, 8>;

// The key id as minisign prints it: the little-endian number in upper-case hex, without
// leading zeros.
std::string KeyIdText(const KeyId& id);

struct PublicKey {
    KeyId id{};
    std::array<std::uint8_t, 32> key{};
    // The file it was read from, as given; empty when parsed from text.
    std::string file;
};

struct Signature {
    // "ED": the signature is over the BLAKE2b-512 of the message (minisign's default since
    // 0.8); "Ed": over the message itself (the legacy form, minisign -l).
    bool prehashed = true;
    KeyId keyId{};
    std::array<std::uint8_t, 64> signature{};
    // The text after "trusted comment: ", without its line end; signed together with the
    // signature by the global signature.
    std::string trustedComment;
    std::array<std::uint8_t, 64> globalSignature{};
};

// A public key file's text: an "untrusted comment:" line, then the key's base64 line. `why`
// says what is wrong when nullopt.
std::optional<PublicKey> ParsePublicKey(std::string_view text, std::string& why);

// A .minisig file's text: an untrusted comment, the signature's base64, "trusted comment:
// ..." and the global signature's base64, one line each (CRLF taken as LF).
std::optional<Signature> ParseSignature(std::string_view text, std::string& why);

enum class Verdict {
    Valid,
    MessageNotSigned, // not this key's signature of this message (or another key's id)
    CommentNotSigned, // the message's signature holds, but its trusted comment was changed
};

// Whether `signature` is `key`'s signature of `message` and of its trusted comment. The
// caller first matches the key ids; a key of another id never verifies.
Verdict Verify(const Signature& signature, const PublicKey& key,
               std::span<const std::uint8_t> message);

} // namespace fwtrust
