#include "platform/linux/tty_monitor.h"

#include <cstring>
#include <fcntl.h>
#include <libudev.h>

namespace fwlinux {

TtyMonitor::TtyMonitor() {
    m_udev = udev_new();
    if (m_udev == nullptr) {
        return;
    }
    m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
    if (m_monitor == nullptr ||
        udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "tty", nullptr) < 0 ||
        udev_monitor_enable_receiving(m_monitor) < 0) {
        return;
    }
    const int fd = udev_monitor_get_fd(m_monitor);
    // libudev's socket is non-blocking already; made sure of, since TakeEvents must not wait.
    if (fd >= 0 && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) == 0) {
        m_fd = fd;
    }
}

TtyMonitor::~TtyMonitor() {
    if (m_monitor != nullptr) {
        udev_monitor_unref(m_monitor);
    }
    if (m_udev != nullptr) {
        udev_unref(m_udev);
    }
}

bool TtyMonitor::TakeEvents() {
    if (m_fd < 0) {
        return false;
    }
    bool plugged = false;
    while (udev_device* device = udev_monitor_receive_device(m_monitor)) {
        const char* action = udev_device_get_action(device);
        if (action != nullptr &&
            (std::strcmp(action, "add") == 0 || std::strcmp(action, "remove") == 0)) {
            plugged = true;
        }
        udev_device_unref(device);
    }
    return plugged;
}

} // namespace fwlinux
