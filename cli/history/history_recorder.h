// Listens to a run and, at its result, adds its record to the history.
#pragma once

#include <array>

#include "cli/events/run_listener.h"
#include "cli/files/file_check.h"
#include "cli/history/history.h"

namespace fwcli {

// A file as the history records it, and what it was when it was described.
struct DescribedFile {
    HistoryFile file;
    // The file as its check opened it and held it open for the run: the one sent.
    std::shared_ptr<const OpenFile> open;
    std::optional<FileIdentity> identity;
};

// The update files as their check found them: the full path, the size of a regular file,
// the SHA-256 of one that passed.
std::vector<DescribedFile> DescribeFiles(const std::vector<CheckedFile>& checked);

class HistoryRecorder final : public RunListener {
public:
    // `bench`: this bench's name in the records, as the site's configuration gives it;
    // empty, the name the site would give it (fwsite::DefaultBenchName(): the host name).
    HistoryRecorder(HistoryStore& store, std::string port, std::string bench = {});

    // A new run on the next device: its start is now, it has a UUID of its own and nothing
    // else of it is known yet.
    void Begin();
    // The files as they were checked for this run, before anything was sent.
    void Describe(std::vector<DescribedFile> files);

    void OnConnected(const ConnectedDevice& device) override;
    void OnFileChecked(const FileCheck&) override {}
    void OnSetApproval(const SetApproval& set) override;
    void OnFileStart(Kind kind, std::uint64_t bytes) override;
    void OnProgress(const ProgressReport& progress) override;
    void OnFileEnd(Kind kind, std::uint64_t bytesAccepted) override;
    void OnStatusLine(const std::string&) override {}
    void OnMessage(const std::string& text) override;
    void OnError(const std::string& text) override;
    void OnResult(const RunResult& result) override;

    // The record as it was at the last result.
    const HistoryRecord& Last() const { return record_; }

private:
    void NoteAccepted(Kind kind, std::uint64_t bytes);

    HistoryStore& store_;
    std::vector<DescribedFile> files_;
    std::string askedPort_;
    std::string bench_;
    std::string operatorName_;
    HistoryRecord record_;
    std::array<std::uint64_t, KIND_COUNT> contentBytes_{};
    // The set that vouched for each kind's file in this run, as last told.
    std::array<std::optional<HistorySet>, KIND_COUNT> sets_;
    std::string lastProblem_;
};

} // namespace fwcli
