// What the updater costs while the device erases a data range: a voice file to fwload-sim,
// which takes --erase-ms (default 8000) before it answers "e". The process's CPU time over
// the erase, as a share of one core, is what a user sees in top for the whole wait.
//
// Each thread's share is reported too: the interface thread (which also runs this bench's
// rare looks), the download worker, the port's receive thread, and the rest of the process
// (Qt's own threads).
//
// Usage: erase_wait_bench [--erase-ms MS] [--runs N]
#include <pthread.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/fwloaddlg.h"
#include "app/shared_state.h"
#include "app/step_points.h"
#include "platform/afx/automation_test.h"
#include "sim_process.h"
#include "update_file_builder.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int LIMIT_MS = 300000;
constexpr int POLL_MS = 50;
// While the erase runs the bench itself looks rarely, so as not to weigh on what it measures.
constexpr int ERASE_POLL_MS = 1000;

// The threads, as the step points name them when they reach one.
std::atomic<pthread_t> g_workerThread{};
std::atomic<pthread_t> g_receiveThread{};
pthread_t g_interfaceThread{};

double ProcessCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double ThreadCpuSeconds(pthread_t thread) {
    clockid_t clock{};
    timespec time{};
    if (::pthread_getcpuclockid(thread, &clock) != 0 || ::clock_gettime(clock, &time) != 0) {
        return 0.0;
    }
    return double(time.tv_sec) + double(time.tv_nsec) / 1e9;
}

struct CpuShares {
    double process = 0, interface = 0, worker = 0, receive = 0;

    static CpuShares Now(pthread_t interfaceThread);
    CpuShares operator-(const CpuShares& start) const {
        return {process - start.process, interface - start.interface, worker - start.worker,
                receive - start.receive};
    }
    CpuShares PercentOf(double wall) const {
        return {100 * process / wall, 100 * interface / wall, 100 * worker / wall,
                100 * receive / wall};
    }
    double Rest() const { return process - interface - worker - receive; }
};

// The erase ends when the worker takes its answer: the snapshot is taken there, on the
// worker's thread, so that none of the data phase that follows (whose pauses busy-wait by
// design) falls into the figure, and the bench need not look often.
std::atomic<bool> g_eraseStarted{false};
std::atomic<bool> g_eraseAnswered{false};
CpuShares g_cpuAtAnswer;
Clock::time_point g_wallAtAnswer;

void NoteStep(StepPoint point) {
    if (point == StepPoint::RunStarted) {
        g_workerThread = pthread_self();
    } else if (point == StepPoint::BytesReceived) {
        g_receiveThread = pthread_self();
    } else if (point == StepPoint::ReplyTaken && g_eraseStarted && !g_eraseAnswered) {
        g_cpuAtAnswer = CpuShares::Now(g_interfaceThread);
        g_wallAtAnswer = Clock::now();
        g_eraseAnswered.store(true, std::memory_order_release);
    }
}

CpuShares CpuShares::Now(pthread_t interfaceThread) {
    return {ProcessCpuSeconds(), ThreadCpuSeconds(interfaceThread),
            ThreadCpuSeconds(g_workerThread.load()), ThreadCpuSeconds(g_receiveThread.load())};
}

// True when a line of the device's log holds `text`.
bool LogHas(const fs::path& log, const char* text) {
    std::FILE* file = std::fopen(log.c_str(), "r");
    if (file == nullptr) {
        return false;
    }
    char line[512];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, file) != nullptr) {
        found = std::strstr(line, text) != nullptr;
    }
    std::fclose(file);
    return found;
}

// One run: the share of a core the updater took from the erase's start to its answer.
std::optional<CpuShares> Run(const fs::path& folder, unsigned eraseMs) {
    g_eraseStarted = false;
    g_eraseAnswered = false;
    const fs::path map = folder / "serialcomm";
    const fs::path log = folder / "sim.log";
    ::setenv("FWLOAD_SERIALCOMM", map.c_str(), 1);
    simtest::SimProcess sim({"--map", map.string(), "--log", log.string(), "--block-size", "256",
                             "--block-count", "16", "--erase-ms", std::to_string(eraseMs)});
    const fs::path voice = folder / "bench.VOI";
    const auto body = fwimage::PatternBody(512, 2);
    if (!sim.ready() || !fwimage::WriteFileBytes(
                            voice.string(), fwimage::BuildUpdateFile({2, 0x1000, 512}, body))) {
        return std::nullopt;
    }
    auto dlg = std::make_unique<CfwloadDlg>();
    dlg->Create(IDD_FWLOAD_DIALOG);
    if (!automation::RunUntil([&] { return automation::ControlEnabled(*dlg, IDC_DOWNLOAD); }, 15000,
                              POLL_MS)) {
        return std::nullopt;
    }
    automation::Click(*dlg, IDC_CHECK_VOICE);
    automation::QueueFilePickerAnswer(voice.string());
    automation::Click(*dlg, IDC_BROWSE_VOICE);
    automation::Click(*dlg, IDC_DOWNLOAD);
    if (!automation::RunUntil([&] { return LogHas(log, "EV erase"); }, LIMIT_MS, POLL_MS)) {
        return std::nullopt;
    }
    const auto wallStart = Clock::now();
    const CpuShares cpuStart = CpuShares::Now(g_interfaceThread);
    g_eraseStarted = true;
    if (!automation::RunUntil([] { return g_eraseAnswered.load(std::memory_order_acquire); },
                              LIMIT_MS, ERASE_POLL_MS)) {
        return std::nullopt;
    }
    const CpuShares cpu = g_cpuAtAnswer - cpuStart;
    const double wall = std::chrono::duration<double>(g_wallAtAnswer - wallStart).count();
    automation::RunUntil([&] { return g_downloading == 0; }, LIMIT_MS, POLL_MS);
    automation::Click(*dlg, IDC_EXIT);
    dlg.reset();
    return cpu.PercentOf(wall);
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
    g_interfaceThread = pthread_self();
    InstallStepHook(NoteStep);
    std::vector<CpuShares> shares;
    for (int run = 0; run < runs; ++run) {
        std::string pattern = (fs::temp_directory_path() / "fwload-erase.XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            return 1;
        }
        const auto share = Run(pattern, eraseMs);
        std::error_code ignored;
        fs::remove_all(pattern, ignored);
        if (!share) {
            std::fprintf(stderr, "run %d failed\n", run + 1);
            return 1;
        }
        shares.push_back(*share);
        std::printf("run %d: %.2f%% of a core during a %u ms erase (interface %.2f%%, worker "
                    "%.2f%%, receive %.2f%%, rest %.2f%%)\n",
                    run + 1, share->process, eraseMs, share->interface, share->worker,
                    share->receive, share->Rest());
    }
    const auto median = [&shares](double CpuShares::*field) {
        std::vector<double> values;
        for (const CpuShares& share : shares) {
            values.push_back(share.*field);
        }
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    std::printf("median: %.2f%% of a core (interface %.2f%%, worker %.2f%%, receive %.2f%%)\n",
                median(&CpuShares::process), median(&CpuShares::interface),
                median(&CpuShares::worker), median(&CpuShares::receive));
    return 0;
}
