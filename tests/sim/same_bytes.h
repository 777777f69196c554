// Whether what a device holds is what it must hold: equal bytes, or where they first differ.
#pragma once

#include <gtest/gtest.h>
#include <string>

namespace simtest {

::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected);

} // namespace simtest
