/*
 * Turns a list of update files into the text of a set manifest, or into a one-line error with an
 * exit status. A first pass settles each file's name and kind and refuses a second file of a kind;
 * after sorting by kind, a second pass loads each file, checks it and records its size and hash.
 * The text is then written and parsed back before it is returned. The first refusal ends the work,
 * so no partial manifest comes out.
 */
#include "set_manifest.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <string_view>

#include "image_info.h"
#include "transfer/update_file.h"
#include "transfer/update_file_reason.h"
#include "trust/manifest.h"
#include "trust/signed_set.h"

namespace fwimage {
namespace {

constexpr int EXIT_REFUSED = 1;
constexpr int EXIT_USAGE = 2;

SetOutcome Refusal(int status, std::string error) {
    return {status, {}, std::move(error)};
}

// A set's file names are relative to the manifest's folder and stay in it; a leading "./"
// says nothing and is dropped, so that the name is the one a bench looks the file up by.
std::optional<std::string> NameInTheSet(std::string_view path) {
    // Slashes after a dropped "./" go too, or ".//a.bin" would become "/a.bin" and be refused as
    // absolute; ".//./a.bin" ends as "a.bin".
    while (path.starts_with("./")) {
        path.remove_prefix(2);
        while (path.starts_with('/')) {
            path.remove_prefix(1);
        }
    }
    if (path.empty() || path.front() == '/') {
        return std::nullopt;
    }
    // Compares whole components, so "a/../b" is refused at its second one while "a..b" passes. For
    // the last component find gives npos, which min cuts to the path's size; start then passes the
    // size and the loop ends.
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (path.substr(start, end - start) == "..") {
            return std::nullopt;
        }
        start = end + 1;
    }
    return std::string(path);
}

// The extension's kind; without one, a firmware file tells itself by its header's type.
std::optional<int> KindOf(const std::string& path) {
    if (const std::optional<int> kind = KindFromExtension(path)) {
        return kind;
    }
    UpdateImage image;
    const UpdateFileVerdict verdict =
        LoadUpdateFile(KIND_FIRMWARE, CString::FromPathBytes(path), image);
    // A file with a short body still counts as headed, so its kind can be told here and the later
    // check refuses it with the proper reason.
    const bool headed =
        verdict != UpdateFileVerdict::CannotRead && verdict != UpdateFileVerdict::NotCorrect;
    if (headed && image.type == TYPE_FIRMWARE_IMAGE) {
        return KIND_FIRMWARE;
    }
    return std::nullopt;
}

std::string Extensions() {
    std::string names;
    for (int kind = 0; kind < KIND_COUNT; ++kind) {
        // No separator before the first, " or " before the last, a comma between the others: "a, b
        // or c" for three.
        names += kind == 0 ? "" : kind + 1 == KIND_COUNT ? " or " : ", ";
        names += AsciiText(UPDATE_KINDS[kind].wildcard + 1);
    }
    return names;
}

} // namespace

SetOutcome MakeSetManifest(const SetRequest& request) {
    fwtrust::Manifest manifest;
    manifest.name = request.name;
    manifest.version = request.version;
    manifest.models = request.models;
    // Indexed by kind, holding paths as given; an empty entry means the kind is still free, which
    // works because NameInTheSet has refused empty paths.
    std::vector<std::string> given(KIND_COUNT);
    for (const std::string& path : request.files) {
        const std::optional<std::string> name = NameInTheSet(path);
        if (!name) {
            return Refusal(EXIT_USAGE,
                           path + ": a set names its files relative to its manifest's folder, "
                                  "without \"..\"; run fwload-image set in the folder the "
                                  "manifest goes to");
        }
        const std::optional<int> kind = KindOf(path);
        if (!kind) {
            return Refusal(EXIT_USAGE, path +
                                           ": cannot tell its kind: name the file with its "
                                           "kind's extension (" +
                                           Extensions() + ")");
        }
        if (!given[*kind].empty()) {
            return Refusal(EXIT_USAGE, given[*kind] + " and " + path + " are both " +
                                           UPDATE_KINDS[*kind].option +
                                           " files; a set holds one file of each kind");
        }
        given[*kind] = path;
        // Size and hash stay blank until the file has passed its check below.
        manifest.files.push_back({*kind, *name, 0, {}});
    }
    // In the order a run sends them, as the manifest is read.
    std::sort(manifest.files.begin(), manifest.files.end(),
              [](const auto& a, const auto& b) { return a.kind < b.kind; });

    for (fwtrust::ManifestFile& file : manifest.files) {
        // Sorting broke the match with the request's order, so the path is found by kind.
        const std::string& path = given[file.kind];
        UpdateImage image;
        const UpdateFileVerdict verdict =
            LoadUpdateFile(file.kind, CString::FromPathBytes(path), image);
        if (const std::string reason = RefusalReason(file.kind, verdict, image); !reason.empty()) {
            return Refusal(EXIT_REFUSED, path + ": refused: " + reason);
        }
        // Only a view into the image's bytes, valid within this pass of the loop.
        const std::string_view bytes(reinterpret_cast<const char*>(image.bytes.data()),
                                     image.bytes.size());
        file.size = bytes.size();
        file.sha256 = fwtrust::Sha256Hex(bytes);
    }

    SetOutcome made;
    try {
        made.manifest = fwtrust::WriteManifest(manifest);
    } catch (const std::exception&) {
        return Refusal(EXIT_USAGE, "a name, model or file name is not UTF-8 text, which a "
                                   "manifest cannot hold");
    }
    // The bench reads it with these rules: a manifest it would refuse is not made.
    std::string why;
    if (!fwtrust::ParseManifest(made.manifest, why)) {
        return Refusal(EXIT_USAGE, why);
    }
    return made;
}

} // namespace fwimage
