// With signed sets required and no --set: each file given by name must be approved by a
// trusted set in its own folder, which names it for its kind with the SHA-256 its check
// found and, once the device has told it, the device's model.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/events/run_listener.h"
#include "cli/files/file_check.h"
#include "trust/signed_set.h"

namespace fwcli {

class FolderApproval {
public:
    // Reads the trusted sets of each file's folder, once for this check of the files.
    FolderApproval(const std::vector<CheckedFile>& checked, const fwtrust::KeyRing& ring);

    // The refusal of the first file that no set approves; none when every file is
    // approved, and then `approvals` holds each set that approves some, with their kinds.
    // `model`: as the device's banner names it (empty: never told); nullopt before a device
    // has answered.
    std::optional<std::string> Approve(const std::vector<CheckedFile>& checked,
                                       std::optional<std::string_view> model,
                                       std::vector<SetApproval>& approvals) const;

    // The sets found beside the files but refused, one line each (their path and why).
    std::vector<std::string> Refusals() const;

private:
    std::map<std::string, fwtrust::FolderSets> folders_;
};

} // namespace fwcli
