// An update file far larger than any device area, as when a disk image is picked by
// mistake: a 3 GiB sparse firmware file whose header announces a body that fits the
// device (the rest of the file is never sent). Drives the real dialog (offscreen) against
// fwload-sim and reports the process's peak resident memory (getrusage) before and after
// DOWNLOAD, and the time from DOWNLOAD to the first packet on the device.
//
// Usage: large_file_bench [--gib N]
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/fwloaddlg.h"
#include "app/shared_state.h"
#include "platform/afx/automation_test.h"
#include "sim_process.h"
#include "update_file_builder.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t BLOCK_SIZE = 4096;
constexpr std::uint32_t BLOCK_COUNT = 16;
constexpr std::uint32_t PACKET_SIZE = 256;
constexpr int CONNECT_LIMIT_MS = 15000;
constexpr int FIRST_PACKET_LIMIT_MS = 600000;
constexpr int TRANSFER_LIMIT_MS = 600000;

int Fail(const char* what) {
    std::fprintf(stderr, "large_file_bench: %s\n", what);
    return 1;
}

double PeakResidentMiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0; // ru_maxrss is in KiB
}

// The header and a body that fits the device; then a hole up to `size` bytes.
bool MakeSparseFirmware(const fs::path& path, std::uint64_t size, std::uint32_t bodyLength) {
    const std::vector<std::uint8_t> head =
        fwimage::BuildUpdateFile({1, 0, bodyLength}, std::vector<std::uint8_t>{});
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size()) &&
                    ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    ::close(fd);
    return ok;
}

std::uintmax_t RecordedBytes(const fs::path& file) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(file, error);
    return error ? 0 : size;
}

int Run(const fs::path& folder, std::uint64_t fileSize) {
    const fs::path map = folder / "serialcomm";
    const fs::path device = folder / "device";
    ::setenv("FWLOAD_SERIALCOMM", map.c_str(), 1);
    simtest::SimProcess sim({"--map", map.string(), "--out", device.string(), "--block-size",
                             std::to_string(BLOCK_SIZE), "--block-count",
                             std::to_string(BLOCK_COUNT)});
    if (!sim.ready()) {
        return Fail("fwload-sim did not start");
    }
    const std::uint32_t area = BLOCK_SIZE * BLOCK_COUNT;
    const fs::path firmware = folder / "disk-image.EFM";
    if (!MakeSparseFirmware(firmware, fileSize, area)) {
        return Fail("cannot make the sparse file");
    }

    auto dlg = std::make_unique<CfwloadDlg>();
    dlg->Create(IDD_FWLOAD_DIALOG);
    if (!automation::RunUntil(
            [&] { return g_bootloaderSeen == 1 && automation::ControlEnabled(*dlg, IDC_DOWNLOAD); },
            CONNECT_LIMIT_MS, 50)) {
        return Fail("the device was not identified");
    }
    automation::Click(*dlg, IDC_CHECK_FIRMWARE);
    automation::QueueFilePickerAnswer(firmware.string());
    automation::Click(*dlg, IDC_BROWSE_FIRMWARE);
    const double residentBefore = PeakResidentMiB();

    const auto pressed = Clock::now();
    automation::Click(*dlg, IDC_DOWNLOAD);
    const fs::path received = device / "001.bin";
    // The device records each packet as it takes it.
    const bool firstPacket = automation::RunUntil(
        [&] { return RecordedBytes(received) >= PACKET_SIZE || g_downloading == 0; },
        FIRST_PACKET_LIMIT_MS, 1);
    const double toFirstPacket = std::chrono::duration<double>(Clock::now() - pressed).count();
    const bool ended = automation::RunUntil(
        [&] { return g_downloading == 0 && automation::ControlEnabled(*dlg, IDC_DOWNLOAD); },
        TRANSFER_LIMIT_MS, 50);
    const double residentPeak = PeakResidentMiB();
    const auto boxes = automation::MessageBoxesSeen();
    const bool succeeded = ended && !boxes.empty() &&
                           boxes.back().text == _T("Downloading OK !!!\r\n") &&
                           RecordedBytes(received) == area;
    automation::Click(*dlg, IDC_EXIT);
    dlg.reset();

    std::printf("file: %.2f GiB (sparse), header length %u bytes, device area %u bytes\n",
                static_cast<double>(fileSize) / (1 << 30), area, area);
    std::printf("peak resident before DOWNLOAD: %8.1f MiB\n", residentBefore);
    std::printf("peak resident after the run:   %8.1f MiB\n", residentPeak);
    if (firstPacket && RecordedBytes(received) >= PACKET_SIZE) {
        std::printf("DOWNLOAD to the first packet:  %8.3f s\n", toFirstPacket);
    } else {
        std::printf("DOWNLOAD to the first packet:  none\n");
    }
    std::printf("result: %s\n", succeeded ? "Downloading OK !!!, every byte" : "FAILED");
    return succeeded ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    std::uint64_t gib = 3;
    if (argc == 3 && std::string(argv[1]) == "--gib" && std::atoi(argv[2]) > 0) {
        gib = static_cast<std::uint64_t>(std::atoi(argv[2]));
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: large_file_bench [--gib N]\n");
        return 2;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    automation::EnsureApplication();
    std::string pattern = (fs::temp_directory_path() / "fwload-large.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return Fail("cannot make a temporary folder");
    }
    const int status = Run(pattern, gib << 30);
    std::error_code ignored;
    fs::remove_all(pattern, ignored);
    return status;
}
