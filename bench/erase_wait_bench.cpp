// What the updater costs while the device erases a data range: a voice file to fwload-sim,
// which takes --erase-ms (default 8000) before it answers "e". The process's CPU time over
// the erase, as a share of one core, is what a user sees in top for the whole wait.
//
// Usage: erase_wait_bench [--erase-ms MS] [--runs N]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/fwloaddlg.h"
#include "app/shared_state.h"
#include "platform/afx/automation.h"
#include "sim_process.h"
#include "update_file_builder.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int LIMIT_MS = 300000;
constexpr int POLL_MS = 50;
// While the erase runs the bench itself looks rarely, so as not to weigh on what it measures.
constexpr int ERASE_POLL_MS = 1000;

double ProcessCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// True when the log has a line holding `text` after one holding `after` (or anywhere, when
// `after` is empty).
bool LogHas(const fs::path& log, const char* text, const char* after = "") {
    std::FILE* file = std::fopen(log.c_str(), "r");
    if (file == nullptr) {
        return false;
    }
    char line[512];
    bool past = *after == 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, file) != nullptr) {
        if (!past) {
            past = std::strstr(line, after) != nullptr;
        } else {
            found = std::strstr(line, text) != nullptr;
        }
    }
    std::fclose(file);
    return found;
}

// One run: the share of a core the updater took from the erase's start to its answer.
double Run(const fs::path& folder, unsigned eraseMs) {
    const fs::path map = folder / "serialcomm";
    const fs::path log = folder / "sim.log";
    ::setenv("FWLOAD_SERIALCOMM", map.c_str(), 1);
    simtest::SimProcess sim({"--map", map.string(), "--log", log.string(), "--block-size", "256",
                             "--block-count", "16", "--erase-ms", std::to_string(eraseMs)});
    const fs::path voice = folder / "bench.VOI";
    const auto body = fwimage::PatternBody(512, 2);
    if (!sim.ready() || !fwimage::WriteFileBytes(
                            voice.string(), fwimage::BuildUpdateFile({2, 0x1000, 512}, body))) {
        return -1;
    }
    auto dlg = std::make_unique<CfwloadDlg>();
    dlg->Create(IDD_FWLOAD_DIALOG);
    if (!automation::RunUntil([&] { return automation::ControlEnabled(*dlg, IDC_DOWNLOAD); }, 15000,
                              POLL_MS)) {
        return -1;
    }
    automation::Click(*dlg, IDC_CHECK_VOICE);
    automation::QueueFilePickerAnswer(voice.string());
    automation::Click(*dlg, IDC_BROWSE_VOICE);
    automation::Click(*dlg, IDC_DOWNLOAD);
    if (!automation::RunUntil([&] { return LogHas(log, "EV erase"); }, LIMIT_MS, POLL_MS)) {
        return -1;
    }
    const auto wallStart = Clock::now();
    const double cpuStart = ProcessCpuSeconds();
    if (!automation::RunUntil([&] { return LogHas(log, "TX 59", "EV erase"); }, LIMIT_MS,
                              ERASE_POLL_MS)) {
        return -1;
    }
    const double cpu = ProcessCpuSeconds() - cpuStart;
    const double wall = std::chrono::duration<double>(Clock::now() - wallStart).count();
    automation::RunUntil([&] { return g_downloading == 0; }, LIMIT_MS, POLL_MS);
    automation::Click(*dlg, IDC_EXIT);
    dlg.reset();
    return 100.0 * cpu / wall;
}

} // namespace

int main(int argc, char** argv) {
    unsigned eraseMs = 8000;
    int runs = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--erase-ms") == 0) {
            eraseMs = unsigned(std::atoi(argv[i + 1]));
        } else if (std::strcmp(argv[i], "--runs") == 0) {
            runs = std::atoi(argv[i + 1]);
        }
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    automation::EnsureApplication();
    std::vector<double> shares;
    for (int run = 0; run < runs; ++run) {
        std::string pattern = (fs::temp_directory_path() / "fwload-erase.XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            return 1;
        }
        const double share = Run(pattern, eraseMs);
        std::error_code ignored;
        fs::remove_all(pattern, ignored);
        if (share < 0) {
            std::fprintf(stderr, "run %d failed\n", run + 1);
            return 1;
        }
        shares.push_back(share);
        std::printf("run %d: %.1f%% of a core during a %u ms erase\n", run + 1, share, eraseMs);
    }
    std::sort(shares.begin(), shares.end());
    std::printf("median: %.1f%% of a core\n", shares[shares.size() / 2]);
    return 0;
}
