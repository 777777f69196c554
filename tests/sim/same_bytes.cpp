#include "same_bytes.h"

#include <algorithm>

namespace simtest {

::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
    const auto [at, _] =
        std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    if (actual.size() == expected.size() && at == actual.end()) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "sizes " << actual.size() << " and " << expected.size()
                                         << ", first difference at " << (at - actual.begin());
}

} // namespace simtest
