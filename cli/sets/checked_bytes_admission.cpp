/*
 * Holds each checked kind's digest and path from construction on, and at every load hashes the
 * bytes afresh to compare them. A match returns no refusal; anything else returns a reason and
 * leaves a record that Refused() reads.
 */
#include "cli/sets/checked_bytes_admission.h"

#include <string_view>

#include "trust/signed_set.h"

namespace fwcli {

CheckedBytesAdmission::CheckedBytesAdmission(const std::vector<CheckedFile>& checked) {
    for (const CheckedFile& file : checked) {
        sha256_[file.check.kind] = file.sha256;
        paths_[file.check.kind] = file.check.path;
    }
}

std::optional<CString> CheckedBytesAdmission::Refusal(int kind, const CString& /*path*/,
                                                      std::span<const BYTE> bytes,
                                                      const CString& /*model*/) const {
    const std::string_view loaded(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // A kind the run checked no digest of was never vouched for.
    if (kind >= 0 && kind < KIND_COUNT && sha256_[kind] &&
        fwtrust::Sha256Hex(loaded) == *sha256_[kind]) {
        return std::nullopt;
    }
    // Only the record of the refusal needs the lock: the digests and paths are not written after
    // construction. The first refusal stays; later ones leave it as it is.
    std::lock_guard<std::mutex> hold(lock_);
    if (!refused_) {
        refused_ = kind >= 0 && kind < KIND_COUNT ? paths_[kind] : std::string();
    }
    return CString(_T("It is not the file its set names."));
}

std::optional<std::string> CheckedBytesAdmission::Refused() const {
    std::lock_guard<std::mutex> hold(lock_);
    return refused_;
}

} // namespace fwcli
