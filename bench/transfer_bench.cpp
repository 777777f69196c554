// One firmware transfer of the whole device area (mode d, 4096 x 2048: 32768 packets,
// 8 MiB) through the real dialog to fwload-sim. Prints the wall time, this process's CPU
// time, and the wall time against the floor that the protocol's mandated pauses set.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app/fwloaddlg.h"
#include "app/shared_state.h"
#include "platform/afx/afx_test.h"
#include "sim_process.h"
#include "update_file_builder.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t BLOCK_SIZE = 4096;
constexpr std::uint32_t BLOCK_COUNT = 2048;
constexpr std::uint64_t AREA_BYTES = std::uint64_t{BLOCK_SIZE} * BLOCK_COUNT;
constexpr std::uint64_t PACKETS = AREA_BYTES / 256;
constexpr int CONNECT_LIMIT_MS = 15000;
constexpr int TRANSFER_LIMIT_MS = 600000;

// The pauses the protocol mandates: 1 ms after every accepted packet; per file 100 ms
// before the opening command, 1 ms before and 1 s after "Y" (x64 hosts only), 200 ms,
// 500 ms and 1 s once the file is complete; 100 ms at the run's end.
double FloorSeconds(std::uint64_t packets, bool x64Host) {
    const double perFile = 0.100 + (x64Host ? 0.001 + 1.0 : 0.0) + 0.200 + 0.500 + 1.0;
    return static_cast<double>(packets) * 0.001 + perFile + 0.100;
}

double Seconds(const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

struct CpuTime {
    double user;
    double system;
};

CpuTime ProcessCpuTime() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return {Seconds(usage.ru_utime), Seconds(usage.ru_stime)};
}

int Fail(const char* what) {
    std::fprintf(stderr, "transfer_bench: %s\n", what);
    return 1;
}

int Run(const fs::path& folder) {
    const fs::path map = folder / "serialcomm";
    const fs::path device = folder / "device";
    ::setenv("FWLOAD_SERIALCOMM", map.c_str(), 1);
    simtest::SimProcess sim({"--map", map.string(), "--out", device.string(), "--block-size",
                             std::to_string(BLOCK_SIZE), "--block-count",
                             std::to_string(BLOCK_COUNT)});
    if (!sim.ready()) {
        return Fail("fwload-sim did not start");
    }

    const auto body = fwimage::PatternBody(AREA_BYTES, 1);
    const fs::path firmware = folder / "bench.EFM";
    if (!fwimage::WriteFileBytes(
            firmware.string(),
            fwimage::BuildUpdateFile({1, 0, static_cast<std::uint32_t>(body.size())}, body))) {
        return Fail("cannot write the firmware file");
    }

    auto dlg = std::make_unique<CfwloadDlg>();
    dlg->Create(IDD_FWLOAD_DIALOG);
    if (!afxtest::RunUntil(
            [&] { return g_bootloaderSeen == 1 && afxtest::ControlEnabled(*dlg, IDC_DOWNLOAD); },
            CONNECT_LIMIT_MS)) {
        return Fail("the device was not identified");
    }
    afxtest::Click(*dlg, IDC_CHECK_FIRMWARE);
    afxtest::QueueFilePickerAnswer(firmware.string());
    afxtest::Click(*dlg, IDC_BROWSE_FIRMWARE);
    const bool x64Host = g_hostIs64Bit == 1;

    const CpuTime cpuBefore = ProcessCpuTime();
    const auto start = std::chrono::steady_clock::now();
    afxtest::Click(*dlg, IDC_DOWNLOAD);
    const bool ended = afxtest::RunUntil(
        [&] { return g_downloading == 0 && afxtest::ControlEnabled(*dlg, IDC_DOWNLOAD); },
        TRANSFER_LIMIT_MS);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const CpuTime cpuAfter = ProcessCpuTime();

    afxtest::Click(*dlg, IDC_EXIT);
    dlg.reset();
    if (!ended) {
        return Fail("the run did not end");
    }
    std::vector<std::uint8_t> received;
    fwimage::ReadFileBytes((device / "001.bin").string(), received);
    const auto boxes = afxtest::MessageBoxesSeen();
    const bool succeeded = !boxes.empty() && boxes.back().text == _T("Downloading OK !!!\r\n");

    const double floor = FloorSeconds(PACKETS, x64Host);
    const double user = cpuAfter.user - cpuBefore.user;
    const double system = cpuAfter.system - cpuBefore.system;
    std::printf("firmware at address 0 (mode d), %u x %u: %llu packets, %llu bytes\n", BLOCK_SIZE,
                BLOCK_COUNT, static_cast<unsigned long long>(PACKETS),
                static_cast<unsigned long long>(AREA_BYTES));
    std::printf("result            : %s, device contents %s\n",
                succeeded ? "Downloading OK" : "FAILED", received == body ? "byte-exact" : "WRONG");
    std::printf("wall time         : %.3f s\n", wall);
    std::printf("updater CPU time  : %.3f s (user %.3f s, system %.3f s)\n", user + system, user,
                system);
    std::printf("protocol floor    : %.3f s (%s host)\n", floor, x64Host ? "x64" : "non-x64");
    std::printf("wall / floor      : %.3f\n", wall / floor);
    std::printf("above the floor   : %.3f ms per packet\n",
                (wall - floor) * 1000.0 / static_cast<double>(PACKETS));
    return succeeded && received == body ? 0 : 1;
}

} // namespace

int main() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    afxtest::EnsureApplication();
    std::string pattern = (fs::temp_directory_path() / "fwload-bench.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        return Fail("cannot make a temporary folder");
    }
    const int status = Run(pattern);
    std::error_code ignored;
    fs::remove_all(pattern, ignored);
    return status;
}
