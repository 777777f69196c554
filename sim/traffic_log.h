// A readable record of the line: "RX 69 00 0d" per read, "TX 42 4f ..." per write,
// "EV <text>" per event. Each line is written out at once, so a test can follow it.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace fwsim {

class TrafficLog {
public:
    // An empty path logs nothing. Throws std::system_error when the file cannot be made.
    explicit TrafficLog(const std::string& path);
    // Each line handed to `sink` instead (the simulator's trace); an empty one logs nothing.
    explicit TrafficLog(std::function<void(std::string_view)> sink);
    ~TrafficLog();
    TrafficLog(const TrafficLog&) = delete;
    TrafficLog& operator=(const TrafficLog&) = delete;

    void received(std::span<const std::uint8_t> bytes);
    void sent(std::span<const std::uint8_t> bytes);
    void event(std::string_view text);

private:
    void bytesLine(std::string_view tag, std::span<const std::uint8_t> bytes);
    void writeLine(std::string line);

    bool enabled() const { return fd_ >= 0 || sink_ != nullptr; }

    int fd_ = -1;
    std::function<void(std::string_view)> sink_;
};

} // namespace fwsim
