// Line settings of a communications device: the DCB on termios, the time-outs, and
// the modem lines DTR and RTS.
#include <array>
#include <cerrno>
#include <sys/ioctl.h>
#include <termios.h>

#include "platform/win32/comm_device.h"
#include "platform/win32/comm_speed.h"

namespace {

struct StandardSpeed {
    DWORD rate;
    speed_t code;
};

constexpr std::array STANDARD_SPEEDS{
    StandardSpeed{50, B50},           StandardSpeed{75, B75},
    StandardSpeed{110, B110},         StandardSpeed{134, B134},
    StandardSpeed{150, B150},         StandardSpeed{200, B200},
    StandardSpeed{300, B300},         StandardSpeed{600, B600},
    StandardSpeed{1200, B1200},       StandardSpeed{1800, B1800},
    StandardSpeed{2400, B2400},       StandardSpeed{4800, B4800},
    StandardSpeed{9600, B9600},       StandardSpeed{19200, B19200},
    StandardSpeed{38400, B38400},     StandardSpeed{57600, B57600},
    StandardSpeed{115200, B115200},   StandardSpeed{230400, B230400},
    StandardSpeed{460800, B460800},   StandardSpeed{500000, B500000},
    StandardSpeed{576000, B576000},   StandardSpeed{921600, B921600},
    StandardSpeed{1000000, B1000000}, StandardSpeed{1152000, B1152000},
    StandardSpeed{1500000, B1500000}, StandardSpeed{2000000, B2000000},
    StandardSpeed{2500000, B2500000}, StandardSpeed{3000000, B3000000},
    StandardSpeed{3500000, B3500000}, StandardSpeed{4000000, B4000000},
};

const StandardSpeed* FindStandardSpeed(DWORD rate) {
    for (const StandardSpeed& speed : STANDARD_SPEEDS) {
        if (speed.rate == rate) {
            return &speed;
        }
    }
    return nullptr;
}

bool IsValidFormat(const DCB& dcb) {
    return dcb.ByteSize >= 5 && dcb.ByteSize <= 8 && dcb.Parity <= SPACEPARITY &&
           dcb.StopBits <= TWOSTOPBITS;
}

void ApplyFormat(const DCB& dcb, termios& settings) {
    static constexpr std::array<tcflag_t, 4> SIZES{CS5, CS6, CS7, CS8};
    settings.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    settings.c_iflag &= ~(INPCK | IXON | IXOFF);
    settings.c_cflag |= SIZES[dcb.ByteSize - 5];
    switch (dcb.Parity) {
    case ODDPARITY:
        settings.c_cflag |= PARENB | PARODD;
        break;
    case EVENPARITY:
        settings.c_cflag |= PARENB;
        break;
    case MARKPARITY:
        settings.c_cflag |= PARENB | CMSPAR | PARODD;
        break;
    case SPACEPARITY:
        settings.c_cflag |= PARENB | CMSPAR;
        break;
    default:
        break;
    }
    if (dcb.fParity && dcb.Parity != NOPARITY) {
        settings.c_iflag |= INPCK;
    }
    // Linux has one mark for both: two stop bits, or one and a half with 5-bit bytes.
    if (dcb.StopBits != ONESTOPBIT) {
        settings.c_cflag |= CSTOPB;
    }
    if (dcb.fOutxCtsFlow) {
        settings.c_cflag |= CRTSCTS;
    }
    if (dcb.fOutX) {
        settings.c_iflag |= IXON;
    }
    if (dcb.fInX) {
        settings.c_iflag |= IXOFF;
    }
    settings.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
    settings.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
}

void ReadFormat(const termios& settings, DCB& dcb) {
    switch (settings.c_cflag & CSIZE) {
    case CS5:
        dcb.ByteSize = 5;
        break;
    case CS6:
        dcb.ByteSize = 6;
        break;
    case CS7:
        dcb.ByteSize = 7;
        break;
    default:
        dcb.ByteSize = 8;
        break;
    }
    if ((settings.c_cflag & PARENB) == 0) {
        dcb.Parity = NOPARITY;
    } else if ((settings.c_cflag & CMSPAR) != 0) {
        dcb.Parity = (settings.c_cflag & PARODD) != 0 ? MARKPARITY : SPACEPARITY;
    } else {
        dcb.Parity = (settings.c_cflag & PARODD) != 0 ? ODDPARITY : EVENPARITY;
    }
    if ((settings.c_cflag & CSTOPB) == 0) {
        dcb.StopBits = ONESTOPBIT;
    } else if (dcb.StopBits != ONE5STOPBITS) {
        dcb.StopBits = TWOSTOPBITS;
    }
    dcb.fOutxCtsFlow = (settings.c_cflag & CRTSCTS) != 0 ? 1 : 0;
    dcb.fOutX = (settings.c_iflag & IXON) != 0 ? 1 : 0;
    dcb.fInX = (settings.c_iflag & IXOFF) != 0 ? 1 : 0;
    dcb.XonChar = static_cast<char>(settings.c_cc[VSTART]);
    dcb.XoffChar = static_cast<char>(settings.c_cc[VSTOP]);
}

} // namespace

