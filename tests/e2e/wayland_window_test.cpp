// The window as a native Wayland client: a headless weston of the test's own, Qt's
// wayland platform, and a whole download to the real simulated device through the real
// dialog, its file picker and its message box.
//
// What a Wayland client cannot do, and what the window does instead:
// - place a window: the compositor places every toplevel; the window places nothing, and
//   its picker and message boxes are children of it (xdg_toplevel.set_parent), so the
//   compositor keeps them over it;
// - show a window icon of its own: Qt sends none on Wayland; the compositor takes the
//   icon and the name from the desktop entry that the window's app id names
//   (org.example.fwload, as the installed org.example.fwload.desktop);
// - learn that it is minimised: xdg-shell never tells a client, so the minimised window's
//   icon painting never runs; the compositor shows the desktop entry's icon instead.
//
// And the fwload program itself, in a Wayland session's environment without
// QT_QPA_PLATFORM: its window opens on the compositor.
//
// Its own program: Qt chooses its platform once, when the application is made, and the
// other end-to-end programs run on the offscreen one.
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <regex>
#include <spawn.h>
#include <sys/wait.h>

#include "app/shared_state.h"
#include "headless_weston.h"
#include "sim_fixture.h"
#include "transfer_harness.h"

extern char** environ;

namespace e2e {
namespace {

namespace fs = std::filesystem;

// The fwload program, started with its window and stopped when the object goes.
class WindowProcess {
public:
    WindowProcess(std::vector<std::string> env, const fs::path& output) {
        std::vector<char*> envp;
        for (auto& entry : env) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        std::string program = FWLOAD_PATH;
        char* argv[] = {program.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~WindowProcess() {
        if (Running()) {
            ::kill(pid_, SIGTERM);
            if (!simtest::waitFor([&] { return !Running(); })) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
            }
        }
    }
    WindowProcess(const WindowProcess&) = delete;
    WindowProcess& operator=(const WindowProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    bool Running() {
        if (pid_ > 0 && !ended_ && ::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            ended_ = true;
        }
        return pid_ > 0 && !ended_;
    }

private:
    pid_t pid_ = -1;
    bool ended_ = false;
};

// The environment of a desktop's Wayland session, on the test's compositor: also an X
// display (one that does not exist), as a session with XWayland has; Qt's platform left
// to the program.
std::vector<std::string> WaylandSessionEnvironment(const HeadlessWeston& compositor) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        if (!text.starts_with("QT_QPA_PLATFORM=") && !text.starts_with("DISPLAY=") &&
            !text.starts_with("WAYLAND_DISPLAY=") && !text.starts_with("XDG_RUNTIME_DIR=") &&
            !text.starts_with("XDG_SESSION_TYPE=") && !text.starts_with("FWLOAD_SERIALCOMM=")) {
            env.emplace_back(text);
        }
    }
    env.push_back("XDG_RUNTIME_DIR=" + compositor.RuntimeDir().string());
    env.push_back("WAYLAND_DISPLAY=" + compositor.SocketName());
    env.push_back("XDG_SESSION_TYPE=wayland");
    env.push_back("DISPLAY=:97");
    // No port map: the window looks for a device and finds none.
    env.push_back("FWLOAD_SERIALCOMM=" + (compositor.RuntimeDir() / "no-ports").string());
    return env;
}

TEST(WaylandProgramTest, TheWindowOpensOnTheCompositorOfAWaylandSession) {
    HeadlessWeston compositor;
    ASSERT_TRUE(compositor.Failure().empty())
        << "no Wayland compositor to run on: " << compositor.Failure();
    const fs::path output = compositor.RuntimeDir() / "fwload.out";
    WindowProcess window(WaylandSessionEnvironment(compositor), output);
    ASSERT_TRUE(window.Started()) << "cannot start " << FWLOAD_PATH;

    // The window's toplevel names the desktop entry: from it the compositor takes the
    // window's icon and name.
    const std::string toplevel = ".set_app_id(\"org.example.fwload\")";
    const bool shown = simtest::waitFor(
        [&] { return !window.Running() || compositor.Log().find(toplevel) != std::string::npos; },
        std::chrono::seconds(60));
    EXPECT_TRUE(shown && window.Running())
        << "no window of fwload's on the compositor; fwload said:\n"
        << simtest::readFile(output);
    EXPECT_NE(compositor.Log().find(".set_title(\"PX41DN Updater 4.0\")"), std::string::npos);
    if (HasFailure()) {
        compositor.KeepFolder();
        std::fprintf(stderr, "compositor's log kept: %s\n", compositor.LogPath().c_str());
    }
}

class WaylandWindowTest : public TransferTest {
protected:
    void SetUp() override {
        // Before the application exists: Qt connects to its display once, when it is made.
        compositor_ = std::make_unique<HeadlessWeston>();
        ASSERT_TRUE(compositor_->Failure().empty())
            << "no Wayland compositor to run on: " << compositor_->Failure();
        ASSERT_TRUE(afxtest::QtPlatformPluginInstalled("wayland"))
            << "Qt's wayland platform plugin is not installed (Debian's package qt6-wayland; "
               "scripts/setup.sh installs it)";
        ::setenv("XDG_RUNTIME_DIR", compositor_->RuntimeDir().c_str(), 1);
        ::setenv("WAYLAND_DISPLAY", compositor_->SocketName().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "wayland", 1);
        TransferTest::SetUp();
    }

