// Moving bytes through a communications device: reads, writes, purges and the queue
// counts.
#include <cerrno>
#include <chrono>
#include <optional>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/win32/comm_device.h"
#include "platform/win32/output_drain.h"

namespace {

using Clock = win32::DrainClock;

int BytesQueued(int fd, unsigned long request) {
    int count = 0;
    return ::ioctl(fd, request, &count) == 0 ? count : 0;
}

} // namespace

namespace win32 {

int CommDevice::OutputQueued() const {
    return m_hasOutputQueue ? BytesQueued(m_fd, TIOCOUTQ) : 0;
}

bool CommDevice::IsHungUp() const {
    pollfd entry{m_fd, POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool CommDevice::Read(void* buffer, DWORD count, DWORD& done) {
    done = 0;
    if (count == 0) {
        return true;
    }
    for (;;) {
        const ssize_t got = ::read(m_fd, buffer, count);
        if (got > 0) {
            done = static_cast<DWORD>(got);
            return true;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && errno == EAGAIN) {
            return true;
        }
        // In raw mode an empty queue also reads as 0 bytes; only a hang-up is an end.
        if (got == 0 && !IsHungUp()) {
            return true;
        }
        SetLastError(got == 0 ? ERROR_GEN_FAILURE : ErrorFromErrno(errno));
        return false;
    }
}

bool CommDevice::Write(const void* buffer, DWORD count, DWORD& done) {
    const COMMTIMEOUTS timeouts = Timeouts();
    const DWORD limitMs =
        timeouts.WriteTotalTimeoutMultiplier * count + timeouts.WriteTotalTimeoutConstant;
    std::optional<Clock::time_point> deadline;
    if (limitMs != 0) {
        deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    }
    auto remainingMs = [&deadline]() -> int {
        if (!deadline) {
            return -1;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
        return static_cast<int>(std::max<long long>(left.count(), 0));
    };
    auto fail = [](DWORD error) {
        SetLastError(error);
        return false;
    };

    const auto* bytes = static_cast<const char*>(buffer);
    done = 0;
    while (done < count) {
        const ssize_t sent = ::write(m_fd, bytes + done, count - done);
        if (sent > 0) {
            done += static_cast<DWORD>(sent);
            continue;
        }
        if (sent < 0 && errno != EAGAIN && errno != EINTR) {
            return fail(ErrorFromErrno(errno));
        }
        const int waitMs = remainingMs();
        if (waitMs == 0) {
            return fail(ERROR_TIMEOUT);
        }
        pollfd entry{m_fd, POLLOUT, 0};
        if (::poll(&entry, 1, waitMs) < 0 && errno != EINTR) {
            return fail(ErrorFromErrno(errno));
        }
        if ((entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            return fail(ERROR_GEN_FAILURE);
        }
    }
    // Never anything queued on a pseudo-terminal; on a USB port the queue empties when
    // the device has taken the transfer.
    if (!WaitForOutputDrain([this] { return OutputQueued(); }, deadline)) {
        return fail(ERROR_TIMEOUT);
    }
    return true;
}

bool CommDevice::Purge(DWORD flags) {
    if ((flags & (PURGE_RXABORT | PURGE_RXCLEAR)) != 0) {
        ::tcflush(m_fd, TCIFLUSH);
    }
    // On a pseudo-terminal, flushing our output side also throws away what the other
    // end has not read yet, bytes that a completed write already delivered. So flush
    // only what the kernel still holds for sending; after a completed write that is
    // nothing, and on a pseudo-terminal it is always nothing.
    if ((flags & (PURGE_TXABORT | PURGE_TXCLEAR)) != 0 && OutputQueued() > 0) {
        ::tcflush(m_fd, TCOFLUSH);
    }
    return true;
}

bool CommDevice::QueryQueues(COMSTAT& status) {
    status = COMSTAT{};
    int input = 0;
    if (::ioctl(m_fd, FIONREAD, &input) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return false;
    }
    status.cbInQue = static_cast<DWORD>(input);
    status.cbOutQue = static_cast<DWORD>(OutputQueued());
    return true;
}

} // namespace win32

BOOL PurgeComm(HANDLE file, DWORD flags) {
    auto device = win32::LookupHandle<win32::CommDevice>(file);
    return device != nullptr && device->Purge(flags) ? TRUE : FALSE;
}

// Line errors are not counted on this platform: the error word is always 0.
BOOL ClearCommError(HANDLE file, LPDWORD errors, LPCOMSTAT status) {
    auto device = win32::LookupHandle<win32::CommDevice>(file);
    if (errors != nullptr) {
        *errors = 0;
    }
    if (device == nullptr) {
        return FALSE;
    }
    COMSTAT queues{};
    const bool succeeded = device->QueryQueues(queues);
    if (status != nullptr) {
        *status = queues;
    }
    return succeeded ? TRUE : FALSE;
}
