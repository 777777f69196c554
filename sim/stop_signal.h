// SIGTERM and SIGINT turned into a readable descriptor, so that the device can wait
// for bytes and for the end in one poll().
#pragma once

namespace fwsim {

class StopSignal {
public:
    // Installs the handlers; one instance per process. Throws std::system_error.
    StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    // Stays readable once a stop signal has come.
    int fd() const { return readFd_; }
    bool raised() const;
    // The signal that came, 0 before any.
    int signalNumber() const;

private:
    int readFd_ = -1;
};

} // namespace fwsim
