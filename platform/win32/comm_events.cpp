// Waiting for arriving characters: a poll on the tty together with a wake-up
// descriptor that every SetCommMask signals.
#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/win32/comm_device.h"

namespace {

void DrainWakeUps(int wakeFd) {
    std::uint64_t count = 0;
    while (::read(wakeFd, &count, sizeof count) > 0) {
    }
}

} // namespace

namespace win32 {

void CommDevice::SetMask(DWORD eventMask) {
    m_eventMask = eventMask;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
}

bool CommDevice::WaitEvent(DWORD& eventMask) {
    eventMask = 0;
    // Drained before the mask is read: a SetCommMask after this point either shows in
    // the mask or wakes the poll below.
    DrainWakeUps(m_wakeFd);
    const DWORD watched = m_eventMask;
    if (watched == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // A hung-up tty (peer gone, device pulled) stays readable for ever with nothing to
    // read. The first wait that sees it fails with ERROR_DEVICE_REMOVED, as a removed USB
    // device's handle does; from then on only the wake-up descriptor is watched, so a
    // caller that waits in a loop does not spin.
    bool watchTty = (watched & EV_RXCHAR) != 0 && !m_hangUpReported;
    for (;;) {
        pollfd entries[2] = {{m_wakeFd, POLLIN, 0}, {m_fd, POLLIN, 0}};
        if (::poll(entries, watchTty ? 2 : 1, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            SetLastError(ErrorFromErrno(errno));
            return false;
        }
        if ((entries[0].revents & POLLIN) != 0) {
            DrainWakeUps(m_wakeFd);
            return true;
        }
        if (!watchTty || entries[1].revents == 0) {
            continue;
        }
        if (entries[1].revents == POLLIN) {
            eventMask = EV_RXCHAR;
            return true;
        }
        // Readable and hung up: maybe only the hang-up is left to read.
        int queued = 0;
        if (::ioctl(m_fd, FIONREAD, &queued) == 0 && queued > 0) {
            eventMask = EV_RXCHAR;
            return true;
        }
        if ((entries[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            m_hangUpReported = true;
            SetLastError(ERROR_DEVICE_REMOVED);
            return false;
        }
    }
}

} // namespace win32

BOOL SetCommMask(HANDLE file, DWORD eventMask) {
    auto device = win32::LookupHandle<win32::CommDevice>(file);
    if (device == nullptr) {
        return FALSE;
    }
    device->SetMask(eventMask);
    return TRUE;
}

// Only waits without an overlapped record are offered: the receive thread blocks.
BOOL WaitCommEvent(HANDLE file, LPDWORD eventMask, LPOVERLAPPED overlapped) {
    auto device = win32::LookupHandle<win32::CommDevice>(file);
    if (device == nullptr) {
        return FALSE;
    }
    if (overlapped != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD events = 0;
    const bool succeeded = device->WaitEvent(events);
    if (eventMask != nullptr) {
        *eventMask = events;
    }
    return succeeded ? TRUE : FALSE;
}
