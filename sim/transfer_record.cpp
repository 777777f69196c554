#include "transfer_record.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fwsim {
namespace {

const char* stateName(TransferState state) {
    switch (state) {
    case TransferState::Running:
        return "running";
    case TransferState::Complete:
        return "complete";
    case TransferState::EndedByE:
        return "ended-by-E";
    case TransferState::Abandoned:
        return "abandoned";
    }
    return "?";
}

std::string reportText(const TransferReport& report) {
    std::ostringstream text;
    text << "mode=" << report.mode << '\n'
         << "block_size=" << report.blockSize << '\n'
         << "block_count=" << report.blockCount << '\n';
    if (report.address) {
        text << "address=0x" << std::hex << *report.address << std::dec << '\n';
    }
    if (report.count) {
        text << "count=" << *report.count << '\n';
    }
    text << "packets=" << report.packets << '\n' << "state=" << stateName(report.state) << '\n';
    if (report.shortestGapAfterAcceptUs) {
        text << "shortest_gap_after_accept_us=" << *report.shortestGapAfterAcceptUs << '\n';
    }
    return text.str();
}

} // namespace

TransferRecorder::TransferRecorder(std::filesystem::path folder) : folder_(std::move(folder)) {
    if (!folder_.empty()) {
        std::filesystem::create_directories(folder_);
    }
}

TransferRecorder::~TransferRecorder() {
    if (binFd_ >= 0) {
        ::close(binFd_);
    }
}

std::filesystem::path TransferRecorder::numbered(const char* extension) const {
    char name[32];
    std::snprintf(name, sizeof name, "%03u.%s", number_, extension);
    return folder_ / name;
}

void TransferRecorder::begin(const TransferReport& report) {
    ++number_;
    if (folder_.empty()) {
        return;
    }
    if (binFd_ >= 0) {
        ::close(binFd_);
    }
    binFd_ = ::open(numbered("bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    update(report);
}

void TransferRecorder::update(const TransferReport& report) {
    if (folder_.empty()) {
        return;
    }
    const auto path = numbered("txt");
    auto temporary = path;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << reportText(report);
    }
    std::error_code ignored; // a record that cannot be written shows up as missing
    std::filesystem::rename(temporary, path, ignored);
}

void TransferRecorder::appendPacket(std::span<const std::uint8_t> packet) {
    if (binFd_ < 0) {
        return;
    }
    while (!packet.empty()) {
        const auto written = ::write(binFd_, packet.data(), packet.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        packet = packet.subspan(std::size_t(written));
    }
}

} // namespace fwsim
