// A private system bus for a test: a dbus-daemon of its own (its own configuration, its
// own socket in the test's folder), and on it, when asked, the stand-in for logind
// (fwload-test-login1) that records every inhibitor taken and when it is let go. A program
// is pointed at it with DBUS_SYSTEM_BUS_ADDRESS.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace login1test {

// One line of the stand-in's record: a call of Inhibit, its answer, or the hang-up of the
// descriptor it answered with; how far the device had got at that moment.
struct InhibitorEvent {
    std::string what;      // "inhibit", "answer" or "release"
    int number = 0;        // the call it belongs to, from 1
    int starts = 0;        // the device's data phases begun
    int packets = 0;       // the device's accepted packets
    std::string arguments; // of "inhibit": what|who|why|mode
};

class Login1Bus {
public:
    // Starts the bus; a failure is a test failure (ADD_FAILURE) and address() is empty.
    explicit Login1Bus(const std::filesystem::path& folder);
    ~Login1Bus();
    Login1Bus(const Login1Bus&) = delete;
    Login1Bus& operator=(const Login1Bus&) = delete;

    const std::string& address() const { return address_; }

    // Starts the stand-in on the bus (after stopping one that runs), with a fresh record.
    // It reads the simulated device's traffic log to note how far the device had got.
    // knobs: {"--answer-after-ms", "600"}, {"--silent"}.
    void StartLogin1(const std::filesystem::path& deviceLog, std::vector<std::string> knobs = {});
    void StopLogin1();

    // The record so far; empty when no stand-in was started.
    std::vector<InhibitorEvent> Events() const;
    // The first event of this kind and call, if it has happened.
    std::optional<InhibitorEvent> Find(const std::string& what, int number = 1) const;
    // The record as text, for a failure's message.
    std::string RecordText() const;

private:
    std::filesystem::path folder_;
    std::string address_;
    pid_t daemon_ = -1;
    pid_t login1_ = -1;
};

} // namespace login1test
