// A Wayland compositor of the test's own: Debian's weston on its headless backend, its
// socket in a private runtime folder, stopped when the object goes, whatever the test's
// outcome, and also when the test process dies.
#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>

namespace e2e {

class HeadlessWeston {
public:
    // Makes a private runtime folder (mode 0700), starts weston in it and waits until its
    // socket takes connections.
    HeadlessWeston();
    // Stops the compositor and removes its folder, unless KeepFolder() was called.
    ~HeadlessWeston();
    HeadlessWeston(const HeadlessWeston&) = delete;
    HeadlessWeston& operator=(const HeadlessWeston&) = delete;

    // Empty once the compositor takes connections; otherwise why it does not.
    const std::string& Failure() const { return failure_; }

    // What a client needs in its environment: XDG_RUNTIME_DIR and WAYLAND_DISPLAY.
    const std::filesystem::path& RuntimeDir() const { return runtimeDir_; }
    const std::string& SocketName() const { return socketName_; }

    // The compositor's log so far: its own messages and every protocol message of its
    // clients.
    std::string Log() const;
    std::filesystem::path LogPath() const { return runtimeDir_ / "weston.log"; }

    // Leaves the folder (and the log) in place for a look after a failure.
    void KeepFolder() { keepFolder_ = true; }

private:
    void start();
    bool acceptsConnections() const;
    bool reap(int& status);
    void stop();

    std::filesystem::path runtimeDir_;
    std::string socketName_ = "wayland-fwload-test";
    std::string failure_;
    pid_t pid_ = -1;
    bool keepFolder_ = false;
};

} // namespace e2e
