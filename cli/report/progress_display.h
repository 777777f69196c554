// The progress of the file being sent, on standard output: on a terminal a bar redrawn in
// place with percentage, bytes, rate and time left; elsewhere one line per 10%.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace fwcli {

struct ProgressSample {
    int percent;
    std::uint64_t bytesDone;
    std::uint64_t bytesTotal;
    double seconds; // since the file started
};

// "[#########-----------]  45%  11.7 KiB / 26.0 KiB  3.1 KiB/s  0:04 left"
std::string FormatBar(const ProgressSample& sample, int barWidth);
// "Firmware file: 40% (10.4 KiB of 26.0 KiB)"
std::string FormatStep(const std::string& label, const ProgressSample& sample);

class ProgressDisplay {
public:
    ProgressDisplay(std::FILE* out, bool terminal);

    // A line of the status log, printed above the bar.
    void Line(const std::string& text);
    // A new file is being sent, under this label.
    void StartFile(std::string label);
    // The bytes the device has taken of those the file's transfer sends.
    void Update(int percent, std::uint64_t bytesDone, std::uint64_t bytesTotal);
    // The bar, if any, stays as it is and the cursor goes to a fresh line.
    void Finish();

private:
    void ClearBar();

    std::FILE* out_;
    bool terminal_;
    bool barShown_ = false;
    bool started_ = false;
    std::string label_;
    std::uint64_t bytesDone_ = 0;
    std::uint64_t bytesTotal_ = 0;
    int percent_ = -1;
    int lastStep_ = 0;
    std::chrono::steady_clock::time_point start_;
};

} // namespace fwcli
