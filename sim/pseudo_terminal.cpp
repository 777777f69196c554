#include "pseudo_terminal.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>

namespace fwsim {
namespace {

constexpr int kDrainLimitMs = 500;

[[noreturn]] void throwErrno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

} // namespace

PseudoTerminal::PseudoTerminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) {
        throwErrno("posix_openpt");
    }
    try {
        if (grantpt(master_) != 0 || unlockpt(master_) != 0) {
            throwErrno("grantpt/unlockpt");
        }
        char name[PATH_MAX];
        if (ptsname_r(master_, name, sizeof name) != 0) {
            throwErrno("ptsname_r");
        }
        slavePath_ = name;
        slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave_ < 0) {
            throwErrno("open pty slave");
        }
        // A byte line: no echo, no line editing, no translation of CR or NUL.
        termios attributes{};
        if (tcgetattr(slave_, &attributes) != 0) {
            throwErrno("tcgetattr");
        }
        cfmakeraw(&attributes);
        if (tcsetattr(slave_, TCSANOW, &attributes) != 0) {
            throwErrno("tcsetattr");
        }
        const int flags = fcntl(master_, F_GETFL);
        if (flags < 0 || fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0) {
            throwErrno("fcntl O_NONBLOCK");
        }
    } catch (...) {
        close();
        throw;
    }
}

PseudoTerminal::~PseudoTerminal() {
    close();
}

void PseudoTerminal::close() {
    // The device's last answer leaves before the plug does: a hang-up discards what the
    // host has not read yet. A host that does not read within a moment has gone anyway.
    if (master_ >= 0 && slave_ >= 0) {
        for (int waited = 0; waited < kDrainLimitMs; ++waited) {
            int pending = 0;
            if (::ioctl(slave_, FIONREAD, &pending) != 0 || pending == 0) {
                break;
            }
            ::usleep(1000);
        }
    }
    if (master_ >= 0) {
        ::close(master_);
        master_ = -1;
    }
    if (slave_ >= 0) {
        ::close(slave_);
        slave_ = -1;
    }
}

} // namespace fwsim
