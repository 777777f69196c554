/*
 * Reads minisign public keys and signatures from text and checks messages against them with
 * libsodium. Both parsers split the text with LinesOf, decode a base64 line into a fixed buffer
 * and cut it up by position; on failure they set `why` and return nullopt. Verify takes the parsed
 * results and checks the message's signature first, then the trusted comment's, so the comment
 * counts as signed only on Verdict::Valid.
 */
#include "trust/minisign.h"

#include <cstdio>
#include <vector>

#include <sodium.h>

namespace fwtrust {
namespace {

constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment: ";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";
// Two bytes of algorithm, eight of key id, then the 32-byte key or, below, the 64-byte signature:
// 42 and 74 bytes once decoded.
constexpr std::size_t KEY_BYTES = 2 + 8 + 32;
constexpr std::size_t SIGNATURE_BYTES = 2 + 8 + 64;

// The lines of a small file, each without its LF or CRLF.
std::vector<std::string_view> LinesOf(std::string_view text) {
    // The views point into `text`, so its buffer must outlive them. A final line feed adds no
    // empty line: "a\n" gives one line, "a\n\n" two.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Exactly `size` bytes of base64, the whole line; false when it is anything else.
bool DecodeExactly(std::string_view line, std::uint8_t* out, std::size_t size) {
    std::size_t decoded = 0;
    const char* end = nullptr;
    // Given an end pointer, the decoder may stop at a foreign character and still report success.
    // Hence the return below compares both the byte count and the place where decoding stopped.
    if (sodium_base642bin(out, size, line.data(), line.size(), nullptr, &decoded, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
        return false;
    }
    return decoded == size && end == line.data() + line.size();
}

bool Prepared() {
    // sodium_init returns 1 when it has already run, so calling this before each check is fine.
    return sodium_init() >= 0;
}

} // namespace

std::string KeyIdText(const KeyId& id) {
    std::uint64_t number = 0;
    // The id is stored lowest byte first, so it is read from the back: bytes 01 02 followed by six
    // zeros give "201", without leading zeros.
    for (auto byte = id.rbegin(); byte != id.rend(); ++byte) {
        number = number << 8 | *byte;
    }
    // Room for the 16 hex digits of 64 bits and the terminating NUL.
    char digits[17];
    std::snprintf(digits, sizeof digits, "%llX", static_cast<unsigned long long>(number));
    return digits;
}

std::optional<PublicKey> ParsePublicKey(std::string_view text, std::string& why) {
    const std::vector<std::string_view> lines = LinesOf(text);
    if (lines.size() < 2 || !lines[0].starts_with(UNTRUSTED_PREFIX)) {
        why = "it does not start with an \"untrusted comment:\" line and a key";
        return std::nullopt;
    }
    // Empty lines at the end are tolerated; anything else after the key is refused.
    for (std::size_t i = 2; i < lines.size(); ++i) {
        if (!lines[i].empty()) {
            why = "it holds more than a comment and a key";
            return std::nullopt;
        }
    }
    std::uint8_t raw[KEY_BYTES];
    if (!DecodeExactly(lines[1], raw, KEY_BYTES)) {
        why = "its key is not the base64 of a minisign public key";
        return std::nullopt;
    }
    if (raw[0] != 'E' || raw[1] != 'd') {
        why = "its key is not an Ed25519 key";
        return std::nullopt;
    }
    PublicKey key;
    std::copy(raw + 2, raw + 10, key.id.begin());
    std::copy(raw + 10, raw + KEY_BYTES, key.key.begin());
    return key;
}

std::optional<Signature> ParseSignature(std::string_view text, std::string& why) {
    const std::vector<std::string_view> lines = LinesOf(text);
    // The line count is tested first, since the lines are then read by index.
    if (lines.size() < 4 || !lines[0].starts_with(UNTRUSTED_PREFIX) ||
        !lines[2].starts_with(TRUSTED_PREFIX)) {
        why = "it is not a minisign signature (an untrusted comment, the signature, a "
              "trusted comment and its signature)";
        return std::nullopt;
    }
    for (std::size_t i = 4; i < lines.size(); ++i) {
        if (!lines[i].empty()) {
            why = "it holds more than one signature";
            return std::nullopt;
        }
    }
    std::uint8_t raw[SIGNATURE_BYTES];
    if (!DecodeExactly(lines[1], raw, SIGNATURE_BYTES)) {
        why = "its signature is not the base64 of a minisign signature";
        return std::nullopt;
    }
    Signature signature;
    // The case of the second letter decides what was signed: with "ED" the message's BLAKE2b hash,
    // with "Ed" the message itself. Verify chooses its input by this flag.
    if (raw[0] == 'E' && raw[1] == 'D') {
        signature.prehashed = true;
    } else if (raw[0] == 'E' && raw[1] == 'd') {
        signature.prehashed = false;
    } else {
        why = "its signature is of an unknown algorithm";
        return std::nullopt;
    }
    std::copy(raw + 2, raw + 10, signature.keyId.begin());
    std::copy(raw + 10, raw + SIGNATURE_BYTES, signature.signature.begin());
    // Copied, because the line is only a view into `text`. The prefix is cut off since it isn't
    // part of what the global signature covers.
    signature.trustedComment = std::string(lines[2].substr(TRUSTED_PREFIX.size()));
    if (!DecodeExactly(lines[3], signature.globalSignature.data(),
                       signature.globalSignature.size())) {
        why = "its trusted comment's signature is not base64 of a signature";
        return std::nullopt;
    }
    return signature;
}

Verdict Verify(const Signature& signature, const PublicKey& key,
               std::span<const std::uint8_t> message) {
    // A different key id ends the check early, with the same verdict as a bad signature. A
    // matching id proves nothing by itself.
    if (!Prepared() || signature.keyId != key.id) {
        return Verdict::MessageNotSigned;
    }
    // Declared outside the branch because signed_bytes may point to it until the signature is
    // checked.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    const std::uint8_t* signed_bytes = message.data();
    std::size_t signed_size = message.size();
    if (signature.prehashed) {
        if (crypto_generichash(digest.data(), digest.size(), message.data(), message.size(),
                               nullptr, 0) != 0) {
            return Verdict::MessageNotSigned;
        }
        signed_bytes = digest.data();
        signed_size = digest.size();
    }
    if (crypto_sign_verify_detached(signature.signature.data(), signed_bytes, signed_size,
                                    key.key.data()) != 0) {
        return Verdict::MessageNotSigned;
    }
    // The trusted comment is signed together with the signature, so that neither can be
    // taken from another signature.
    std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
    // The comment follows the 64 signature bytes with no separator: "set 2.4.1" makes 73 bytes.
    global.insert(global.end(), signature.trustedComment.begin(), signature.trustedComment.end());
    // The message's own signature has already held here, so a failure concerns the comment alone.
    return crypto_sign_verify_detached(signature.globalSignature.data(), global.data(),
                                       global.size(), key.key.data()) == 0
               ? Verdict::Valid
               : Verdict::CommentNotSigned;
}

} // namespace fwtrust
