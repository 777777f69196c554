#include "platform/win32/comm_speed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace win32 {
namespace {

// A UART's usual tolerance: a driver that rounds to its nearest divisor still counts.
bool CloseEnough(DWORD applied, DWORD wanted) {
    const long long difference = static_cast<long long>(applied) - wanted;
    return difference * difference * 10000 <= 9LL * wanted * wanted;
}

} // namespace

std::optional<DWORD> ReadLineSpeed(int fd) {
    struct termios2 settings {};
    if (::ioctl(fd, TCGETS2, &settings) != 0) {
        return std::nullopt;
    }
    return settings.c_ospeed;
}

bool SetArbitraryLineSpeed(int fd, DWORD rate) {
    struct termios2 previous {};
    if (::ioctl(fd, TCGETS2, &previous) != 0) {
        return false;
    }
    struct termios2 wanted = previous;
    wanted.c_cflag =
        (wanted.c_cflag & ~(CBAUD | (CBAUD << IBSHIFT))) | BOTHER | (BOTHER << IBSHIFT);
    wanted.c_ospeed = rate;
    wanted.c_ispeed = rate;
    if (::ioctl(fd, TCSETS2, &wanted) != 0) {
        return false;
    }
    const std::optional<DWORD> applied = ReadLineSpeed(fd);
    if (applied && CloseEnough(*applied, rate)) {
        return true;
    }
    ::ioctl(fd, TCSETS2, &previous);
    return false;
}

} // namespace win32
