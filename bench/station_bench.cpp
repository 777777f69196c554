// The service station with 1, 2, 4, 8 and 16 simulated devices at once, on pseudo-terminals
// and with answers held to 1 ms USB frames: each device's time against a lone device's, the
// station's own processor time (its window included, offscreen) and its fwload children's.
// Then each again with a 5 ms timer, for how live the window stays: the longest the event
// loop was kept from it while the tiles updated, in all and after the first second. The
// timer costs processor time of its own, so the first runs, which measure that, go without.
//
// Usage: station_bench [--block-count N] [--devices 1,2,4,8,16] [--mode pty|frames|both]
//                      [--fwload PROGRAM] [--no-stalls]
//   The firmware fills N blocks of 4096 bytes (default 256: 1 MiB, 4096 packets).
//   --fwload: another build of fwload for the children, to compare two.
//   --no-stalls: leave out the runs with the timer.
#include <sys/resource.h>
#include <time.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim_process.h"
#include "station/core/station_controller.h"
#include "station/ui/station_window.h"
#include "update_file_builder.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t BLOCK_SIZE = 4096;
constexpr int RUN_LIMIT_MS = 900000;
constexpr int STALL_PROBE_MS = 5;

struct Settings {
    QString fwload = QString::fromLocal8Bit(FWLOAD_PROGRAM); // the children's program
    std::uint32_t blockCount = 256;
    std::vector<int> devices{1, 2, 4, 8, 16};
    std::vector<bool> frameModes{false, true};
    bool stalls = true;
};

struct Figures {
    std::vector<double> deviceSeconds; // each device's run, start to end
    double wallSeconds = 0;
    double stationCpuSeconds = 0;
    double childrenCpuSeconds = 0;
    double longestStallMs = 0;
    double longestStallAtSeconds = 0;    // after arming
    double longestStallOwnMs = 0;        // of it, the window thread's own processor time
    double longestStallAfterStartMs = 0; // once every child has started (after 1 s)
    int passed = 0;
};

double CpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// N devices plugged in, the station armed with one firmware: every device is updated once.
// probeStalls: a 5 ms timer notes the event loop's longest absence; it costs the station
// processor time of its own, so the runs that measure that time go without it.
Figures RunStation(const fs::path& work, int devices, bool usbFrames, std::uint32_t blockCount,
                   bool probeStalls, const QString& fwload) {
    const fs::path map = work / "ports";
    fs::remove(map);
    ::setenv("FWLOAD_SERIALCOMM", map.c_str(), 1);

    const fs::path firmware = work / "bench.EFM";
    fwimage::WriteFileBytes(
        firmware.string(),
        fwimage::BuildUpdateFile({.type = 1, .address = 0, .length = BLOCK_SIZE * blockCount},
                                 fwimage::PatternBody(BLOCK_SIZE * blockCount, 7)));

    std::vector<std::unique_ptr<simtest::SimProcess>> sims;
    for (int i = 0; i < devices; ++i) {
        const fs::path out = work / ("device" + std::to_string(i));
        fs::remove_all(out);
        fs::create_directories(out);
        char name[32];
        std::snprintf(name, sizeof name, "\\Device\\USBSER%03d", i);
        std::vector<std::string> args{"--map",         map.string(),
                                      "--name",        name,
                                      "--out",         out.string(),
                                      "--block-size",  std::to_string(BLOCK_SIZE),
                                      "--block-count", std::to_string(blockCount)};
        if (usbFrames) {
            args.push_back("--usb-frames");
        }
        sims.push_back(std::make_unique<simtest::SimProcess>(args));
    }

    station::StationOptions options;
    options.fwloadProgram = fwload;
    station::StationWindow window(options,
                                  QString::fromStdString((work / "station.conf").string()));
    window.show();
    station::StationController& controller = window.Controller();

    Figures figures;
    std::map<QByteArray, QElapsedTimer> started;
    QObject::connect(&controller, &station::StationController::runChanged,
                     [&](const station::DeviceRunState& state) {
                         // A device is told as it is plugged in too: its run starts later.
                         if (state.Running() && !started.contains(state.port)) {
                             started[state.port].start();
                         }
                     });
    QObject::connect(&controller, &station::StationController::runEnded,
                     [&](const station::DeviceRunState& state) {
                         figures.deviceSeconds.push_back(
                             static_cast<double>(started[state.port].elapsed()) / 1000.0);
                         if (state.phase == station::RunPhase::Passed) {
                             ++figures.passed;
                         }
                     });

    QElapsedTimer wall;
    double threadCpuAtProbe = CpuSeconds(RUSAGE_THREAD);
    // The event loop's longest absence from a short timer: how long the window froze.
    QElapsedTimer sinceProbe;
    sinceProbe.start();
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const double stall = static_cast<double>(sinceProbe.nsecsElapsed()) / 1e6 - STALL_PROBE_MS;
        const double threadCpu = CpuSeconds(RUSAGE_THREAD);
        if (stall > figures.longestStallMs) {
            figures.longestStallMs = stall;
            figures.longestStallAtSeconds = static_cast<double>(wall.elapsed()) / 1000.0;
            figures.longestStallOwnMs = (threadCpu - threadCpuAtProbe) * 1000.0;
        }
        threadCpuAtProbe = threadCpu;
        if (wall.elapsed() > 1000) {
            figures.longestStallAfterStartMs = std::max(figures.longestStallAfterStartMs, stall);
        }
        sinceProbe.restart();
    });

    station::Profile profile;
    profile[station::Kind::Firmware] = {.ticked = true, .path = firmware.string().c_str()};
    const double stationBefore = CpuSeconds(RUSAGE_SELF);
    const double childrenBefore = CpuSeconds(RUSAGE_CHILDREN);
    wall.start();
    controller.Arm(profile);
    if (probeStalls) {
        probe.start(STALL_PROBE_MS);
    }
    sinceProbe.restart();
    // Ends when the last device has ended, or at the limit.
    QEventLoop untilDone;
    QObject::connect(&controller, &station::StationController::runEnded, &untilDone, [&] {
        if (static_cast<int>(figures.deviceSeconds.size()) >= devices) {
            untilDone.quit();
        }
    });
    QTimer::singleShot(RUN_LIMIT_MS, &untilDone, &QEventLoop::quit);
    untilDone.exec();
    probe.stop();
    figures.wallSeconds = static_cast<double>(wall.elapsed()) / 1000.0;
    figures.stationCpuSeconds = CpuSeconds(RUSAGE_SELF) - stationBefore;
    // The children are reaped as they end; the simulators still run and are not counted.
    figures.childrenCpuSeconds = CpuSeconds(RUSAGE_CHILDREN) - childrenBefore;
    controller.Disarm();
    return figures;
}

