#include "cli/sets/set_files.h"

#include <algorithm>

namespace fwcli {

std::string SetRefused(const std::string& manifestPath, const std::string& why) {
    return "the set " + manifestPath + " was refused: " + why;
}

Command WithFilesOfSet(const Command& command, const fwtrust::SignedSet& set) {
    Command withFiles = command;
    withFiles.files = {};
    for (const fwtrust::ManifestFile& entry : set.manifest.files) {
        withFiles.files[entry.kind] = set.PathOf(entry);
    }
    return withFiles;
}

std::optional<std::string> CheckFilesOfSet(const fwtrust::SignedSet& set,
                                           const std::vector<CheckedFile>& checked) {
    for (const fwtrust::ManifestFile& entry : set.manifest.files) {
        const auto file = std::ranges::find_if(
            checked, [&entry](const CheckedFile& one) { return one.check.kind == entry.kind; });
        if (file == checked.end()) {
            continue; // never: each of the set's kinds was checked
        }
        if (file->file == nullptr) {
            return SetRefused(set.manifestPath, file->check.reason);
        }
        // The digest the check took of the bytes the updater's loader saw settles it; the
        // set's own check of the open file tells why it does not match.
        const bool same =
            file->identity && file->identity->size == entry.size && file->sha256 == entry.sha256;
        if (same) {
            continue;
        }
        if (auto why = fwtrust::CheckSetFile(entry, file->file->descriptor())) {
            return SetRefused(set.manifestPath, *why);
        }
        if (file->sha256) {
            // The set's bytes now, not those the check saw.
            return SetRefused(set.manifestPath,
                              file->check.path + ": the file changed while it was checked");
        }
    }
    return std::nullopt;
}

SetApproval ApprovalOf(const fwtrust::SignedSet& set) {
    SetApproval approval{set.manifest.name, set.manifest.version, set.keyId, set.manifestPath, {}};
    for (int kind = 0; kind < KIND_COUNT; ++kind) {
        if (set.manifest.FileOf(kind) != nullptr) {
            approval.kinds.push_back(static_cast<Kind>(kind));
        }
    }
    return approval;
}

} // namespace fwcli
