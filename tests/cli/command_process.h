// The fwload command run as a user runs it: its own process, standard output on a pipe or
// on a pseudo-terminal, standard error on a pipe.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace clitest {

struct CommandResult {
    bool exitedNormally = false; // false: killed by a signal, or did not end in time
    int status = -1;             // the exit status, or the killing signal
    std::string out;
    std::string err;
};

class CommandProcess {
public:
    // `ignoredSignals` start ignored, as `nohup` or a script's background job leaves them.
    // `program` is the fwload to run; empty: the one this build made.
    CommandProcess(const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& environment, bool outputOnTerminal,
                   const std::vector<int>& ignoredSignals = {}, const std::string& program = {});
    ~CommandProcess();
    CommandProcess(const CommandProcess&) = delete;
    CommandProcess& operator=(const CommandProcess&) = delete;

    // Collects output until its standard output satisfies the condition or the limit passes.
    bool waitForOutput(const std::function<bool(const std::string&)>& condition,
                       std::chrono::seconds limit);
    void signal(int number) const;
    pid_t pid() const { return pid_; }
    // Stops reading its standard output (and error): as `| head` does once it has enough.
    void closeOutput(bool standardErrorToo);
    // Collects the rest of the output and the exit status; kills it after the limit.
    CommandResult finish(std::chrono::seconds limit);

private:
    // One round of reading; false once both outputs have ended.
    bool collect(int timeoutMs);

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    CommandResult result_;
};

// Runs the command to its end with output on a pipe.
CommandResult RunCommand(const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& environment,
                         std::chrono::seconds limit = std::chrono::seconds(120),
                         const std::string& program = {});

} // namespace clitest