double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void Report(const char* mode, int devices, const Figures& f, double lone) {
    const auto [fastest, slowest] =
        f.deviceSeconds.empty()
            ? std::pair{0.0, 0.0}
            : std::pair{*std::min_element(f.deviceSeconds.begin(), f.deviceSeconds.end()),
                        *std::max_element(f.deviceSeconds.begin(), f.deviceSeconds.end())};
    std::printf("%-6s %d device%s  passed %d/%d  each %.2f..%.2f s, slowest %.2fx a lone one  "
                "station %.2f%% of a core  children %.1f s (%.0f%% of a core each)\n",
                mode, devices, devices == 1 ? "" : "s", f.passed, devices, fastest, slowest,
                lone > 0 ? slowest / lone : 0, 100.0 * f.stationCpuSeconds / f.wallSeconds,
                f.childrenCpuSeconds, 100.0 * f.childrenCpuSeconds / (f.wallSeconds * devices));
    std::fflush(stdout);
}

void ReportStalls(const char* mode, int devices, const Figures& f) {
    std::printf("%-6s %d device%s  passed %d/%d  the window's longest stall %.1f ms (at %.1f s, "
                "%.1f ms of it its own work); after the first second %.1f ms\n",
                mode, devices, devices == 1 ? "" : "s", f.passed, devices, f.longestStallMs,
                f.longestStallAtSeconds, f.longestStallOwnMs, f.longestStallAfterStartMs);
    std::fflush(stdout);
}

Settings ParseSettings(int argc, char** argv) {
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : "";
        if (arg == "--block-count" && i + 1 < argc) {
            settings.blockCount = static_cast<std::uint32_t>(std::strtoul(value, nullptr, 10));
            ++i;
        } else if (arg == "--devices" && i + 1 < argc) {
            settings.devices.clear();
            for (const char* p = value; *p != '\0';) {
                char* end = nullptr;
                settings.devices.push_back(static_cast<int>(std::strtol(p, &end, 10)));
                p = *end == ',' ? end + 1 : end;
            }
            ++i;
        } else if (arg == "--fwload" && i + 1 < argc) {
            settings.fwload = QString::fromLocal8Bit(value);
            ++i;
        } else if (arg == "--mode" && i + 1 < argc) {
            const std::string mode = value;
            settings.frameModes = mode == "pty"      ? std::vector<bool>{false}
                                  : mode == "frames" ? std::vector<bool>{true}
                                                     : std::vector<bool>{false, true};
            ++i;
        } else if (arg == "--no-stalls") {
            settings.stalls = false;
        } else {
            std::fprintf(stderr, "usage: station_bench [--block-count N] [--devices 1,2,4,8,16] "
                                 "[--mode pty|frames|both] [--fwload PROGRAM] [--no-stalls]\n");
            std::exit(2);
        }
    }
    return settings;
}

} // namespace

int main(int argc, char** argv) {
    const Settings settings = ParseSettings(argc, argv);
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    char pattern[] = "/tmp/station-bench-XXXXXX";
    const fs::path work = ::mkdtemp(pattern);
    ::setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (work / "state").c_str(), 1);
    QApplication app(argc, argv);

    std::printf("firmware of %u blocks of %u bytes (%u packets) to each device\n",
                settings.blockCount, BLOCK_SIZE, settings.blockCount * BLOCK_SIZE / 256);
    std::map<bool, double> lone; // a lone device's time, by mode
    for (const bool frames : settings.frameModes) {
        const char* mode = frames ? "frames" : "pty";
        for (const int devices : settings.devices) {
            const Figures figures =
                RunStation(work, devices, frames, settings.blockCount, false, settings.fwload);
            if (devices == 1) {
                lone[frames] = Median(figures.deviceSeconds);
            }
            Report(mode, devices, figures, lone[frames]);
        }
    }
    // How live the window stays with that many tiles updating at once.
    for (const bool frames : settings.frameModes) {
        for (const int devices : settings.devices) {
            if (settings.stalls) {
                const Figures figures =
                    RunStation(work, devices, frames, settings.blockCount, true, settings.fwload);
                ReportStalls(frames ? "frames" : "pty", devices, figures);
            }
        }
    }
    fs::remove_all(work);
    return 0;
}