    void TearDown() override {
        TransferTest::TearDown();
        // Qt ends a process whose compositor has gone: its connection closes first.
        afxtest::EndApplication();
        if (HasFailure() && compositor_ != nullptr &&
            std::filesystem::exists(compositor_->LogPath())) {
            compositor_->KeepFolder();
            std::fprintf(stderr, "compositor's log kept: %s\n", compositor_->LogPath().c_str());
        }
        compositor_.reset();
    }

    std::unique_ptr<HeadlessWeston> compositor_;
};

TEST_F(WaylandWindowTest, DownloadsToTheDeviceAsANativeWaylandClient) {
    ASSERT_EQ(afxtest::QtPlatformName(), "wayland");

    ConnectDevice(Geometry(256, 64));
    // The compositor has mapped the window and asked it to draw.
    EXPECT_TRUE(WaitUntil([&] { return afxtest::DialogExposed(*dlg_); }));

    const Bytes body = Pattern(3000, 31);
    ChooseFile(KIND_FIRMWARE, WriteUpdateFile("update.EFM", HeadedFile(1, 0, body)));
    ASSERT_TRUE(RunDownload());
    EXPECT_EQ(Boxes(), std::vector<BoxSeen>{kSuccessBox});

    const std::string expected = DeviceContents(body, 256 * 64);
    const std::string recorded = Recorded(1);
    EXPECT_EQ(recorded.size(), expected.size());
    const auto difference = FirstDifference(recorded, expected);
    EXPECT_FALSE(difference.has_value()) << "first difference at byte " << *difference;

    // What the compositor heard: the window's toplevel, and two children of it that it
    // places over the window, the picker and the message box. The box's requests reach the
    // compositor when the event loop next flushes them, which may be after its answer.
    std::string protocol = compositor_->Log();
    std::smatch window;
    ASSERT_TRUE(std::regex_search(
        protocol, window,
        std::regex(R"re(xdg_toplevel@(\d+)\.set_title\("PX41DN Updater 4\.0"\))re")))
        << "no toplevel of the window";
    const std::regex child(R"re(\.set_parent\(xdg_toplevel@)re" + window[1].str() + R"re(\))re");
    const auto children = [&] {
        protocol = compositor_->Log();
        return std::distance(std::sregex_iterator(protocol.begin(), protocol.end(), child),
                             std::sregex_iterator());
    };
    WaitUntil([&] { return children() >= 2; });
    EXPECT_EQ(children(), 2);
}

} // namespace
} // namespace e2e
