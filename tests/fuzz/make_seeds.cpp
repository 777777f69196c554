// Writes the fuzz targets' seed corpus with our own file builder and the simulated
// device's banners: valid files of every kind and the refusal cases; real banners,
// near-banners and split geometry replies; a signed set's texts and near-sets.
// Usage: fwload-fuzz-seeds CORPUS_FOLDER   (writes CORPUS_FOLDER/<target>/seed-*)
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "banner.h"
#include "set_texts.h"
#include "update_file_builder.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Stays false once one write has failed; main turns it into the exit status after every group has
// been tried.
bool g_ok = true;

// The write is the left operand of &&, so it runs even when an earlier one failed. With the
// operands the other way round, the first failure would skip all later seeds.
void Write(const fs::path& folder, const std::string& name, const Bytes& bytes) {
    fs::create_directories(folder);
    g_ok = fwimage::WriteFileBytes((folder / ("seed-" + name)).string(), bytes) && g_ok;
}

// The header states length as given, whatever bodySize is, so the two can disagree on purpose. The
// type also goes to PatternBody as its second argument, so the body's pattern depends on the kind.
Bytes Headed(std::uint8_t type, std::uint32_t address, std::uint32_t length, std::size_t bodySize) {
    return fwimage::BuildUpdateFile({type, address, length}, fwimage::PatternBody(bodySize, type));
}

void UpdateFileSeeds(const fs::path& folder) {
    Write(folder, "firmware-whole-area", Headed(1, 0, 600, 600));
    Write(folder, "firmware-from-address", Headed(1, 0x10000, 300, 300));
    Write(folder, "data-image", Headed(2, 0x300000, 136, 136));
    // The header states 16 bytes and 64 follow, which leaves 48 that belong to no stated body.
    Write(folder, "data-image-trailing-bytes", Headed(2, 0x7FC000, 16, 64));
    Write(folder, "empty-body", Headed(2, 0, 0, 0));
    Write(folder, "body-too-short", Headed(1, 0, 4096, 100));
    // Address plus length does not fit 32 bits: the sum wraps to 0xFFFFFFFE, so a bounds check
    // that adds them in 32 bits is put to the test.
    Write(folder, "length-all-ones", Headed(2, 0xFFFFFFFF, 0xFFFFFFFF, 8));
    Write(folder, "type-zero", Headed(0, 0, 4, 4));
    Bytes magicDigit = Headed(1, 0, 4, 4);
    magicDigit[5] = '1';
    Write(folder, "magic-followed-by-digit", magicDigit);
    Bytes lowerCase = Headed(2, 0, 4, 4);
    for (int i = 0; i < 5; ++i) {
        // Setting bit 0x20 makes an ASCII capital small: 'D', 0x44, becomes 'd', 0x64.
        lowerCase[i] = static_cast<std::uint8_t>(lowerCase[i] | 0x20);
    }
    Write(folder, "magic-lower-case", lowerCase);
    Bytes headerOnly = Headed(2, 0, 0, 0);
    // With no body the last byte is the header's own, so this file ends one byte inside the
    // header.
    headerOnly.pop_back();
    Write(folder, "header-one-byte-short", headerOnly);
    Write(folder, "empty", {});
    const std::string wifi = "# WiFi settings\nssid=fwload\nchannel=6\ncountry=DE\n";
    Write(folder, "wifi-text", Bytes(wifi.begin(), wifi.end()));
    Write(folder, "magic-only", Bytes{'D', 'U', 'Z', 'E', 'D', 0});
}

// One delivery as the reply target reads it: its surroundings, its length, its bytes.
struct Delivery {
    std::uint8_t setting;
    std::string bytes;
    // Taken from bytes unless given, which works because bytes is declared before it. A seed gives
    // it to state a longer delivery than the bytes it holds, as with "x" and 25000.
    std::size_t length = bytes.size();
};

