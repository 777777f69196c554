// The progress of a file as the shell shows it: the bar's text (bytes, rate, time left), and
// what reaches standard output, on a terminal (the bar redrawn in place under the log's
// lines) and on a pipe (a line per 10%, nothing a log file would show as garbage).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/report/progress_display.h"

namespace {

using fwcli::FormatBar;
using fwcli::FormatStep;
using fwcli::ProgressDisplay;
using fwcli::ProgressSample;

struct BarCase {
    const char* what;
    ProgressSample sample;
    int width;
    std::string bar;
};

const BarCase kBarCases[] = {
    {"nothing yet: no rate and no time",
     {0, 0, 26624, 0.0},
     10,
     "[----------]   0%  0 B / 26.0 KiB"},
    {"bytes but no time measured yet",
     {10, 2662, 26624, 0.0},
     10,
     "[#---------]  10%  2.6 KiB / 26.0 KiB"},
    {"half, 256 B/s, two seconds left",
     {50, 512, 1024, 2.0},
     10,
     "[#####-----]  50%  512 B / 1.0 KiB  256 B/s  0:02 left"},
    {"done",
     {100, 2048, 2048, 1.0},
     10,
     "[##########] 100%  2.0 KiB / 2.0 KiB  2.0 KiB/s  0:00 left"},
    {"bytes below and at a KiB",
     {99, 1023, 1024, 1.0},
     4,
     "[###-]  99%  1023 B / 1.0 KiB  1023 B/s  0:00 left"},
    {"minutes and seconds",
     {1, 600, 60600, 1.0},
     10,
     "[----------]   1%  600 B / 59.2 KiB  600 B/s  1:40 left"},
    {"more than an hour stays in minutes",
     {0, 1, 1048576, 1.0},
     10,
     "[----------]   0%  1 B / 1024.0 KiB  1 B/s  17476:15 left"},
    {"a percent past 100 fills the bar once",
     {150, 3000, 2048, 1.0},
     10,
     "[##########] 100%  2.9 KiB / 2.0 KiB  2.9 KiB/s  0:00 left"},
    {"a negative percent leaves it empty",
     {-5, 0, 2048, 1.0},
     10,
     "[----------]   0%  0 B / 2.0 KiB"},
    {"a rate below a byte a second",
     {0, 1, 100, 4.0},
     10,
     "[----------]   0%  1 B / 100 B  0 B/s  6:36 left"},
};

TEST(FormatBar, ShowsBytesRateAndTimeLeft) {
    for (const BarCase& c : kBarCases) {
        EXPECT_EQ(FormatBar(c.sample, c.width), c.bar) << c.what;
    }
}

TEST(FormatStep, NamesTheFileItsShareAndItsBytes) {
    EXPECT_EQ(FormatStep("Firmware file", {40, 10650, 26624, 3.0}),
              "Firmware file: 40% (10.4 KiB of 26.0 KiB)");
    EXPECT_EQ(FormatStep("Voice file", {100, 768, 768, 0.0}), "Voice file: 100% (768 B of 768 B)");
}

// A stream in memory in place of standard output: what the display wrote, as it wrote it.
class Output {
public:
    Output() : file_(::open_memstream(&data_, &size_)) {}
    ~Output() {
        std::fclose(file_);
        std::free(data_);
    }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    std::FILE* file() const { return file_; }
    // Everything written since the last call.
    std::string Taken() {
        std::fflush(file_);
        std::string text(data_ + taken_, size_ - taken_);
        taken_ = size_;
        return text;
    }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t taken_ = 0;
    std::FILE* file_;
};

TEST(ProgressDisplayOnAPipe, ALinePerTenPercentAlsoForStepsJumpedOver) {
    Output out;
    ASSERT_NE(out.file(), nullptr);
    ProgressDisplay display(out.file(), false);

    display.Update(50, 500, 1000); // before any file: nothing
    EXPECT_EQ(out.Taken(), "");
    display.StartFile("Firmware file");
    display.Update(5, 50, 1000);
    EXPECT_EQ(out.Taken(), "");
    display.Update(10, 100, 1000);
    EXPECT_EQ(out.Taken(), "Firmware file: 10% (100 B of 1000 B)\n");
    display.Update(10, 105, 1000); // the same percent again
    EXPECT_EQ(out.Taken(), "");
    // A jump from 10% to 35%: 20% and 30% each once, with the bytes they stand for.
    display.Update(35, 350, 1000);
    EXPECT_EQ(out.Taken(), "Firmware file: 20% (200 B of 1000 B)\n"
                           "Firmware file: 30% (300 B of 1000 B)\n");
    display.Line("a status line");
    EXPECT_EQ(out.Taken(), "a status line\n");
    display.Update(100, 1000, 1000);
    EXPECT_EQ(out.Taken(), "Firmware file: 40% (400 B of 1000 B)\n"
                           "Firmware file: 50% (500 B of 1000 B)\n"
                           "Firmware file: 60% (600 B of 1000 B)\n"
                           "Firmware file: 70% (700 B of 1000 B)\n"
                           "Firmware file: 80% (800 B of 1000 B)\n"
                           "Firmware file: 90% (900 B of 1000 B)\n"
                           "Firmware file: 100% (1000 B of 1000 B)\n");
    display.Finish();
    EXPECT_EQ(out.Taken(), "");

    // The next file counts from its own start.
    display.StartFile("Voice file");
    display.Update(20, 200, 1000);
    EXPECT_EQ(out.Taken(), "Voice file: 10% (100 B of 1000 B)\n"
                           "Voice file: 20% (200 B of 1000 B)\n");
    display.Finish();
    display.Update(30, 300, 1000); // after its end: nothing
    EXPECT_EQ(out.Taken(), "");
}

TEST(ProgressDisplayOnATerminal, TheBarIsRedrawnInPlaceUnderTheLines) {
    Output out;
    ASSERT_NE(out.file(), nullptr);
    ProgressDisplay display(out.file(), true);
    const std::string redraw = "\r\033[K";
    const std::string half = "[###############---------------]  50%  512 B / 1.0 KiB";

    display.Line("before any file");
    EXPECT_EQ(out.Taken(), "before any file\n");
    display.StartFile("Firmware file");
    display.Update(50, 512, 1024);
    // The rate and time left follow when the clock has moved; the bar itself is fixed.
    std::string bar = out.Taken();
    EXPECT_EQ(bar.substr(0, redraw.size() + half.size()), redraw + half) << bar;
    EXPECT_EQ(bar.find('\n'), std::string::npos) << bar;

    // A line of the log clears the bar, takes its place, and the bar comes back under it.
    display.Line("Firmware file is downloading....................");
    std::string lines = out.Taken();
    const std::string cleared = redraw + "Firmware file is downloading....................\n";
    EXPECT_EQ(lines.substr(0, cleared.size()), cleared) << lines;
    EXPECT_EQ(lines.substr(cleared.size(), redraw.size() + half.size()), redraw + half) << lines;
    EXPECT_EQ(lines.find('\n', cleared.size()), std::string::npos) << lines;

    // The bar stays as it is, the cursor on a fresh line; only once.
    display.Finish();
    EXPECT_EQ(out.Taken(), "\n");
    display.Finish();
    EXPECT_EQ(out.Taken(), "");
    display.Line("after");
    EXPECT_EQ(out.Taken(), "after\n");
}

TEST(ProgressDisplayOnATerminal, AFinishedFileIsNotRedrawnByALaterLine) {
    Output out;
    ASSERT_NE(out.file(), nullptr);
    ProgressDisplay display(out.file(), true);
    display.StartFile("Firmware file");
    display.Update(100, 1024, 1024);
    display.Finish();
    out.Taken();
    display.Line("Downloading OK !!!");
    EXPECT_EQ(out.Taken(), "Downloading OK !!!\n");
}

} // namespace
