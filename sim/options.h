// What fwload-sim is told on its command line: where it lists itself, what it
// records, and the few ways it can be told to misbehave.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "vanish_step.h"

namespace fwsim {

struct Options {
    std::string mapPath;
    std::string portName = "\\Device\\USBSER000";
    std::string outDir;  // empty: nothing is recorded
    std::string logPath; // empty: no traffic log
    std::string model = "PX41DN";
    std::uint32_t blockSize = 4096;
    std::uint32_t blockCount = 2048;

    // Misbehaviour; 0 or empty means "behave".
    std::uint32_t silentFrom = 0;
    std::uint32_t silentForSeconds = 0;
    std::uint32_t replyDelayMs = 0;
    std::uint32_t eraseMs = 0;
    std::uint32_t firstReplyDelayMs = 0;
    bool splitBanner = false;
    std::uint32_t cutBannerAt = 0;
    std::uint32_t loseBannerRest = 0;
    bool bAfterBanner = false;
    bool garbage = false;
    std::uint32_t rejectPacket = 0;
    std::uint32_t rejectTimes = 1;
    std::uint32_t endAfter = 0;
    bool splitGeometry = false;
    std::string ignoredLetters;
    std::uint32_t vanishAfter = 0;

    // Stress, reproducible from the seed.
    std::uint32_t seed = 1;
    std::uint32_t maxDelayMs = 0;
    bool splitAnswers = false;
    std::uint32_t holdKeepAlive = 0;
    std::string vanishAt; // as given; parsed into vanishStep
    VanishStep vanishStep;
    std::string muteAt; // as given; parsed into muteStep
    VanishStep muteStep;

    // Link timing.
    bool usbFrames = false;
};

enum class CommandLineOutcome { Run, ShowHelp, Invalid };

struct CommandLine {
    CommandLineOutcome outcome = CommandLineOutcome::Run;
    Options options;
    std::string error; // set when Invalid
};

// Reads the arguments after the program name.
CommandLine parseCommandLine(std::span<const char* const> args);

std::string usageText();

} // namespace fwsim
