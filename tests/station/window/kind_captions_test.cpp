// The station names the kinds and filters their files as the main window does: its
// captions and pickers are checked against the updater's own table of kinds.
#include <gtest/gtest.h>

#include "station/ui/kind_captions.h"
#include "transfer/update_kinds.h"

namespace stationtest {
namespace {

QString Text(LPCTSTR text) {
    return QString::fromStdU16String(text);
}

TEST(KindCaptionsTest, ThePickersFiltersAreTheMainWindowsOwnInTheUpdatersOrder) {
    ASSERT_EQ(station::KIND_COUNT, KIND_COUNT);
    for (int index = 0; index < KIND_COUNT; ++index) {
        const auto kind = static_cast<station::Kind>(index);
        EXPECT_EQ(station::KindName(kind).toStdString(), UPDATE_KINDS[index].option);
        EXPECT_EQ(station::KindFilterDescription(kind),
                  Text(UPDATE_KINDS[index].filterDescription));
        EXPECT_EQ(station::KindWildcard(kind), Text(UPDATE_KINDS[index].wildcard));
    }
}

} // namespace
} // namespace stationtest
