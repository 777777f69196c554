// The progress position, also for totals near 4 GiB where bytes x 100 leaves 32 bits.
#include <gtest/gtest.h>
#include <ostream>

#include "transfer/progress_percent.h"

namespace {

struct ProgressCase {
    std::uint64_t bytesSent;
    std::uint32_t totalBytes;
    std::int32_t percent;
};

void PrintTo(const ProgressCase& c, std::ostream* out) {
    *out << c.bytesSent << " of " << c.totalBytes;
}

class ProgressPercentTest : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(ProgressPercentTest, IsTheShareSentCappedAt100) {
    const ProgressCase& c = GetParam();
    EXPECT_EQ(ProgressPercent(c.bytesSent, c.totalBytes), c.percent);
}

INSTANTIATE_TEST_SUITE_P(
    Shares, ProgressPercentTest,
    ::testing::Values(ProgressCase{0, 4096, 0}, ProgressCase{256, 4096, 6},
                      ProgressCase{1024, 4096, 25}, ProgressCase{4096, 4096, 100},
                      // Half of 86 MB: the 32-bit product would have wrapped to 0.
                      ProgressCase{43'000'064, 86'000'128, 50},
                      ProgressCase{0x7FFFFF80, 0xFFFFFF00, 50},
                      ProgressCase{0xFFFFFE00, 0xFFFFFF00, 99},
                      ProgressCase{0xFFFFFF00, 0xFFFFFF00, 100},
                      // Blocks of 100 bytes: the third packet passes a total of 300.
                      ProgressCase{768, 300, 100}, ProgressCase{256, 0, 100}));

} // namespace
