// fwload --doctor against the real fwload-sim with a real process holding its port, a system
// bus that never answers, and this machine's own facts: a clear report, the holder named, no
// hang, and nothing written.
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "service_bench_support.h"
#include "silent_bus.h"

extern char** environ;

namespace clitest {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A doctor's run: the facts are read at once and the bus is given 2 s at most.
constexpr std::chrono::seconds DOCTOR_LIMIT{60};

// Another program with the port open, as a serial terminal left running would have it:
// `sleep` with the port as its standard input.
class PortHolder {
public:
    explicit PortHolder(const std::string& port) : port_(port) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, port.c_str(), O_RDWR | O_NOCTTY, 0);
        const char* argv[] = {"sleep", "600", nullptr};
        EXPECT_EQ(
            ::posix_spawnp(&pid_, "sleep", &actions, nullptr, const_cast<char**>(argv), environ),
            0);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~PortHolder() { Stop(); }

    pid_t pid() const { return pid_; }
    // Once `sleep` runs with the port open.
    bool Holding() const {
        char target[256];
        const std::string fd = "/proc/" + std::to_string(pid_) + "/fd/0";
        const ssize_t length = ::readlink(fd.c_str(), target, sizeof target);
        return length > 0 && std::string(target, static_cast<std::size_t>(length)) == port_ &&
               simtest::readFile("/proc/" + std::to_string(pid_) + "/comm") == "sleep\n";
    }
    void Stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    std::string port_;
    pid_t pid_ = -1;
};

class DoctorTest : public ServiceBenchTest {};

