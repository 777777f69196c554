/*
 * Approves files through the signed sets in their own folders. The constructor loads each distinct
 * folder's sets into a map; Approve only looks them up there, so it can run again once the model
 * is known without loading anything anew. Refusals gathers what the loading turned down.
 */
#include "cli/sets/folder_approval.h"

#include <algorithm>

#include "trust/path_parts.h"

namespace fwcli {

FolderApproval::FolderApproval(const std::vector<CheckedFile>& checked,
                               const fwtrust::KeyRing& ring) {
    for (const CheckedFile& file : checked) {
        const std::string folder = fwtrust::FolderOf(file.check.path);
        if (!folders_.contains(folder)) {
            folders_.emplace(folder, fwtrust::LoadFolderSets(folder, ring));
        }
    }
}

std::optional<std::string> FolderApproval::Approve(const std::vector<CheckedFile>& checked,
                                                   std::optional<std::string_view> model,
                                                   std::vector<SetApproval>& approvals) const {
    approvals.clear();
    for (const CheckedFile& file : checked) {
        const std::string& path = file.check.path;
        const auto folder = folders_.find(fwtrust::FolderOf(path));
        // Stands as the reason when the folder was not loaded or the file has no digest, since
        // SetApproving is not called then.
        std::string why = "it was not checked";
        const fwtrust::SignedSet* set =
            folder == folders_.end() || !file.sha256
                ? nullptr
                : fwtrust::SetApproving(folder->second, file.check.kind, fwtrust::FileNameOf(path),
                                        *file.sha256, model, why);
        // Approvals of earlier files stay in the list on this return, so it is complete only when
        // nothing is refused.
        if (set == nullptr) {
            return "signed sets are required, and " + path + " is not approved: " + why;
        }
        // One entry per manifest: if a set approves two files, the second adds its kind to the
        // entry the first made.
        const auto told = std::ranges::find(approvals, set->manifestPath, &SetApproval::manifest);
        if (told != approvals.end()) {
            told->kinds.push_back(file.check.kind);
        } else {
            approvals.push_back({set->manifest.name,
                                 set->manifest.version,
                                 set->keyId,
                                 set->manifestPath,
                                 {file.check.kind}});
        }
    }
    return std::nullopt;
}

std::vector<std::string> FolderApproval::Refusals() const {
    std::vector<std::string> refusals;
    for (const auto& [folder, sets] : folders_) {
        refusals.insert(refusals.end(), sets.refusals.begin(), sets.refusals.end());
    }
    return refusals;
}

} // namespace fwcli
