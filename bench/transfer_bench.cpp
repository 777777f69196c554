// Whole firmware transfers (mode d, by default 4096 x 2048: 32768 packets, 8 MiB) through
// the real dialog to fwload-sim, run several times. For each run: the wall time against
// the floor of the link, where each packet's time goes, the updater's CPU time, how live
// the window stayed, and the CPU time of a connected, idle updater. Then the medians.
//
// Usage: transfer_bench [--runs N] [--block-count N] [--usb-frames]
//   --usb-frames  the simulator holds every answer to the next 1 ms boundary, as a
//                 full-speed USB device does; the floor is then that link's.
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
#include "app/step_points.h"
#include "platform/afx/afx_test.h"
#include "sim_process.h"
#include "update_file_builder.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t BLOCK_SIZE = 4096;
constexpr int CONNECT_LIMIT_MS = 15000;
constexpr int TRANSFER_LIMIT_MS = 900000;
// The bench's own event-loop wake-ups, kept rare so as not to weigh on the figures.
constexpr int BENCH_POLL_MS = 50;
constexpr int STALL_PROBE_INTERVAL_MS = 5;
constexpr int IDLE_MEASURE_MS = 5000;
// Pauses shorter than this are the 1 ms after each packet; longer ones belong to a file.
constexpr std::int64_t PACKET_PAUSE_LIMIT_NS = 10'000'000;

struct Settings {
    int runs = 3;
    std::uint32_t blockCount = 2048;
    bool usbFrames = false;
};

// The pauses the protocol mandates: per file 100 ms before the opening command, 1 ms
// before and 1 s after "Y" (x64 hosts only), 200 ms, 500 ms and 1 s once the file is
// complete; 100 ms at the run's end.
double FixedPausesSeconds(bool x64Host) {
    return 0.100 + (x64Host ? 0.001 + 1.0 : 0.0) + 0.200 + 0.500 + 1.0 + 0.100;
}

// On a pseudo-terminal: the 1 ms after every accepted packet. With USB frames each answer
// leaves at a 1 ms boundary: the packet's answer comes at the boundary after the 1 ms
// pause that followed the previous one (2 ms), the checksum's at the next (1 ms).
double FloorSeconds(std::uint64_t packets, bool x64Host, bool usbFrames) {
    const double perPacket = usbFrames ? 0.003 : 0.001;
    return static_cast<double>(packets) * perPacket + FixedPausesSeconds(x64Host);
}

