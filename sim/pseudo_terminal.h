// The device's end of the serial line: a pseudo-terminal whose slave is the port
// the updater opens.
#pragma once

#include <string>

namespace fwsim {

class PseudoTerminal {
public:
    // Throws std::system_error when no pseudo-terminal can be had.
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // Non-blocking; the device reads the host's bytes here and writes its answers.
    int masterFd() const { return master_; }
    const std::string& slavePath() const { return slavePath_; }

    // Unplugging: the host's open port sees a hang-up.
    void close();

private:
    int master_ = -1;
    // Held for the whole life of the device, so that the master never sees a hang-up
    // while the host closes and reopens the port.
    int slave_ = -1;
    std::string slavePath_;
};

} // namespace fwsim
