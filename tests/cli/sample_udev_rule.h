// The documented rule, packaging/70-fwload.rules, with a device's ids filled in: what
// fwload --udev-rule prints must grant exactly what it grants.
#pragma once

#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace clitest {

inline std::string SampleRuleFor(const std::string& vendor, const std::string& product) {
    std::ifstream in(FWLOAD_SOURCE_DIR "/packaging/70-fwload.rules");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("SUBSYSTEM==")) {
            line.replace(line.find("VVVV"), 4, vendor);
            line.replace(line.find("PPPP"), 4, product);
            return line;
        }
    }
    ADD_FAILURE() << "no rule line in packaging/70-fwload.rules";
    return {};
}

} // namespace clitest