double CpuSeconds(clockid_t clock) {
    timespec time{};
    clock_gettime(clock, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// ---- The step points' times, taken by a hook on whichever thread reaches them. ----

struct Event {
    std::int64_t ns;
    StepPoint point;
};

struct Recorder {
    std::vector<Event> events;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> on{false};
    std::atomic<std::int64_t> runEndingNs{0};
    std::atomic<double> workerCpuStart{0};
    std::atomic<double> workerCpuEnd{0};
};

Recorder g_recorder;

void RecordStep(StepPoint point) {
    if (!g_recorder.on.load(std::memory_order_relaxed)) {
        return;
    }
    const std::int64_t now = NowNs();
    if (point == StepPoint::RunStarted) {
        g_recorder.workerCpuStart = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    } else if (point == StepPoint::RunEnding) {
        g_recorder.workerCpuEnd = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        g_recorder.runEndingNs = now;
        g_recorder.on = false;
    }
    const std::size_t slot = g_recorder.next.fetch_add(1, std::memory_order_relaxed);
    if (slot < g_recorder.events.size()) {
        g_recorder.events[slot] = {now, point};
    }
}

// Milliseconds per packet spent in each step, summed over the run.
struct Breakdown {
    double write = 0;
    double purge = 0;
    double answer = 0;         // a request written until its answer is read off the port
    double toHandler = 0;      // receive thread until the reply handler runs
    double handler = 0;        // the handler until it has stored the reply
    double toWorker = 0;       // stored until the worker has seen it
    double pause = 0;          // the 1 ms after each packet
    double fixedPauses = 0;    // seconds: the pauses of the file and the run
    double handOffWorstMs = 0; // receive thread to worker, the slowest reply
    int refreshes = 0;
};

Breakdown Analyse(std::vector<Event> events, double packets) {
    std::stable_sort(events.begin(), events.end(),
                     [](const Event& a, const Event& b) { return a.ns < b.ns; });
    Breakdown sums;
    std::int64_t writeStart = -1, purgeStart = -1, pauseStart = -1;
    std::int64_t awaitingSince = -1, receivedAt = -1, handlerAt = -1;
    std::int64_t publishedAt = -1, takenAt = -1;
    double nsWrite = 0, nsPurge = 0, nsAnswer = 0, nsToHandler = 0, nsHandler = 0, nsToWorker = 0;
    double nsPause = 0, nsFixed = 0;
    std::int64_t worstHandOff = 0;
    // The worker may see a reply before the handler reaches its step point just after
    // storing it: a reply is settled once both are known.
    auto settleReply = [&] {
        if (handlerAt < 0 || publishedAt < 0 || takenAt < 0) {
            return;
        }
        const std::int64_t stored = std::min(publishedAt, takenAt);
        nsHandler += static_cast<double>(stored - handlerAt);
        nsToWorker += static_cast<double>(takenAt - stored);
        handlerAt = publishedAt = takenAt = -1;
    };
    for (const Event& e : events) {
        switch (e.point) {
        case StepPoint::WriteStarting:
            writeStart = e.ns;
            awaitingSince = -1; // an answer that comes during the write counts as the write's
            break;
        case StepPoint::WriteDone:
            if (writeStart >= 0) {
                nsWrite += static_cast<double>(e.ns - writeStart);
                awaitingSince = e.ns;
            }
            break;
        case StepPoint::PurgeStarting:
            purgeStart = e.ns;
            awaitingSince = -1;
            break;
        case StepPoint::PurgeDone:
            if (purgeStart >= 0) {
                nsPurge += static_cast<double>(e.ns - purgeStart);
            }
            break;
        case StepPoint::PauseStarting:
            pauseStart = e.ns;
            break;
        case StepPoint::PauseEnded:
            if (pauseStart >= 0) {
                const auto length = e.ns - pauseStart;
                (length < PACKET_PAUSE_LIMIT_NS ? nsPause : nsFixed) += static_cast<double>(length);
            }
            // A reply that waited out a pause says nothing of the hand-off.
            receivedAt = -1;
            if (publishedAt >= 0) {
                handlerAt = publishedAt = -1;
            }
            break;
        case StepPoint::BytesReceived:
            if (awaitingSince >= 0) {
                nsAnswer += static_cast<double>(e.ns - awaitingSince);
                awaitingSince = -1;
            }
            receivedAt = e.ns;
            break;
        case StepPoint::PortDataHandling:
            if (receivedAt >= 0) {
                nsToHandler += static_cast<double>(e.ns - receivedAt);
            }
            handlerAt = e.ns;
            break;
        case StepPoint::ReplyPublished:
            if (handlerAt >= 0) {
                publishedAt = e.ns;
                settleReply();
            }
            break;
        case StepPoint::ReplyTaken:
            if (receivedAt >= 0) {
                worstHandOff = std::max(worstHandOff, e.ns - receivedAt);
                receivedAt = -1;
            }
            // A wait that saw no reply of the handler's (the one for a keep-alive's end)
            // settles nothing.
            if (handlerAt >= 0) {
                takenAt = e.ns;
                settleReply();
            }
            break;
        case StepPoint::ProgressShown:
            ++sums.refreshes;
            break;
        default:
            break;
        }
    }
    const double perPacket = 1e6 * packets;
    sums.write = nsWrite / perPacket;
    sums.purge = nsPurge / perPacket;
    sums.answer = nsAnswer / perPacket;
    sums.toHandler = nsToHandler / perPacket;
    sums.handler = nsHandler / perPacket;
    sums.toWorker = nsToWorker / perPacket;
    sums.pause = nsPause / perPacket;
    sums.fixedPauses = nsFixed / 1e9;
    sums.handOffWorstMs = static_cast<double>(worstHandOff) / 1e6;
    return sums;
}

// ---- One run ----

struct Figures {
    bool succeeded = false;
    double wall = 0;
    double floor = 0;
    double ratio = 0;
    double abovePerPacketMs = 0;
    double cores = 0;
    double workerCores = 0;
    double uiCores = 0;
    double otherCores = 0;
    double idlePercent = 0;
    double refreshPerSecond = 0;
    double longestStallMs = 0;
    Breakdown steps;
    double otherPerPacketMs = 0;
};

int Fail(const char* what) {
    std::fprintf(stderr, "transfer_bench: %s\n", what);
    return 1;
}

bool Run(const fs::path& folder, const Settings& settings, Figures& figures) {
    const std::uint64_t areaBytes = std::uint64_t{BLOCK_SIZE} * settings.blockCount;
    const std::uint64_t packets = areaBytes / 256;
    const fs::path map = folder / "serialcomm";
    const fs::path device = folder / "device";
    ::setenv("FWLOAD_SERIALCOMM", map.c_str(), 1);
    std::vector<std::string> simArgs{"--map",         map.string(),
                                     "--out",         device.string(),
                                     "--block-size",  std::to_string(BLOCK_SIZE),
                                     "--block-count", std::to_string(settings.blockCount)};
    if (settings.usbFrames) {
        simArgs.emplace_back("--usb-frames");
    }
    simtest::SimProcess sim(simArgs);
    if (!sim.ready()) {
        Fail("fwload-sim did not start");
        return false;
    }

    const auto body = fwimage::PatternBody(areaBytes, 1);
    const fs::path firmware = folder / "bench.EFM";
    if (!fwimage::WriteFileBytes(
            firmware.string(),
            fwimage::BuildUpdateFile({1, 0, static_cast<std::uint32_t>(body.size())}, body))) {
        Fail("cannot write the firmware file");
        return false;
    }

    automation::ClearMessageBoxesSeen();
    auto dlg = std::make_unique<CfwloadDlg>();
    dlg->Create(IDD_FWLOAD_DIALOG);
    if (!automation::RunUntil(
            [&] { return g_bootloaderSeen == 1 && automation::ControlEnabled(*dlg, IDC_DOWNLOAD); },
            CONNECT_LIMIT_MS, BENCH_POLL_MS)) {
        Fail("the device was not identified");
        return false;
    }
    automation::Click(*dlg, IDC_CHECK_FIRMWARE);
    automation::QueueFilePickerAnswer(firmware.string());
    automation::Click(*dlg, IDC_BROWSE_FIRMWARE);
    const bool x64Host = g_hostIs64Bit == 1;

    // Connected and idle: keep-alives only.
    const double idleBefore = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    automation::RunFor(IDLE_MEASURE_MS);
    figures.idlePercent =
        100.0 * (CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - idleBefore) / (IDLE_MEASURE_MS / 1000.0);

    g_recorder.events.assign(packets * 40 + 100000, Event{});
    g_recorder.next = 0;
    g_recorder.on = true;
    InstallStepHook(RecordStep);
    afxtest::StallProbe stalls(STALL_PROBE_INTERVAL_MS);
    const double cpuBefore = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const double uiBefore = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    const std::int64_t start = NowNs();
    automation::Click(*dlg, IDC_DOWNLOAD);
    const bool ended = automation::RunUntil(
        [&] { return g_downloading == 0 && automation::ControlEnabled(*dlg, IDC_DOWNLOAD); },
        TRANSFER_LIMIT_MS, BENCH_POLL_MS);
    const double cpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpuBefore;
    const double ui = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - uiBefore;
    figures.longestStallMs = stalls.LongestStallMs();
    g_recorder.on = false;

    automation::Click(*dlg, IDC_EXIT);
    dlg.reset();
    InstallStepHook(nullptr);
    if (!ended) {
        Fail("the run did not end");
        return false;
    }
    std::vector<std::uint8_t> received;
    fwimage::ReadFileBytes((device / "001.bin").string(), received);
    const auto boxes = automation::MessageBoxesSeen();
    figures.succeeded =
        !boxes.empty() && boxes.back().text == _T("Downloading OK !!!\r\n") && received == body;

    const std::size_t recorded = std::min(g_recorder.next.load(), g_recorder.events.size());
    const std::vector<Event> events(g_recorder.events.begin(),
                                    g_recorder.events.begin() + static_cast<long>(recorded));
    const auto packetCount = static_cast<double>(packets);
    figures.wall = static_cast<double>(g_recorder.runEndingNs.load() - start) / 1e9;
    figures.floor = FloorSeconds(packets, x64Host, settings.usbFrames);
    figures.ratio = figures.wall / figures.floor;
    figures.abovePerPacketMs = (figures.wall - figures.floor) * 1000.0 / packetCount;
    figures.cores = cpu / figures.wall;
    figures.workerCores =
        (g_recorder.workerCpuEnd.load() - g_recorder.workerCpuStart.load()) / figures.wall;
    figures.uiCores = ui / figures.wall;
    figures.otherCores = figures.cores - figures.workerCores - figures.uiCores;
    figures.steps = Analyse(events, packetCount);
    figures.refreshPerSecond = figures.steps.refreshes / figures.wall;
    const auto& s = figures.steps;
    const double perPacketMs = (figures.wall - s.fixedPauses) * 1000.0 / packetCount;
    figures.otherPerPacketMs =
        perPacketMs - s.write - s.purge - s.answer - s.toHandler - s.handler - s.toWorker - s.pause;
    return true;
}

// ---- The link alone: the same bytes over a pseudo-terminal, nothing in between ----

bool ReadExactly(int fd, char* buffer, std::size_t count) {
    while (count > 0) {
        const ssize_t got = ::read(fd, buffer, count);
        if (got <= 0) {
            return false;
        }
        buffer += got;
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

// Milliseconds per packet of a bare exchange (command, packet, 'Y'; command, sum, 'P';
// then the 1 ms pause, busy as the updater's), less the pause: the link's own share.
double BareLinkMsPerPacket(int packets) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        return -1;
    }
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    const pid_t child = ::fork();
    if (child == 0) {
        char request[3 + 256];
        for (int i = 0; i < packets; ++i) {
            if (!ReadExactly(master, request, 3 + 256) || ::write(master, "Y", 1) != 1 ||
                !ReadExactly(master, request, 3 + 2) || ::write(master, "P", 1) != 1) {
                ::_exit(1);
            }
        }
        ::_exit(0);
    }
    const char command[3] = {'C', 0, '\r'};
    char packet[256];
    std::memset(packet, 0x5A, sizeof packet);
    char reply = 0;
    bool ok = true;
    const auto start = Clock::now();
    for (int i = 0; i < packets && ok; ++i) {
        ok = ::write(slave, command, 3) == 3 && ::write(slave, packet, 256) == 256 &&
             ReadExactly(slave, &reply, 1) && ::write(slave, command, 3) == 3 &&
             ::write(slave, packet, 2) == 2 && ReadExactly(slave, &reply, 1);
        const auto pauseEnd = Clock::now() + std::chrono::milliseconds(1);
        while (Clock::now() < pauseEnd) {
        }
    }
    const double seconds =
        std::chrono::duration<double>(Clock::now() - start).count() - packets * 0.001;
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(slave);
    ::close(master);
    return ok ? seconds * 1000.0 / packets : -1;
}

// ---- Reporting ----

struct Row {
    const char* label;
    double (*value)(const Figures&);
    const char* format;
};

const Row ROWS[] = {
    {"wall time (s)", [](const Figures& f) { return f.wall; }, "%9.3f"},
    {"floor (s)", [](const Figures& f) { return f.floor; }, "%9.3f"},
    {"wall / floor", [](const Figures& f) { return f.ratio; }, "%9.4f"},
    {"above floor (ms/packet)", [](const Figures& f) { return f.abovePerPacketMs; }, "%9.4f"},
    {"per packet (ms): write x4", [](const Figures& f) { return f.steps.write; }, "%9.4f"},
    {"  purge x4", [](const Figures& f) { return f.steps.purge; }, "%9.4f"},
    {"  answer on the line x2", [](const Figures& f) { return f.steps.answer; }, "%9.4f"},
    {"  receive thread->handler x2", [](const Figures& f) { return f.steps.toHandler; }, "%9.4f"},
    {"  handler x2", [](const Figures& f) { return f.steps.handler; }, "%9.4f"},
    {"  handler->worker x2", [](const Figures& f) { return f.steps.toWorker; }, "%9.4f"},
    {"  pause", [](const Figures& f) { return f.steps.pause; }, "%9.4f"},
    {"  rest of the worker", [](const Figures& f) { return f.otherPerPacketMs; }, "%9.4f"},
    {"fixed pauses (s)", [](const Figures& f) { return f.steps.fixedPauses; }, "%9.3f"},
    {"slowest hand-off (ms)", [](const Figures& f) { return f.steps.handOffWorstMs; }, "%9.3f"},
    {"CPU, cores", [](const Figures& f) { return f.cores; }, "%9.3f"},
    {"  worker", [](const Figures& f) { return f.workerCores; }, "%9.3f"},
    {"  interface thread", [](const Figures& f) { return f.uiCores; }, "%9.3f"},
    {"  other threads", [](const Figures& f) { return f.otherCores; }, "%9.3f"},
    {"idle CPU (% of a core)", [](const Figures& f) { return f.idlePercent; }, "%9.3f"},
    {"refreshes per second", [](const Figures& f) { return f.refreshPerSecond; }, "%9.2f"},
    {"longest UI stall (ms)", [](const Figures& f) { return f.longestStallMs; }, "%9.2f"},
};

void Report(const Settings& settings, const std::vector<Figures>& runs, double bareMs) {
    const std::uint64_t packets = std::uint64_t{BLOCK_SIZE} * settings.blockCount / 256;
    std::printf("firmware, mode d, %u x %u: %llu packets; link: %s\n", BLOCK_SIZE,
                settings.blockCount, static_cast<unsigned long long>(packets),
                settings.usbFrames ? "pseudo-terminal, answers held to 1 ms frames"
                                   : "pseudo-terminal");
    if (bareMs >= 0) {
        std::printf("the bare link's two round trips, pauses between: %.4f ms per packet\n",
                    bareMs);
    }
    std::printf("%-30s", "");
    for (std::size_t i = 0; i < runs.size(); ++i) {
        std::printf("    run %zu", i + 1);
    }
    std::printf("   median\n");
    for (const Row& row : ROWS) {
        std::printf("%-30s", row.label);
        std::vector<double> values;
        for (const Figures& f : runs) {
            values.push_back(row.value(f));
            std::printf(row.format, values.back());
        }
        std::sort(values.begin(), values.end());
        std::printf(row.format, values[values.size() / 2]);
        std::printf("\n");
    }
    std::printf("%-30s", "result");
    for (const Figures& f : runs) {
        std::printf("%9s", f.succeeded ? "exact" : "FAILED");
    }
    std::printf("\n");
}

bool ParseSettings(int argc, char** argv, Settings& settings) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--usb-frames") {
            settings.usbFrames = true;
        } else if ((arg == "--runs" || arg == "--block-count") && i + 1 < argc) {
            const int value = std::atoi(argv[++i]);
            if (value <= 0) {
                return false;
            }
            if (arg == "--runs") {
                settings.runs = value;
            } else {
                settings.blockCount = static_cast<std::uint32_t>(value);
            }
        } else {
            return false;
        }
    }
    return settings.blockCount <= 65535;
}

} // namespace

int main(int argc, char** argv) {
    Settings settings;
    if (!ParseSettings(argc, argv, settings)) {
        std::fprintf(stderr, "usage: transfer_bench [--runs N] [--block-count N] [--usb-frames]\n");
        return 2;
    }
    const double bareMs = settings.usbFrames ? -1 : BareLinkMsPerPacket(8192);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    automation::EnsureApplication();
    std::vector<Figures> runs;
    for (int run = 0; run < settings.runs; ++run) {
        std::string pattern = (fs::temp_directory_path() / "fwload-bench.XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            return Fail("cannot make a temporary folder");
        }
        Figures figures;
        const bool ran = Run(pattern, settings, figures);
        std::error_code ignored;
        fs::remove_all(pattern, ignored);
        if (!ran) {
            return 1;
        }
        runs.push_back(figures);
        std::fprintf(stderr, "run %d: %.3f s\n", run + 1, figures.wall);
    }
    Report(settings, runs, bareMs);
    return std::all_of(runs.begin(), runs.end(), [](const Figures& f) { return f.succeeded; }) ? 0
                                                                                               : 1;
}
