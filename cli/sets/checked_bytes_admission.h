// The updater loads a kind's file only when its turn comes, which may be minutes after the
// files were checked against their set. Installed for a run whose files a set vouches for,
// this admits at each load only the very bytes that were checked: a file written to in
// place meanwhile is refused as it is loaded, and nothing of it is sent.
#pragma once

#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/args/command_line.h"
#include "cli/files/file_check.h"
#include "transfer/file_admission.h"

namespace fwcli {

class CheckedBytesAdmission final : public FileAdmission {
public:
    // Each file as its check found it, with the SHA-256 of the bytes checked.
    explicit CheckedBytesAdmission(const std::vector<CheckedFile>& checked);

    std::optional<CString> Refusal(int kind, const CString& path, std::span<const BYTE> bytes,
                                   const CString& model) const override;

    // The path of the first file refused, once one was.
    std::optional<std::string> Refused() const;

private:
    std::array<std::optional<std::string>, KIND_COUNT> sha256_;
    std::array<std::string, KIND_COUNT> paths_;
    mutable std::mutex lock_;
    mutable std::optional<std::string> refused_;
};

} // namespace fwcli