// Each setting is one bit of the delivery's first byte, so they combine with |. Being constexpr
// matters: the combination is an int, and only a constant that fits may go into the uint8_t member
// inside braces.
constexpr std::uint8_t REQUEST_OUTSTANDING = 1;
constexpr std::uint8_t IDENTIFIED = 2;
constexpr std::uint8_t DOWNLOADING = 4;
constexpr std::uint8_t MODEL_EMPTIED = 8;
constexpr std::uint8_t PURGED = 16;
constexpr std::uint8_t NO_PORT = 32;
constexpr std::uint8_t ROWS_TICKED = 64;

// Each delivery becomes its setting, its length in two bytes with the low one first, then one copy
// of its bytes, however large the length. {REQUEST_OUTSTANDING, "x", 25000} is written as 01 A8 61
// 78, since 25000 is 0x61A8.
Bytes Deliveries(const std::vector<Delivery>& deliveries) {
    Bytes out;
    for (const Delivery& d : deliveries) {
        out.push_back(d.setting);
        out.push_back(static_cast<std::uint8_t>(d.length & 0xFF));
        // Two bytes hold at most 65535, and a longer length would lose its upper bits here. The
        // longest used is 50000, 0xC350, written as 50 C3.
        out.push_back(static_cast<std::uint8_t>(d.length >> 8));
        out.insert(out.end(), d.bytes.begin(), d.bytes.end());
    }
    return out;
}

void ReplySeeds(const fs::path& folder) {
    using namespace std::string_literals;
    const std::string px41 = fwsim::bannerBlock("PX41DN", false);
    const std::string other = fwsim::bannerBlock("PX30", false);
    Write(folder, "banner-px41dn", Deliveries({{REQUEST_OUTSTANDING, px41}}));
    Write(folder, "banner-other-model", Deliveries({{REQUEST_OUTSTANDING, other}}));
    Write(folder, "banner-stray-b",
          Deliveries({{REQUEST_OUTSTANDING, fwsim::bannerBlock("PX41DN", true)}}));
    // Both halves are cut at the same offset, so together they give the whole block with nothing
    // lost or repeated.
    Write(folder, "banner-split",
          Deliveries({{REQUEST_OUTSTANDING, px41.substr(0, fwsim::kBannerCut)},
                      {REQUEST_OUTSTANDING, px41.substr(fwsim::kBannerCut)}}));
    Write(folder, "banner-short-block", Deliveries({{REQUEST_OUTSTANDING, "BOOTLOADER PX4"}}));
    // Cut before the model's place, then inside it: the rest tells the model.
    Write(folder, "banner-rest-tells-model",
          Deliveries({{REQUEST_OUTSTANDING | ROWS_TICKED, px41.substr(0, 12)},
                      {IDENTIFIED | ROWS_TICKED, px41.substr(12, 6)},
                      {IDENTIFIED | ROWS_TICKED, px41.substr(18)}}));
    Write(folder, "banner-rest-tells-other-model",
          Deliveries({{REQUEST_OUTSTANDING | ROWS_TICKED, other.substr(0, 16)},
                      {IDENTIFIED | ROWS_TICKED, other.substr(16)},
                      {IDENTIFIED | MODEL_EMPTIED | ROWS_TICKED, ""},
                      {IDENTIFIED | MODEL_EMPTIED | ROWS_TICKED, "Y"}}));
    Write(folder, "banner-after-text", Deliveries({{REQUEST_OUTSTANDING, "xxBxxBOOTLOADER"}}));
    Write(folder, "garbage", Deliveries({{REQUEST_OUTSTANDING, fwsim::garbageBlock()}}));
    Write(folder, "banner-keep-alive",
          Deliveries({{REQUEST_OUTSTANDING, px41},
                      {IDENTIFIED, px41},
                      {REQUEST_OUTSTANDING, other},
                      {REQUEST_OUTSTANDING | MODEL_EMPTIED, other}}));
    // Kinds ticked for a PX41DN, then another model after a teardown.
    Write(folder, "other-model-after-ticks",
          Deliveries({{REQUEST_OUTSTANDING | ROWS_TICKED, px41},
                      {REQUEST_OUTSTANDING | ROWS_TICKED, px41},
                      {REQUEST_OUTSTANDING | MODEL_EMPTIED | ROWS_TICKED, other}}));
    Write(folder, "banner-while-downloading",
          Deliveries({{REQUEST_OUTSTANDING | DOWNLOADING, px41}}));
    Write(folder, "banner-without-port", Deliveries({{REQUEST_OUTSTANDING | NO_PORT, px41}}));
    // The s suffix keeps the NUL bytes. As a plain literal "\x00\x10" would end at its first byte
    // and give an empty string.
    Write(folder, "geometry-split-16bit",
          Deliveries({{DOWNLOADING | PURGED, "Y"},
                      {DOWNLOADING | PURGED, "\x00\x10"s},
                      {DOWNLOADING, "\x00\x01"s}}));
    // Eight bytes cut as three and five, so the first 32-bit value is itself split: its fourth
    // byte arrives with the second delivery.
    Write(folder, "geometry-split-32bit",
          Deliveries({{DOWNLOADING | PURGED, "\x00\x10\x00"s},
                      {DOWNLOADING, "\x00\x00\x08\x00\x00"s},
                      {DOWNLOADING | PURGED, "P"},
                      {DOWNLOADING, "E"}}));
    Write(folder, "empty-notice", Deliveries({{REQUEST_OUTSTANDING, ""}, {0, "Y"}}));
    // Longer than one notice takes: the rest comes with the next notice.
    Write(folder, "long-then-banner",
          Deliveries({{REQUEST_OUTSTANDING, "x", 25000}, {REQUEST_OUTSTANDING, px41}}));
    // 2857 bytes repeated 7 times: the banner ends exactly where the notice's text does.
    const std::string tail = std::string(2847, '.') + "BOOTLOADER";
    // The tail is 2847 + 10 = 2857 bytes, so the length is 7 * 2857 = 19999.
    Write(folder, "banner-at-notice-limit",
          Deliveries({{REQUEST_OUTSTANDING, tail, 7 * tail.size()}}));
    // One more, 20000: the last byte is the dot that starts an eighth repetition, so the banner no
    // longer ends the text.
    Write(folder, "banner-past-notice-limit",
          Deliveries({{REQUEST_OUTSTANDING, tail, 7 * tail.size() + 1}}));
    // Two deliveries make up the 100000 bytes, because a single length field cannot state that
    // many.
    Write(folder, "full-port-buffer",
          Deliveries({{0, "ab", 50000}, {0, "cd", 50000}, {REQUEST_OUTSTANDING, px41}}));
}

