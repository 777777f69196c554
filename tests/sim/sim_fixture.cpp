#include "sim_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace simtest {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::map<std::string, std::string> readKeyValues(const fs::path& path) {
    std::map<std::string, std::string> values;
    std::istringstream text(readFile(path));
    for (std::string line; std::getline(text, line);) {
        if (const auto equals = line.find('='); equals != std::string::npos) {
            values[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return values;
}

std::vector<std::string> logLines(const fs::path& log, std::string_view prefix) {
    std::vector<std::string> lines;
    std::istringstream text(readFile(log));
    for (std::string line; std::getline(text, line);) {
        if (line.starts_with(prefix)) {
            lines.push_back(line);
        }
    }
    return lines;
}

std::string hexOf(const std::string& bytes) {
    std::string text;
    char digits[4];
    for (const char byte : bytes) {
        std::snprintf(digits, sizeof digits, "%s%02x", text.empty() ? "" : " ",
                      unsigned(std::uint8_t(byte)));
        text += digits;
    }
    return text;
}

bool waitFor(const std::function<bool()>& condition, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void SimTest::SetUp() {
    std::string pattern = (fs::temp_directory_path() / "fwload-sim-test.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
}

void SimTest::TearDown() {
    sims_.clear();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

SimProcess& SimTest::startSim(std::vector<std::string> knobs) {
    std::vector<std::string> args{"--map", mapPath().string(), "--out", outDir().string(),
                                  "--log", logPath().string()};
    args.insert(args.end(), knobs.begin(), knobs.end());
    sims_.push_back(std::make_unique<SimProcess>(args));
    return *sims_.back();
}

fs::path SimTest::record(int transfer, const char* extension) const {
    char name[32];
    std::snprintf(name, sizeof name, "%03d.%s", transfer, extension);
    return outDir() / name;
}

} // namespace simtest
