// Listens to a run and, at its result, adds its record to the history.
#pragma once

#include <array>

#include "cli/history.h"
#include "cli/run_listener.h"

namespace fwcli {

// The update files of the command with their sizes and checksums, read once.
std::vector<HistoryFile> DescribeFiles(const Command& command);

class HistoryRecorder final : public RunListener {
public:
    HistoryRecorder(HistoryStore& store, std::vector<HistoryFile> files, std::string port);

    // A new run on the next device: its start is now and nothing of it is known yet.
    void Begin();

    void OnConnected(const std::string& port, const std::string& model) override;
    void OnFileChecked(const FileCheck&) override {}
    void OnFileStart(Kind kind, std::uint64_t bytes) override;
    void OnProgress(const ProgressReport& progress) override;
    void OnStatusLine(const std::string&) override {}
    void OnMessage(const std::string& text) override;
    void OnError(const std::string& text) override;
    void OnResult(const RunResult& result) override;

    // The record as it was at the last result.
    const HistoryRecord& Last() const { return record_; }

private:
    HistoryStore& store_;
    std::vector<HistoryFile> files_;
    std::string askedPort_;
    HistoryRecord record_;
    std::array<std::uint64_t, KIND_COUNT> contentBytes_{};
    std::string lastProblem_;
};

} // namespace fwcli
