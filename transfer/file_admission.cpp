#include "transfer/file_admission.h"

#include <atomic>

namespace {

std::atomic<const FileAdmission*> g_fileAdmission{nullptr};

} // namespace

void SetFileAdmission(const FileAdmission* admission) {
    g_fileAdmission = admission;
}

const FileAdmission* InstalledFileAdmission() {
    return g_fileAdmission.load();
}
