// A fresh folder per test for the serial-port map, the recorded transfers and the
// traffic log, and the simulators started in it.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim_process.h"

namespace simtest {

std::string readFile(const std::filesystem::path& path);
// key=value lines; empty when the file is missing.
std::map<std::string, std::string> readKeyValues(const std::filesystem::path& path);
// Lines of the traffic log that start with the prefix.
std::vector<std::string> logLines(const std::filesystem::path& log, std::string_view prefix);
// Bytes as the traffic log writes them: "42 4f 4f".
std::string hexOf(const std::string& bytes);
// Polls the condition until it holds or the limit passes.
bool waitFor(const std::function<bool()>& condition,
             std::chrono::seconds limit = std::chrono::seconds(10));

class SimTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts a simulator on this test's map, out folder and log.
    SimProcess& startSim(std::vector<std::string> knobs = {});

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path mapPath() const { return folder_ / "serialcomm"; }
    std::filesystem::path outDir() const { return folder_ / "out" / "device"; }
    std::filesystem::path logPath() const { return folder_ / "sim.log"; }
    std::filesystem::path record(int transfer, const char* extension) const;

private:
    std::filesystem::path folder_;
    std::vector<std::unique_ptr<SimProcess>> sims_;
};

} // namespace simtest
