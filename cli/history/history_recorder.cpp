#include "cli/history/history_recorder.h"

#include <algorithm>
#include <filesystem>

#include "cli/events/device_model.h"
#include "cli/files/file_digest.h"
#include "cli/history/run_identity.h"
#include "platform/linux/usb_identity.h"
#include "site/site_config.h"

namespace fwcli {
namespace {

// The open file still holds the bytes described: the same size and time of modification,
// and either no change at all or, after a change of another kind (its name replaced or
// removed changes its time of change too, and so does a write whose time of modification
// was set back), still the bytes digested.
bool StillAsDescribed(const DescribedFile& described) {
    if (!described.identity) {
        return true;
    }
    const std::optional<FileIdentity> now =
        described.open != nullptr ? described.open->Identity() : std::nullopt;
    if (!now || now->device != described.identity->device ||
        now->inode != described.identity->inode || now->size != described.identity->size ||
        now->modified.tv_sec != described.identity->modified.tv_sec ||
        now->modified.tv_nsec != described.identity->modified.tv_nsec) {
        return false;
    }
    if (*now == *described.identity) {
        return true;
    }
    return described.file.sha256 &&
           FileSha256(described.open->descriptor(), now->size) == described.file.sha256;
}

} // namespace

std::vector<DescribedFile> DescribeFiles(const std::vector<CheckedFile>& checked) {
    std::vector<DescribedFile> files;
    for (const CheckedFile& one : checked) {
        DescribedFile described{{}, one.file, one.identity};
        HistoryFile& file = described.file;
        file.kind = one.check.kind;
        const std::string& path = one.check.path;
        // Made absolute, not folded: "a/../b" through a symbolic link names another file.
        std::error_code error;
        const std::filesystem::path absolute = std::filesystem::absolute(path, error);
        file.path = error ? path : absolute.string();
        if (one.identity) {
            file.size = one.identity->size;
        }
        file.sha256 = one.sha256;
        files.push_back(std::move(described));
    }
    return files;
}

HistoryRecorder::HistoryRecorder(HistoryStore& store, std::string port, std::string bench)
    : store_(store), askedPort_(std::move(port)),
      bench_(bench.empty() ? fwsite::DefaultBenchName() : std::move(bench)),
      operatorName_(LoginName()) {
    Begin();
}

void HistoryRecorder::Begin() {
    record_ = HistoryRecord{};
    record_.started = UtcNow();
    record_.port = askedPort_;
    record_.uuid = NewRunUuid();
    record_.bench = bench_;
    record_.operatorName = operatorName_;
    Describe(std::move(files_));
    contentBytes_ = {};
    sets_ = {};
    lastProblem_.clear();
}

void HistoryRecorder::Describe(std::vector<DescribedFile> files) {
    files_ = std::move(files);
    record_.files.clear();
    for (const DescribedFile& described : files_) {
        record_.files.push_back(described.file);
    }
}

void HistoryRecorder::OnConnected(const ConnectedDevice& device) {
    record_.port = device.port;
    record_.model = ModelShown(device);
    if (const auto usb = fwlinux::UsbIdentityOf(device.port)) {
        record_.usbVendor = usb->vendor;
        record_.usbProduct = usb->product;
        record_.usbSerial = usb->serial;
    }
}

void HistoryRecorder::OnSetApproval(const SetApproval& set) {
    for (const Kind kind : set.kinds) {
        sets_[kind] = HistorySet{set.name, set.version, set.keyId};
    }
}

void HistoryRecorder::OnFileStart(Kind kind, std::uint64_t bytes) {
    contentBytes_[kind] = bytes;
}

void HistoryRecorder::NoteAccepted(Kind kind, std::uint64_t bytes) {
    for (HistoryFile& file : record_.files) {
        if (file.kind == kind) {
            // Of the file's own bytes: the padding after them is not the file's.
            file.bytesSent = std::max(file.bytesSent, std::min(bytes, contentBytes_[kind]));
        }
    }
}

void HistoryRecorder::OnProgress(const ProgressReport& progress) {
    NoteAccepted(progress.kind, progress.bytesDone);
}

// The progress told stops at the last whole percent: a file that fails may have had up to
// a percent more accepted since.
void HistoryRecorder::OnFileEnd(Kind kind, std::uint64_t bytesAccepted) {
    NoteAccepted(kind, bytesAccepted);
}

void HistoryRecorder::OnMessage(const std::string& text) {
    lastProblem_ = text;
}

void HistoryRecorder::OnError(const std::string& text) {
    lastProblem_ = text;
}

void HistoryRecorder::OnResult(const RunResult& result) {
    record_.ended = UtcNow();
    // The updater read each file through the open file the check described, whatever its
    // name names now; but one written to meanwhile may have sent other bytes than those
    // digested. Better no size and digest than wrong ones.
    for (std::size_t i = 0; i < files_.size(); ++i) {
        if (!StillAsDescribed(files_[i])) {
            record_.files[i].size.reset();
            record_.files[i].sha256.reset();
        }
        record_.files[i].set = sets_[record_.files[i].kind];
    }
    record_.outcome = result.outcome;
    record_.status = result.status;
    record_.reason = result.status == 0       ? ""
                     : !result.reason.empty() ? result.reason
                                              : lastProblem_;
    store_.Append(record_);
}

} // namespace fwcli
