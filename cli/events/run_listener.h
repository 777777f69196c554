// What happens in a scripted run, told to whoever listens: the terminal display, the
// JSON events and the history are all listeners, fed from the updater's events
// (cli/run/event_relay.h) and the shell's own checks. The last of the stream's three
// shapes: cli/events/updater_events.h says why there are three.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/updater_listener.h"
#include "cli/args/command_line.h"

namespace fwcli {

struct FileCheck {
    Kind kind;
    std::string path;
    bool accepted = false;
    // When refused: the message box the updater would show for it ("File is not correct
    // !!!!"; empty when the file never gets that far), and why, naming the file.
    std::string box;
    std::string reason;
};

// A refusal in one line, for the events and the history: "BOX (REASON)", or the reason.
std::string RefusalText(const FileCheck& check);

// A signed set that vouches for files of the run: the set given with --set once its
// signature holds, or under the policy the set in a file's folder that approves it.
struct SetApproval {
    std::string name;
    std::string version;
    std::string keyId;       // of the trusted key that signed it, as minisign prints it
    std::string manifest;    // its manifest's path, bytes
    std::vector<Kind> kinds; // the run's kinds it vouches for, in the order they are sent
};

// The worker's own figures: the bytes the device has accepted of those the file's transfer
// sends (its contents, then the padding up to the end of the device's area).
struct ProgressReport {
    Kind kind;
    int percent = 0;
    std::uint64_t bytesDone = 0;
    std::uint64_t bytesTotal = 0;
    double bytesPerSecond = 0.0; // 0 until there is something to measure it by
};

struct RunResult {
    int status = 0;
    std::string outcome; // OutcomeName(status)
    std::string reason;  // why it failed; empty on success
};

// The name of an exit status in events and in the history: "updated", "failed", ...
std::string OutcomeName(int status);
// The status a run ends with; `sends`: a success is an update ("updated"), not only a
// probe or a check ("ok").
RunResult MakeResult(int status, std::string reason, bool sends = true);

class RunListener {
public:
    virtual ~RunListener() = default;

    // A device answered on its port (the path, e.g. /dev/ttyACM0).
    virtual void OnConnected(const ConnectedDevice& device) = 0;
    virtual void OnFileChecked(const FileCheck& check) = 0;
    virtual void OnSetApproval(const SetApproval& /*set*/) {}
    // The device starts taking the kind's file: `bytes` of contents to send.
    virtual void OnFileStart(Kind kind, std::uint64_t bytes) = 0;
    // Told when the whole percent changes.
    virtual void OnProgress(const ProgressReport& progress) = 0;
    // The kind's file ended, the device having accepted `bytesAccepted` of its transfer:
    // every packet it took, also those since the last percent told.
    virtual void OnFileEnd(Kind /*kind*/, std::uint64_t /*bytesAccepted*/) {}
    // A line the updater reports of its transfer, as its status log shows it: once when it
    // appears, and again when "OK !!!" or "FAIL !!!" completes it.
    virtual void OnStatusLine(const std::string& line) = 0;
    // A message box the updater showed, its text without carriage returns.
    virtual void OnMessage(const std::string& text) = 0;
    // Something went wrong that the updater itself did not say.
    virtual void OnError(const std::string& text) = 0;
    virtual void OnResult(const RunResult& result) = 0;
};

// Passes every event on to each listener in the order they were added.
class RunListeners final : public RunListener {
public:
    void Add(RunListener* listener) { listeners_.push_back(listener); }

    void OnConnected(const ConnectedDevice& device) override {
        for (RunListener* l : listeners_)
            l->OnConnected(device);
    }
    void OnFileChecked(const FileCheck& check) override {
        for (RunListener* l : listeners_)
            l->OnFileChecked(check);
    }
    void OnSetApproval(const SetApproval& set) override {
        for (RunListener* l : listeners_)
            l->OnSetApproval(set);
    }
    void OnFileStart(Kind kind, std::uint64_t bytes) override {
        for (RunListener* l : listeners_)
            l->OnFileStart(kind, bytes);
    }
    void OnProgress(const ProgressReport& progress) override {
        for (RunListener* l : listeners_)
            l->OnProgress(progress);
    }
    void OnFileEnd(Kind kind, std::uint64_t bytesAccepted) override {
        for (RunListener* l : listeners_)
            l->OnFileEnd(kind, bytesAccepted);
    }
    void OnStatusLine(const std::string& line) override {
        for (RunListener* l : listeners_)
            l->OnStatusLine(line);
    }
    void OnMessage(const std::string& text) override {
        for (RunListener* l : listeners_)
            l->OnMessage(text);
    }
    void OnError(const std::string& text) override {
        for (RunListener* l : listeners_)
            l->OnError(text);
    }
    void OnResult(const RunResult& result) override {
        for (RunListener* l : listeners_)
            l->OnResult(result);
    }

private:
    std::vector<RunListener*> listeners_;
};

} // namespace fwcli