namespace win32 {

bool CommDevice::GetState(DCB& dcb) {
    struct termios settings {};
    if (::tcgetattr(m_fd, &settings) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return false;
    }
    {
        std::lock_guard guard(m_lock);
        dcb = m_lastState;
    }
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = ReadLineSpeed(m_fd).value_or(0);
    ReadFormat(settings, dcb);
    return true;
}

bool CommDevice::SetState(const DCB& dcb) {
    if (!IsValidFormat(dcb)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    struct termios settings {};
    if (::tcgetattr(m_fd, &settings) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return false;
    }
    ::cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD | HUPCL;
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    ApplyFormat(dcb, settings);
    const StandardSpeed* standard = FindStandardSpeed(dcb.BaudRate);
    if (standard != nullptr) {
        ::cfsetspeed(&settings, standard->code);
    }
    if (::tcsetattr(m_fd, TCSANOW, &settings) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return false;
    }
    {
        std::lock_guard guard(m_lock);
        m_lastState = dcb;
    }
    SetModemLine(TIOCM_DTR, dcb.fDtrControl == DTR_CONTROL_ENABLE);
    SetModemLine(TIOCM_RTS, dcb.fRtsControl == RTS_CONTROL_ENABLE);
    // A rate without a B-constant goes through termios2; a driver that cannot do it
    // keeps the rate it had and the rest of the settings stay applied.
    bool applied = standard != nullptr || SetArbitraryLineSpeed(m_fd, dcb.BaudRate);
    // Drivers may quietly keep a format of their own (a pseudo-terminal always keeps 8
    // bits without parity): report that as refused, as Windows reports a setting the
    // driver does not support.
    DCB result{};
    applied = GetState(result) && applied && result.ByteSize == dcb.ByteSize &&
              result.Parity == dcb.Parity && result.StopBits == dcb.StopBits;
    if (!applied) {
        SetLastError(ERROR_INVALID_PARAMETER);
    }
    return applied;
}

COMMTIMEOUTS CommDevice::Timeouts() {
    std::lock_guard guard(m_lock);
    return m_timeouts;
}

void CommDevice::SetTimeouts(const COMMTIMEOUTS& timeouts) {
    std::lock_guard guard(m_lock);
    m_timeouts = timeouts;
}

// A pseudo-terminal has no modem lines and refuses the request; that is no failure.
bool CommDevice::SetModemLine(int line, bool on) {
    if (::ioctl(m_fd, on ? TIOCMBIS : TIOCMBIC, &line) == 0 || errno == ENOTTY || errno == EINVAL) {
        return true;
    }
    SetLastError(ErrorFromErrno(errno));
    return false;
}

bool CommDevice::Escape(DWORD function) {
    switch (function) {
    case SETDTR:
        return SetModemLine(TIOCM_DTR, true);
    case CLRDTR:
        return SetModemLine(TIOCM_DTR, false);
    case SETRTS:
        return SetModemLine(TIOCM_RTS, true);
    case CLRRTS:
        return SetModemLine(TIOCM_RTS, false);
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
}

} // namespace win32

BOOL GetCommState(HANDLE file, LPDCB dcb) {
    auto device = win32::LookupHandle<win32::CommDevice>(file);
    return device != nullptr && device->GetState(*dcb) ? TRUE : FALSE;
}

BOOL SetCommState(HANDLE file, LPDCB dcb) {
    auto device = win32::LookupHandle<win32::CommDevice>(file);
    return device != nullptr && device->SetState(*dcb) ? TRUE : FALSE;
}

// The kernel's tty queues have a fixed size; nothing to set.
BOOL SetupComm(HANDLE file, DWORD, DWORD) {
    return win32::LookupHandle<win32::CommDevice>(file) != nullptr ? TRUE : FALSE;
}

BOOL SetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts) {
    auto device = win32::LookupHandle<win32::CommDevice>(file);
    if (device == nullptr) {
        return FALSE;
    }
    device->SetTimeouts(*timeouts);
    return TRUE;
}

BOOL EscapeCommFunction(HANDLE file, DWORD function) {
    auto device = win32::LookupHandle<win32::CommDevice>(file);
    return device != nullptr && device->Escape(function) ? TRUE : FALSE;
}
