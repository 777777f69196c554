#include "cli/sets/folder_approval.h"

#include <algorithm>

namespace fwcli {
namespace {

// As the trust library names a file's folder: what is before its last '/'.
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

FolderApproval::FolderApproval(const std::vector<CheckedFile>& checked,
                               const fwtrust::KeyRing& ring) {
    for (const CheckedFile& file : checked) {
        const std::string folder = FolderOf(file.check.path);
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
        const auto folder = folders_.find(FolderOf(path));
        std::string why = "it was not checked";
        const fwtrust::SignedSet* set =
            folder == folders_.end() || !file.sha256
                ? nullptr
                : fwtrust::SetApproving(folder->second, file.check.kind, NameOf(path), *file.sha256,
                                        model, why);
        if (set == nullptr) {
            return "signed sets are required, and " + path + " is not approved: " + why;
        }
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
