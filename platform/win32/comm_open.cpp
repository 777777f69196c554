// Opening and closing a communications device.
#include <cerrno>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include "platform/linux/modem_manager_check.h"
#include "platform/win32/comm_device.h"

namespace {

thread_local int t_lastOpenErrno = 0;

win32::CommDevice* FailOpen(int fd, int error) {
    if (fd >= 0) {
        ::close(fd);
    }
    t_lastOpenErrno = error;
    // Something that is no tty is no communications device: as unknown as a missing one.
    SetLastError(error == ENOTTY ? ERROR_FILE_NOT_FOUND : win32::ErrorFromErrno(error));
    return nullptr;
}

} // namespace

namespace win32 {

bool MakeRaw(int fd) {
    struct termios settings {};
    if (::tcgetattr(fd, &settings) != 0) {
        return false;
    }
    const tcflag_t kept = settings.c_cflag & (CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    ::cfmakeraw(&settings);
    settings.c_cflag = (settings.c_cflag & ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS)) |
                       kept | CLOCAL | CREAD | HUPCL;
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    return ::tcsetattr(fd, TCSANOW, &settings) == 0;
}

CommDevice* CommDevice::Open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return FailOpen(-1, errno);
    }
    if (!::isatty(fd)) {
        return FailOpen(fd, ENOTTY);
    }
    // TIOCEXCL keeps out everybody but root; the lock keeps out root as well, also a
    // second open from this very process.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        return FailOpen(fd, errno);
    }
    if (!MakeRaw(fd)) {
        return FailOpen(fd, errno);
    }
    const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        return FailOpen(fd, errno);
    }
    ::ioctl(fd, TIOCEXCL);
    t_lastOpenErrno = 0;
    fwlinux::WarnAboutModemManagerOnce(path);
    return new CommDevice(fd, wakeFd);
}

namespace {

// Pseudo-terminal slaves: the major numbers the kernel gives /dev/pts/N.
constexpr unsigned PTY_SLAVE_FIRST_MAJOR = 136;
constexpr unsigned PTY_SLAVE_LAST_MAJOR = 143;

bool IsPseudoTerminal(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return false;
    }
    const unsigned deviceMajor = major(status.st_rdev);
    return deviceMajor >= PTY_SLAVE_FIRST_MAJOR && deviceMajor <= PTY_SLAVE_LAST_MAJOR;
}

} // namespace

CommDevice::CommDevice(int fd, int wakeFd)
    : m_fd(fd), m_wakeFd(wakeFd), m_hasOutputQueue(!IsPseudoTerminal(fd)) {
    m_lastState.DCBlength = sizeof(DCB);
    m_lastState.fBinary = 1;
    m_lastState.fDtrControl = DTR_CONTROL_ENABLE;
    m_lastState.fRtsControl = RTS_CONTROL_ENABLE;
    m_lastState.fTXContinueOnXoff = 1;
    m_lastState.XonLim = 2048;
    m_lastState.XoffLim = 512;
}

CommDevice::~CommDevice() {
    // The exclusive mark stays on the tty after close while anyone else holds it open
    // (the other end of a pseudo-terminal does): take it off so the port can be
    // opened again without root rights.
    ::ioctl(m_fd, TIOCNXCL);
    ::close(m_fd);
    ::close(m_wakeFd);
}

} // namespace win32

int Win32LastOpenErrno() {
    return t_lastOpenErrno;
}

void Win32ForgetLastOpenErrno() {
    t_lastOpenErrno = 0;
}
