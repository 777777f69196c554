/*
 * Turns a manifest's bytes into a checked Manifest, and a Manifest back into JSON. ParseManifest
 * bounds the size, checks the UTF-8 and parses under a callback that stops on deep nesting or a
 * repeated key; ManifestFrom then reads the fields through Field and Text. The helpers throw
 * Refused at the first thing wrong, and ParseManifest catches it and hands its text out in `why`.
 */
#include "trust/manifest.h"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "transfer/update_kinds.h"

namespace fwtrust {
namespace {

using nlohmann::json;

// Where strict UTF-8 fails (overlong forms, surrogates and code points past U+10FFFF
// included); npos when it holds.
std::size_t InvalidUtf8At(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        std::uint32_t point = lead;
        if (lead >= 0x80) {
            // C0 and C1 could only begin overlong two-byte forms, so they are no valid lead; that
            // is why the overlong test below covers just lengths 3 and 4.
            if (lead >= 0xC2 && lead <= 0xDF) {
                length = 2;
                point = lead & 0x1F;
            } else if (lead >= 0xE0 && lead <= 0xEF) {
                length = 3;
                point = lead & 0x0F;
            } else if (lead >= 0xF0 && lead <= 0xF4) {
                length = 4;
                point = lead & 0x07;
            } else {
                return i;
            }
            // A sequence cut off by the end of the text must be caught before the loop reads past
            // it.
            if (i + length > text.size()) {
                return i;
            }
            for (std::size_t k = 1; k < length; ++k) {
                const auto next = static_cast<unsigned char>(text[i + k]);
                if ((next & 0xC0) != 0x80) {
                    return i;
                }
                // Each following byte adds six bits: E2 82 AC starts as 2, becomes 0x82, then
                // 0x20AC.
                point = point << 6 | (next & 0x3F);
            }
            // The bit patterns alone let some bad values through: E0 80 80 decodes to 0, which
            // needs one byte, and F4 90 80 80 to 0x110000, past the last code point.
            const bool overlong =
                (length == 3 && point < 0x800) || (length == 4 && point < 0x10000);
            if (overlong || (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF) {
                return i;
            }
        }
        i += length;
    }
    return std::string_view::npos;
}

// Thrown from the parser's callback to stop it at once.
struct Refused {
    // A finished message, which reaches ParseManifest's caller unchanged.
    std::string why;
};

// The cast matters where char is signed: bytes from 0x80 up would be negative, fall below 0x20 and
// get every non-ASCII text refused.
bool HoldsControl(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// Types must match exactly, except that a signed integer that isn't negative will do for an
// unsigned one. For "size", 4096 passes while -1 and 4096.0 are refused. The reference returned
// leads into `object`, which must outlive it.
const json& Field(const json& object, const char* name, json::value_t type, const char* typeName,
                  const std::string& of) {
    const auto found = object.find(name);
    const bool matches =
        found != object.end() &&
        (found->type() == type ||
         (type == json::value_t::number_unsigned &&
          found->type() == json::value_t::number_integer && found->get<std::int64_t>() >= 0));
    if (!matches) {
        throw Refused{of + " has no \"" + name + "\" " + typeName};
    }
    return *found;
}

// Refusing control characters, line feeds among them, keeps a text to one line, as the trusted
// comment needs for the name and version.
std::string Text(const json& object, const char* name, const std::string& of) {
    std::string text = Field(object, name, json::value_t::string, "text", of).get<std::string>();
    if (text.empty() || HoldsControl(text)) {
        throw Refused{of + "'s \"" + name + "\" is empty or holds a control character"};
    }
    return text;
}

// The kind is the position in UPDATE_KINDS whose option equals the word exactly, case included.
int KindNamed(const std::string& word) {
    for (int kind = 0; kind < KIND_COUNT; ++kind) {
        if (word == UPDATE_KINDS[kind].option) {
            return kind;
        }
    }
    throw Refused{"the manifest names an unknown kind \"" + word + "\""};
}

// Relative to the manifest's folder, and staying in it.
void CheckFileName(const std::string& name) {
    // A NUL would cut the path short once it is passed on as a C string.
    if (name.find('\0') != std::string::npos) {
        throw Refused{"the manifest names a file with a NUL character"};
    }
    // front() needs a name that isn't empty, which Text has already ensured.
    bool leaves = name.front() == '/';
    std::size_t start = 0;
    // Looks at each part between slashes. In "a/../b" the parts are "a", then "..", which refuses
    // the name even though the path would end up inside the folder; "a..b" is a single part and
    // passes.
    while (!leaves && start <= name.size()) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        leaves = name.compare(start, end - start, "..") == 0;
        start = end + 1;
    }
    if (leaves) {
        throw Refused{"the manifest names a file outside its folder: \"" + name + "\""};
    }
}

std::string Sha256Of(const json& file, const std::string& of) {
    std::string digest = Text(file, "sha256", of);
    // Folding to lower case gives each digest one spelling. Other characters are left alone for
    // the hex check to refuse.
    std::transform(digest.begin(), digest.end(), digest.begin(), [](char c) {
        return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    const bool hex = std::all_of(digest.begin(), digest.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
    if (digest.size() != 64 || !hex) {
        throw Refused{of + "'s \"sha256\" is not 64 hex digits"};
    }
    return digest;
}

Manifest ManifestFrom(const json& document) {
    if (!document.is_object()) {
        throw Refused{"the manifest is not a JSON object"};
    }
    Manifest manifest;
    manifest.name = Text(document, "name", "the manifest");
    manifest.version = Text(document, "version", "the manifest");
    // A name may hold spaces, so a version must not: "A B" with "1" and "A" with "B 1" would both
    // give the trusted comment "A B 1".
    if (manifest.version.find(' ') != std::string::npos) {
        throw Refused{"the manifest's \"version\" holds a space: it is the trusted comment's "
                      "last word"};
    }
    const json& models = Field(document, "models", json::value_t::array, "list", "the manifest");
    for (const json& model : models) {
        // The type is tested first because get<std::string>() throws on anything but a string.
        if (!model.is_string() || model.get<std::string>().empty() ||
            HoldsControl(model.get<std::string>())) {
            throw Refused{"the manifest's \"models\" holds something other than a model's name"};
        }
        manifest.models.push_back(model.get<std::string>());
    }
    if (manifest.models.empty()) {
        throw Refused{"the manifest names no model"};
    }
    const json& files = Field(document, "files", json::value_t::array, "list", "the manifest");
    std::set<int> kinds;
    for (const json& file : files) {
        if (!file.is_object()) {
            throw Refused{"the manifest's \"files\" holds something other than a file"};
        }
        ManifestFile entry;
        const std::string of = "a file of the manifest";
        entry.kind = KindNamed(Text(file, "kind", of));
        // The kind is read before the other fields so that their messages can name it, as in: the
        // manifest's firmware has no "size" of whole bytes.
        const std::string kindOf = std::string("the manifest's ") + UPDATE_KINDS[entry.kind].option;
        entry.name = Text(file, "file", kindOf);
        CheckFileName(entry.name);
        entry.size = Field(file, "size", json::value_t::number_unsigned, "of whole bytes", kindOf)
                         .get<std::uint64_t>();
        entry.sha256 = Sha256Of(file, kindOf);
        // insert reports false for a kind already seen. One file for each kind keeps FileOf's
        // answer unambiguous.
        if (!kinds.insert(entry.kind).second) {
            throw Refused{std::string("the manifest names ") + UPDATE_KINDS[entry.kind].option +
                          " twice"};
        }
        manifest.files.push_back(std::move(entry));
    }
    if (manifest.files.empty()) {
        throw Refused{"the manifest names no file"};
    }
    // Puts the files in sending order, whatever order the manifest lists them in. No two kinds are
    // equal here, so the result is fully determined.
    std::sort(manifest.files.begin(), manifest.files.end(),
              [](const ManifestFile& a, const ManifestFile& b) { return a.kind < b.kind; });
    return manifest;
}

} // namespace

const ManifestFile* Manifest::FileOf(int kind) const {
    const auto found = std::find_if(files.begin(), files.end(),
                                    [kind](const ManifestFile& file) { return file.kind == kind; });
    return found == files.end() ? nullptr : &*found;
}

// The comparison is exact, so a name with padding matches only if the manifest lists it with that
// padding.
bool Manifest::IsFor(std::string_view model) const {
    return std::find(models.begin(), models.end(), model) != models.end();
}

std::optional<Manifest> ParseManifest(std::string_view bytes, std::string& why) {
    // Comes first, so that the scan and the parser only ever work on a bounded input.
    if (bytes.size() > MANIFEST_MAX_BYTES) {
        why = "the manifest is larger than " + std::to_string(MANIFEST_MAX_BYTES) + " bytes";
        return std::nullopt;
    }
    if (const std::size_t at = InvalidUtf8At(bytes); at != std::string_view::npos) {
        // Counted from 1, as the JSON parser's own error positions are.
        why = "the manifest is not valid UTF-8 (at byte " + std::to_string(at + 1) + ")";
        return std::nullopt;
    }
    // Each object's keys once: a second "files" must not stand in for the first unseen.
    std::vector<std::set<std::string>> keysSeen;
    // keysSeen is a stack with one set for each open object or array. Arrays get a set too, though
    // they have no keys, so that each end event pops what its start pushed.
    const json::parser_callback_t bounded = [&keysSeen](int depth, json::parse_event_t event,
                                                        json& parsed) {
        switch (event) {
        case json::parse_event_t::object_start:
        case json::parse_event_t::array_start:
            // The outermost object starts at depth 0, so with a limit of 4, depths 0 to 3 pass and
            // a fifth level is refused.
            if (depth >= MANIFEST_MAX_DEPTH) {
                throw Refused{"the manifest nests deeper than " +
                              std::to_string(MANIFEST_MAX_DEPTH) + " levels"};
            }
            keysSeen.emplace_back();
            break;
        case json::parse_event_t::object_end:
        case json::parse_event_t::array_end:
            if (!keysSeen.empty()) {
                keysSeen.pop_back();
            }
            break;
        case json::parse_event_t::key:
            // The top set belongs to the object being read, so "kind" may occur in each file but
            // not twice in one.
            if (!keysSeen.empty() && !keysSeen.back().insert(parsed.get<std::string>()).second) {
                throw Refused{"the manifest names \"" + parsed.get<std::string>() + "\" twice"};
            }
            break;
        case json::parse_event_t::value:
            break;
        }
        // Returning false would silently drop the value from the parsed document.
        return true;
    };
    try {
        // Refused thrown in the callback or in ManifestFrom lands in the same handler. parse_error
        // derives from json::exception, so it has to be caught before it.
        return ManifestFrom(json::parse(bytes.begin(), bytes.end(), bounded));
    } catch (const Refused& refused) {
        why = refused.why;
    } catch (const json::parse_error& error) {
        why = "the manifest is not valid JSON (at byte " + std::to_string(error.byte) + ")";
    } catch (const json::exception& error) {
        why = std::string("the manifest is not valid JSON: ") + error.what();
    }
    return std::nullopt;
}

std::string WriteManifest(const Manifest& manifest) {
    // In the order a person reads it: the set, then its files.
    using ordered = nlohmann::ordered_json;
    // ordered_json keeps insertion order; plain json sorts its keys and would put "files" before
    // "name".
    ordered files = ordered::array();
    for (const ManifestFile& file : manifest.files) {
        // Each file's kind must be a valid index into UPDATE_KINDS.
        files.push_back({{"kind", UPDATE_KINDS[file.kind].option},
                         {"file", file.name},
                         {"size", file.size},
                         {"sha256", file.sha256}});
    }
    const ordered document = {{"name", manifest.name},
                              {"version", manifest.version},
                              {"models", manifest.models},
                              {"files", files}};
    return document.dump(2) + "\n";
}

std::string TrustedCommentOf(const Manifest& manifest) {
    return manifest.name + " " + manifest.version;
}

} // namespace fwtrust
