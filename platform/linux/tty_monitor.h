// udev's plug and unplug events of ttys, as they happen: a device swapped between two looks
// at the serial-port map is never missed. The caller waits on Fd() (readable when an event
// waits) and then calls TakeEvents().
#pragma once

#include <memory>

struct udev;
struct udev_monitor;

namespace fwlinux {

class TtyMonitor {
public:
    // Listens to udev's events (after its rules ran) of the tty subsystem. Without udev (a
    // container, a test) it is not Listening() and Fd() is -1.
    TtyMonitor();
    ~TtyMonitor();
    TtyMonitor(const TtyMonitor&) = delete;
    TtyMonitor& operator=(const TtyMonitor&) = delete;

    bool Listening() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    // Takes every event waiting, without blocking; whether a tty was added or removed.
    bool TakeEvents();

private:
    udev* m_udev = nullptr;
    udev_monitor* m_monitor = nullptr;
    int m_fd = -1;
};

} // namespace fwlinux