// A world is drawn from its input's bytes, a few at a time: mixed bytes give every kind
// of world; all ones a calm device, all zeros one that misbehaves every way at once.
void WorkerSeeds(const fs::path& folder) {
    // A fixed start gives the same files on every run. It stands outside the loop, so each file
    // carries on the sequence and differs from the one before.
    std::uint64_t state = 0x5EEDull;
    for (int seed = 0; seed < 8; ++seed) {
        Bytes bytes(400);
        for (auto& byte : bytes) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            // The top byte is taken because the low bits of such a generator, modulo 2^64, repeat
            // after short cycles; the lowest merely alternates.
            byte = std::uint8_t(state >> 56);
        }
        Write(folder, "mixed-" + std::to_string(seed), bytes);
    }
    Write(folder, "calm", Bytes(400, 0xFF));
    Write(folder, "everything-at-once", Bytes(400, 0x00));
}

// MANIFEST NUL SIGNATURE NUL PUBLIC-KEY: the set as signed, then each part spoiled in a
// way a reader must refuse or a check must catch.
void SetReaderSeeds(const fs::path& folder) {
    using namespace fuzz_set_texts;
    // Both NULs are written even when a part is empty, so the parts keep their places: a key alone
    // is two NULs and then the key.
    auto set = [](const std::string& manifest, const std::string& signature,
                  const std::string& key) {
        const std::string input = manifest + '\0' + signature + '\0' + key;
        return Bytes(input.begin(), input.end());
    };
    const std::string manifest = MANIFEST;
    const std::string prehashed = SIGNATURE_PREHASHED;
    // Changes the first match only. The text must contain from: otherwise find returns npos and
    // replace throws std::out_of_range.
    auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        return text.replace(text.find(from), from.size(), to);
    };
    Write(folder, "signed-prehashed", set(manifest, prehashed, PUBLIC_KEY));
    Write(folder, "signed-legacy", set(manifest, SIGNATURE_LEGACY, PUBLIC_KEY));
    Write(folder, "signature-with-crlf",
          set(manifest, replaced(replaced(prehashed, "key\n", "key\r\n"), "2.4.1\n", "2.4.1\r\n"),
              PUBLIC_KEY));
    Write(folder, "comment-edited",
          set(manifest, replaced(prehashed, "2.4.1", "2.4.2"), PUBLIC_KEY));
    // The manifest still parses and keeps its length, but it is no longer the text that was
    // signed.
    Write(folder, "manifest-edited",
          set(replaced(manifest, "4096", "4097"), prehashed, PUBLIC_KEY));
    Write(folder, "signature-only", set("", prehashed, ""));
    const std::string sha = std::string(64, 'b');
    // The name goes in without escaping, so a backslash in it reaches the manifest as a JSON
    // escape.
    auto file = [&sha](const std::string& kind, const std::string& name) {
        return "{\"kind\": \"" + kind + "\", \"file\": \"" + name +
               "\", \"size\": 10, \"sha256\": \"" + sha + "\"}";
    };
    // The text is put between the brackets as it is, so a caller may pass something other than
    // file objects.
    auto manifestOf = [](const std::string& files) {
        return "{\"name\": \"n\", \"version\": \"1\", \"models\": [\"PX41DN\", \"PX42\"], "
               "\"files\": [" +
               files + "]}";
    };
    Write(folder, "manifest-every-kind",
          set(manifestOf(file("wifi", "w.txt") + ", " + file("radar", "sub/r.rd") + ", " +
                         file("database", "d.db") + ", " + file("voice", "v.voi") + ", " +
                         file("firmware", "f.efm")),
              "", ""));
    Write(folder, "manifest-kind-twice",
          set(manifestOf(file("voice", "a.voi") + ", " + file("voice", "b.voi")), "", ""));
    // The name goes into a, back out, and then above the folder, so looking only for a leading
    // ".." would miss it.
    Write(folder, "manifest-leaves-folder", set(manifestOf(file("radar", "a/../../r.rd")), "", ""));
    Write(folder, "manifest-absolute-name", set(manifestOf(file("radar", "/r.rd")), "", ""));
    Write(folder, "manifest-escaped-name",
          set(manifestOf(file("radar", "\\u002e\\u002e/r.rd")), "", ""));
    Write(folder, "manifest-key-twice",
          set(replaced(manifest, "\"models\"", "\"name\": \"x\", \"models\""), "", ""));
    // Six nested arrays inside the files array and the outer object make eight levels.
    Write(folder, "manifest-too-deep", set(manifestOf("[[[[[[]]]]]]"), "", ""));
    // C0 AF is an overlong form of '/', which UTF-8 forbids.
    Write(folder, "manifest-not-utf8",
          set(replaced(manifest, "PX41DN-update", "PX41DN\xC0\xAF"), "", ""));
    Write(folder, "manifest-size-negative", set(replaced(manifest, "4096", "-1"), "", ""));
    // This is 2^64, one more than an unsigned 64-bit integer can hold.
    Write(folder, "manifest-size-huge",
          set(replaced(manifest, "4096", "18446744073709551616"), "", ""));
    Write(folder, "key-only", set("", "", PUBLIC_KEY));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: fwload-fuzz-seeds CORPUS_FOLDER\n", stderr);
        return 2;
    }
    const fs::path corpus = argv[1];
    UpdateFileSeeds(corpus / "update_file");
    ReplySeeds(corpus / "reply");
    WorkerSeeds(corpus / "worker");
    SetReaderSeeds(corpus / "set_readers");
    // Checked after all four groups, so one failed write does not keep the other seeds from being
    // written.
    if (!g_ok) {
        std::fprintf(stderr, "fwload-fuzz-seeds: cannot write into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