TEST_F(DoctorTest, NamesWhoHoldsTheSimulatorsPortAndWaitsNoLongerForASilentBus) {
    auto& device = StartDevice("doctor", {});
    const std::string port = device.slavePath();
    PortHolder holder(port);
    ASSERT_TRUE(simtest::waitFor([&] { return holder.Holding(); }, 30s));
    const std::string heldBy = "held by sleep (pid " + std::to_string(holder.pid()) + ")";

    SilentBus bus(folder() / "bus");
    auto environment = Environment();
    environment["DBUS_SYSTEM_BUS_ADDRESS"] = bus.address();
    {
        SCOPED_TRACE("text, a bus that never answers");
        const CommandResult result = RunCommand({"--doctor"}, environment, DOCTOR_LIMIT);
        ASSERT_TRUE(result.exitedNormally) << "still running after a minute";
        EXPECT_EQ(result.status, 1) << result.out << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(LineWith(result.out, "usb-port").starts_with("ok ")) << result.out;
        EXPECT_EQ(LineWith(result.out, "port-holders"),
                  "fail     port-holders   " + port + ": " + heldBy)
            << result.out;
        // The simulator holds the far end of its pseudo-terminal: that is the device, not a
        // program in its way.
        EXPECT_EQ(result.out.find("fwload-sim (pid"), std::string::npos) << result.out;
        EXPECT_EQ(LineWith(result.out, "system-bus"),
                  "warning  system-bus     did not answer within 2 s: fwload does not wait for "
                  "it, and ModemManager's state stays unknown")
            << result.out;
        EXPECT_GE(bus.connections(), 1U) << "the bus was never asked";
        EXPECT_TRUE(result.out.ends_with("fwload: 1 check failed, 2 warnings\n")) << result.out;
    }
    // No bus at all from here on: the answer is at once.
    environment["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + (folder() / "no-bus").string();
    {
        SCOPED_TRACE("JSON, --port");
        const CommandResult result =
            RunCommand({"--doctor", "--json", "--port", port}, environment, DOCTOR_LIMIT);
        ASSERT_TRUE(result.exitedNormally);
        EXPECT_EQ(result.status, 1) << result.out << result.err;
        EXPECT_TRUE(ValidEvents(folder(), result.out));
        EXPECT_EQ(Count(result.out, "{\"event\":\"check\","), 9U) << result.out;
        EXPECT_NE(LineWith(result.out, "\"check\":\"port-holders\"")
                      .find("\"result\":\"fail\",\"finding\":\"" + heldBy +
                            "\",\"fix\":\"Close sleep (pid " + std::to_string(holder.pid()) +
                            "), or wait for it to end: the device must have the port to "
                            "itself.\",\"held_by\":[{\"pid\":" +
                            std::to_string(holder.pid()) + ",\"name\":\"sleep\"}]}"),
                  std::string::npos)
            << result.out;
    }
    holder.Stop();
    {
        SCOPED_TRACE("the holder gone");
        const CommandResult result =
            RunCommand({"--doctor", "--port", port}, environment, DOCTOR_LIMIT);
        ASSERT_TRUE(result.exitedNormally);
        EXPECT_EQ(result.status, 0) << result.out << result.err;
        EXPECT_EQ(LineWith(result.out, "port-holders"),
                  "ok       port-holders   " + port + ": no other program has it open")
            << result.out;
    }
    // Looking is all it does: no history made, nothing sent to the device.
    EXPECT_FALSE(fs::exists(folder() / "state")) << "a history folder was made";
    EXPECT_EQ(Count(simtest::readFile(DeviceLog("doctor")), "RX "), 0U);
}

bool AnyCdcAcmPort() {
    std::error_code error;
    for (const fs::directory_entry& tty : fs::directory_iterator("/sys/class/tty", error)) {
        std::error_code none;
        if (fs::read_symlink(tty.path() / "device/driver", none).filename() == "cdc_acm") {
            return true;
        }
    }
    return false;
}

// The facts of the machine the tests run on, none stood in for: whatever they are, a report
// that a terminal shows plainly and a script can read, soon.
TEST_F(DoctorTest, GivesAClearReportOfThisMachine) {
    std::map<std::string, std::string> environment{
        {"FWLOAD_SERIALCOMM", ""},
        {"FWLOAD_UDEV_RECORD", ""},
        {"XDG_STATE_HOME", (folder() / "state").string()}};
    const CommandResult text = RunCommand({"--doctor"}, environment, DOCTOR_LIMIT);
    ASSERT_TRUE(text.exitedNormally) << "still running after a minute";
    EXPECT_EQ(text.err, "");
    std::istringstream lines(text.out);
    std::string line;
    std::string last;
    while (std::getline(lines, line)) {
        const bool item = line.starts_with("ok       ") || line.starts_with("warning  ") ||
                          line.starts_with("fail     ");
        const bool fix = line.starts_with("         fix: ") || line.starts_with("              ");
        EXPECT_TRUE(item || fix || (line.starts_with("fwload: ") && lines.peek() == EOF)) << line;
        last = line;
    }
    EXPECT_TRUE(last.starts_with("fwload: ")) << text.out;
    for (const char* check :
         {"usb-port ", "modem-manager ", "brltty ", "history ", "system-bus "}) {
        EXPECT_NE(LineWith(text.out, check), "") << check << "\n" << text.out;
    }
    const bool failed =
        text.out.starts_with("fail ") || text.out.find("\nfail ") != std::string::npos;
    EXPECT_EQ(text.status, failed ? 1 : 0) << text.out;
    if (!AnyCdcAcmPort()) {
        EXPECT_TRUE(LineWith(text.out, "usb-port")
                        .starts_with("fail     usb-port       no USB CDC "
                                     "port"))
            << text.out;
        EXPECT_EQ(text.status, 1);
    }

    const CommandResult json = RunCommand({"--doctor", "--json"}, environment, DOCTOR_LIMIT);
    ASSERT_TRUE(json.exitedNormally);
    EXPECT_EQ(json.status, text.status);
    EXPECT_TRUE(ValidEvents(folder(), json.out));

    // A port of another kind is not the device's: only that is said of it.
    const CommandResult other =
        RunCommand({"--doctor", "--port", "/dev/null"}, environment, DOCTOR_LIMIT);
    ASSERT_TRUE(other.exitedNormally);
    EXPECT_EQ(other.status, 1);
    EXPECT_TRUE(LineWith(other.out, "usb-port")
                    .starts_with("fail     usb-port       /dev/null: not a USB CDC port"))
        << other.out;
    for (const char* item : {"port-access", "udev-rule", "port-holders"}) {
        EXPECT_EQ(LineWith(other.out, item), "") << other.out;
    }
    EXPECT_FALSE(fs::exists(folder() / "state")) << "a history folder was made";
}

} // namespace
} // namespace clitest
