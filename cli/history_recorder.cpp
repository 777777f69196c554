#include "cli/history_recorder.h"

#include <algorithm>
#include <filesystem>

#include "cli/file_digest.h"
#include "cli/usb_identity.h"

namespace fwcli {

std::vector<HistoryFile> DescribeFiles(const Command& command) {
    std::vector<HistoryFile> files;
    for (int kind = 0; kind < KIND_COUNT; ++kind) {
        const std::string& path = command.files[kind];
        if (path.empty()) {
            continue;
        }
        HistoryFile file;
        file.kind = static_cast<Kind>(kind);
        std::error_code error;
        const std::filesystem::path absolute = std::filesystem::absolute(path, error);
        file.path = error ? path : absolute.lexically_normal().string();
        if (const auto size = std::filesystem::file_size(path, error); !error) {
            file.size = size;
        }
        file.sha256 = FileSha256(path);
        files.push_back(std::move(file));
    }
    return files;
}

HistoryRecorder::HistoryRecorder(HistoryStore& store, std::vector<HistoryFile> files,
                                 std::string port)
    : store_(store), files_(std::move(files)), askedPort_(std::move(port)) {
    Begin();
}

void HistoryRecorder::Begin() {
    record_ = HistoryRecord{};
    record_.started = UtcNow();
    record_.port = askedPort_;
    record_.files = files_;
    contentBytes_ = {};
    lastProblem_.clear();
}

void HistoryRecorder::OnConnected(const std::string& port, const std::string& model) {
    record_.port = port;
    record_.model = model;
    if (const auto usb = UsbIdentityOf(port)) {
        record_.usbVendor = usb->vendor;
        record_.usbProduct = usb->product;
        record_.usbSerial = usb->serial;
    }
}

void HistoryRecorder::OnFileStart(Kind kind, std::uint64_t bytes) {
    contentBytes_[kind] = bytes;
}

void HistoryRecorder::OnProgress(const ProgressReport& progress) {
    for (HistoryFile& file : record_.files) {
        if (file.kind == progress.kind) {
            // Of the file's own bytes: the padding after them is not the file's.
            file.bytesSent = std::max(file.bytesSent,
                                      std::min(progress.bytesDone, contentBytes_[progress.kind]));
        }
    }
}

void HistoryRecorder::OnMessage(const std::string& text) {
    lastProblem_ = text;
}

void HistoryRecorder::OnError(const std::string& text) {
    lastProblem_ = text;
}

void HistoryRecorder::OnResult(const RunResult& result) {
    record_.ended = UtcNow();
    record_.outcome = result.outcome;
    record_.status = result.status;
    record_.reason = result.status == 0       ? ""
                     : !result.reason.empty() ? result.reason
                                              : lastProblem_;
    store_.Append(record_);
}

} // namespace fwcli
