#include "cli/report/progress_display.h"

#include <algorithm>
#include <cmath>

namespace fwcli {
namespace {

constexpr int BAR_WIDTH = 30;
constexpr int STEP_PERCENT = 10;

std::string Kib(std::uint64_t bytes) {
    if (bytes < 1024) {
        return std::to_string(bytes) + " B";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024.0);
    return text;
}

std::string Duration(double seconds) {
    const long whole = std::lround(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

} // namespace

std::string FormatBar(const ProgressSample& sample, int barWidth) {
    const int percent = std::clamp(sample.percent, 0, 100);
    const int filled = percent * barWidth / 100;
    std::string text = "[" + std::string(filled, '#') + std::string(barWidth - filled, '-') + "] ";
    char number[8];
    std::snprintf(number, sizeof number, "%3d%%", percent);
    text += number;
    text += "  " + Kib(sample.bytesDone) + " / " + Kib(sample.bytesTotal);
    // Rate and time left only once there is something to measure them by.
    if (sample.seconds > 0.0 && sample.bytesDone > 0) {
        const double rate = static_cast<double>(sample.bytesDone) / sample.seconds;
        text += "  " + Kib(static_cast<std::uint64_t>(rate)) + "/s";
        const auto left =
            static_cast<double>(sample.bytesTotal - std::min(sample.bytesTotal, sample.bytesDone));
        text += "  " + Duration(left / rate) + " left";
    }
    return text;
}

std::string FormatStep(const std::string& label, const ProgressSample& sample) {
    return label + ": " + std::to_string(sample.percent) + "% (" + Kib(sample.bytesDone) + " of " +
           Kib(sample.bytesTotal) + ")";
}

ProgressDisplay::ProgressDisplay(std::FILE* out, bool terminal) : out_(out), terminal_(terminal) {}

void ProgressDisplay::ClearBar() {
    if (barShown_) {
        std::fputs("\r\033[K", out_);
        barShown_ = false;
    }
}

void ProgressDisplay::Line(const std::string& text) {
    ClearBar();
    std::fprintf(out_, "%s\n", text.c_str());
    if (started_ && terminal_ && percent_ >= 0) {
        const int percent = percent_;
        percent_ = -1;
        Update(percent, bytesDone_, bytesTotal_);
    }
    std::fflush(out_);
}

void ProgressDisplay::StartFile(std::string label) {
    Finish();
    label_ = std::move(label);
    bytesDone_ = 0;
    bytesTotal_ = 0;
    percent_ = -1;
    lastStep_ = 0;
    started_ = true;
    start_ = std::chrono::steady_clock::now();
}

void ProgressDisplay::Update(int percent, std::uint64_t bytesDone, std::uint64_t bytesTotal) {
    if (!started_ || percent == percent_) {
        return;
    }
    percent_ = percent;
    bytesDone_ = bytesDone;
    bytesTotal_ = bytesTotal;
    const ProgressSample sample{
        percent, bytesDone, bytesTotal,
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count()};
    if (terminal_) {
        std::fprintf(out_, "\r\033[K%s", FormatBar(sample, BAR_WIDTH).c_str());
        barShown_ = true;
    } else {
        // Each 10% step once, also when the bar jumps over some: a step passed over is
        // shown with the bytes it stands for.
        while (lastStep_ + STEP_PERCENT <= percent) {
            lastStep_ += STEP_PERCENT;
            ProgressSample step = sample;
            step.percent = lastStep_;
            if (lastStep_ < percent) {
                step.bytesDone = bytesTotal * static_cast<std::uint64_t>(lastStep_) / 100;
            }
            std::fprintf(out_, "%s\n", FormatStep(label_, step).c_str());
        }
    }
    std::fflush(out_);
}

void ProgressDisplay::Finish() {
    if (barShown_) {
        std::fputs("\n", out_);
        barShown_ = false;
        std::fflush(out_);
    }
    started_ = false;
}

} // namespace fwcli
