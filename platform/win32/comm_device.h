// A communications device: a tty descriptor in non-blocking raw mode, held
// exclusively, with a wake-up descriptor that releases a pending WaitCommEvent.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/win32/io_object.h"

namespace win32 {

class CommDevice : public IoObject {
public:
    // nullptr with the last error (and the open errno) set when the device is
    // missing, not a tty, or held by someone else.
    static CommDevice* Open(const std::string& path);
    ~CommDevice() override;

    // Returns at once with what is queued, possibly nothing.
    bool Read(void* buffer, DWORD count, DWORD& done) override;
    // Returns once every byte has left the kernel's output queue, or fails when that
    // takes longer than the write time-outs allow.
    bool Write(const void* buffer, DWORD count, DWORD& done) override;

    bool GetState(DCB& dcb);
    bool SetState(const DCB& dcb);
    COMMTIMEOUTS Timeouts();
    void SetTimeouts(const COMMTIMEOUTS& timeouts);
    bool Escape(DWORD function);
    bool Purge(DWORD flags);
    bool QueryQueues(COMSTAT& status);

    void SetMask(DWORD eventMask);
    bool WaitEvent(DWORD& eventMask);

private:
    CommDevice(int fd, int wakeFd);
    bool SetModemLine(int line, bool on);
    bool IsHungUp() const;
    // Bytes written but not yet sent on.
    int OutputQueued() const;

    const int m_fd;
    const int m_wakeFd;
    // A pseudo-terminal hands every written byte straight to the other side: its output
    // queue is always empty, and asking costs a system call per write.
    const bool m_hasOutputQueue;
    std::atomic<DWORD> m_eventMask{0};
    // Set once a wait has reported the tty's hang-up; later waits watch the wake-up alone.
    bool m_hangUpReported = false;
    std::mutex m_lock; // guards the two records below
    COMMTIMEOUTS m_timeouts{};
    DCB m_lastState{}; // what termios cannot hold (flags, limits, special characters)
};

// The device namespace prefix "\\.\" of a communications device's name.
constexpr std::u16string_view DEVICE_PREFIX = u"\\\\.\\";

// Raw 8-bit transfer, reads that never wait, DTR dropped at close; the character
// format (size, parity, stop bits, hardware flow) and the speed are kept.
bool MakeRaw(int fd);

} // namespace win32
