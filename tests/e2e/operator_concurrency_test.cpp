// The user-interface thread against a thread that plays the download worker's part with
// the shared texts: every rebuilt log shows whole status entries, and the worker never
// sees a torn or mismatched file choice. Run under ThreadSanitizer, these also show that
// every access to the texts holds the text lock.
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/shared_state.h"
#include "updater_harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr int kEntriesBetweenEmptyings = 20;
constexpr auto kLimit = std::chrono::seconds(300);

// Appends numbered entries ("ENTRY-<n>\r\n"), each whole under the text lock, empties the
// text now and then, and reads the firmware choice as the worker does when it reaches it.
class WorkerLikeThread {
public:
    WorkerLikeThread() : thread_([this] { Run(); }) {}
    ~WorkerLikeThread() {
        stop_ = true;
        thread_.join();
    }
    WorkerLikeThread(const WorkerLikeThread&) = delete;
    WorkerLikeThread& operator=(const WorkerLikeThread&) = delete;

    int Appended() const { return appended_; }
    int ChoicesSeen() const { return choicesSeen_; }
    int MismatchedChoices() const { return mismatchedChoices_; }

private:
    void Run() {
        for (int n = 0; !stop_; ++n) {
            if (n % kEntriesBetweenEmptyings == 0) {
                std::lock_guard<std::mutex> lock(g_textLock);
                g_statusText.Empty();
            }
            const CString entry = CString::FromUtf8("ENTRY-" + std::to_string(n) + "\r\n");
            {
                std::lock_guard<std::mutex> lock(g_textLock);
                g_statusText += entry;
            }
            appended_ = n + 1;
            CheckChoice();
            std::this_thread::yield();
        }
    }

    // A path and its name are replaced together.
    void CheckChoice() {
        std::string path, name;
        {
            std::lock_guard<std::mutex> lock(g_textLock);
            path = Utf8(g_fwPath);
            name = Utf8(g_fwName);
        }
        if (path.empty() && name.empty()) {
            return;
        }
        ++choicesSeen_;
        if (fs::path(path).filename().string() != name) {
            ++mismatchedChoices_;
        }
    }

    std::atomic<bool> stop_{false};
    std::atomic<int> appended_{0};
    std::atomic<int> choicesSeen_{0};
    std::atomic<int> mismatchedChoices_{0};
    std::thread thread_;
};

// The log is the rule, the firmware line if ticked, whole entries numbered one after the
// other, and the final line end.
::testing::AssertionResult WholeLog(const std::string& log) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t end; (end = log.find("\r\n", at)) != std::string::npos; at = end + 2) {
        lines.push_back(log.substr(at, end - at));
    }
    auto torn = [&] { return ::testing::AssertionFailure() << "torn log:\n" << log; };
    // Every line ends in "\r\n", and the empty status line closes the log.
    if (at != log.size() || lines.size() < 2 || lines.front() != std::string(83, '-') ||
        !lines.back().empty()) {
        return torn();
    }
    std::size_t next = 1;
    if (lines[next].starts_with("Firmware File  : ")) {
        ++next;
    }
    int previous = -1;
    for (; next + 1 < lines.size(); ++next) {
        const std::string& line = lines[next];
        const std::string digits = line.starts_with("ENTRY-") ? line.substr(6) : "";
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
            return torn();
        }
        const int number = std::stoi(digits);
        if (previous >= 0 && number != previous + 1) {
            return ::testing::AssertionFailure()
                   << "entry " << number << " follows " << previous << ":\n"
                   << log;
        }
        previous = number;
    }
    return ::testing::AssertionSuccess();
}

using ConcurrencyTest = UpdaterTest;

TEST_F(ConcurrencyTest, RebuildsRacingAppendsShowOnlyWholeEntries) {
    constexpr int kRebuilds = 3000;
    OpenDialog();
    WorkerLikeThread worker;

    int rebuilds = 0;
    int logsWithEntries = 0;
    const auto limit = std::chrono::steady_clock::now() + kLimit;
    while ((rebuilds < kRebuilds || worker.Appended() < kRebuilds) &&
           std::chrono::steady_clock::now() < limit) {
        dlg_->UpdateStatusLog();
        ++rebuilds;
        const std::string log = LogText();
        ASSERT_TRUE(WholeLog(log)) << "after rebuild " << rebuilds;
        logsWithEntries += log.find("ENTRY-") != std::string::npos ? 1 : 0;
    }

    EXPECT_GE(rebuilds, kRebuilds);
    EXPECT_GE(worker.Appended(), kRebuilds);
    // The two threads did meet: many rebuilds found entries to show. How many depends on
    // how the two threads are scheduled (under load the worker's first entry comes late).
    EXPECT_GE(logsWithEntries, 100) << "of " << rebuilds << " rebuilds";
}

// The check box and the picker empty the status text and replace the choice while the
// worker appends and reads, as they may during a download.
TEST_F(ConcurrencyTest, TicksAndPicksRacingAWorkerKeepTextsWhole) {
    constexpr int kClicks = 1000;
    constexpr int kClicksBetweenPicks = 100;
    const fs::path files[] = {Folder() / "first.efm", Folder() / "second.efm"};
    for (const auto& file : files) {
        std::ofstream(file) << "content";
    }
    OpenDialog();
    WorkerLikeThread worker;

    int clicks = 0;
    const auto limit = std::chrono::steady_clock::now() + kLimit;
    while (clicks < kClicks && std::chrono::steady_clock::now() < limit) {
        Click(IDC_CHECK_FIRMWARE);
        ASSERT_TRUE(WholeLog(LogText())) << "after click " << clicks;
        // Even clicks tick the box, so its "..." button is enabled.
        if (clicks % kClicksBetweenPicks == 0) {
            const fs::path& file = files[clicks / kClicksBetweenPicks % 2];
            automation::QueueFilePickerAnswer(file.string());
            Click(IDC_BROWSE_FIRMWARE);
            ASSERT_TRUE(automation::FilePickersSeen().back().accepted);
            const std::string log = LogText();
            ASSERT_TRUE(WholeLog(log)) << "after picking " << file;
            EXPECT_NE(log.find("Firmware File  : " + file.filename().string() + "\r\n"),
                      std::string::npos);
        }
        ++clicks;
    }

    EXPECT_EQ(clicks, kClicks);
    EXPECT_GT(worker.ChoicesSeen(), 0);
    EXPECT_EQ(worker.MismatchedChoices(), 0);
}

} // namespace
} // namespace e2e
