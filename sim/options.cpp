#include "options.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <string_view>
#include <variant>

namespace fwsim {
namespace {

using Field = std::variant<std::string Options::*, std::uint32_t Options::*, bool Options::*>;

struct OptionSpec {
    std::string_view name;
    std::string_view valueName; // empty for a flag
    Field field;
    std::string_view help;
};

// One table drives both the parser and --help, so every option is documented.
constexpr std::array kOptionSpecs{
    OptionSpec{"--map", "FILE", &Options::mapPath,
               "serial-port map to list the device in, NAME=DATA per line (required)"},
    OptionSpec{"--name", "NAME", &Options::portName,
               "value name of the device in the map (default \\Device\\USBSER000)"},
    OptionSpec{"--model", "NAME", &Options::model,
               "model name at bytes 15..24 of the banner block, at most 10 characters,\n"
               "no 'B' (default PX41DN)"},
    OptionSpec{"--block-size", "N", &Options::blockSize,
               "block size in the geometry reply, at most 65535 (default 4096)"},
    OptionSpec{"--block-count", "N", &Options::blockCount,
               "block count in the geometry reply, at most 65535 (default 2048)"},
    OptionSpec{"--out", "DIR", &Options::outDir,
               "record transfer N as DIR/NNN.bin (accepted packets) and DIR/NNN.txt"},
    OptionSpec{"--log", "FILE", &Options::logPath,
               "log every read (RX), write (TX) and event (EV), one line each"},
    OptionSpec{"--silent-from", "N", &Options::silentFrom,
               "answer nothing to the N-th identification request and later ones"},
    OptionSpec{"--silent-for", "SEC", &Options::silentForSeconds,
               "with --silent-from: stay silent only SEC seconds, then answer again"},
    OptionSpec{"--reply-delay-ms", "MS", &Options::replyDelayMs, "send every answer MS late"},
    OptionSpec{"--erase-ms", "MS", &Options::eraseMs,
               "in mode s, take MS to erase the range before answering \"e\""},
    OptionSpec{"--first-reply-delay-ms", "MS", &Options::firstReplyDelayMs,
               "send the first identification answer MS late"},
    OptionSpec{"--split-banner", "", &Options::splitBanner,
               "write the banner block in two writes 300 ms apart, cut inside BOOTLOADER"},
    OptionSpec{"--cut-banner", "N", &Options::cutBannerAt,
               "write each banner block in two writes 300 ms apart, the first N bytes\n"
               "(at least 10: BOOTLOADER stays whole), then the rest"},
    OptionSpec{"--lose-banner-rest", "N", &Options::loseBannerRest,
               "with --cut-banner: the rest of the first N banners is never written"},
    OptionSpec{"--b-after-banner", "", &Options::bAfterBanner,
               "put a 'B' after the banner in the block, so it is not recognised"},
    OptionSpec{"--garbage", "", &Options::garbage,
               "answer identification requests with bytes that hold no banner"},
    OptionSpec{"--reject-packet", "K", &Options::rejectPacket,
               "reject packet K of every transfer (answer 'R' to its checksum)"},
    OptionSpec{"--reject-times", "N", &Options::rejectTimes,
               "with --reject-packet: reject it N times in a row, then accept (default 1)"},
    OptionSpec{"--end-after", "N", &Options::endAfter,
               "answer 'E' instead of 'P' to the checksum of packet N"},
    OptionSpec{"--split-geometry", "", &Options::splitGeometry,
               "write the geometry reply in two writes 100 ms apart"},
    OptionSpec{"--ignore", "LETTERS", &Options::ignoredLetters,
               "never answer these command letters, as if unheard (e.g. usd)"},
    OptionSpec{"--vanish-after", "N", &Options::vanishAfter,
               "after accepting packet N: leave the map, close the port and exit 0"},
    OptionSpec{"--seed", "N", &Options::seed,
               "seed of every random choice below, so a run can be replayed (default 1)"},
    OptionSpec{"--max-delay-ms", "MS", &Options::maxDelayMs,
               "wait a random 0..MS before each answer (on top of --reply-delay-ms)"},
    OptionSpec{"--split-answers", "", &Options::splitAnswers,
               "write answers in random pieces, 1..5 ms apart: the geometry reply cut\n"
               "anywhere; the banner block only after BOOTLOADER, which the host must\n"
               "find in one delivery; a one-byte answer stays whole"},
    OptionSpec{"--hold-keepalive", "N", &Options::holdKeepAlive,
               "hold the answer to the N-th identification request back until the\n"
               "host's next command has arrived, then send it before that command's"},
    OptionSpec{"--vanish-at", "STEP", &Options::vanishAt,
               "on receiving this step's request, without answering: leave the map,\n"
               "close the port and exit 0. STEP is open, geometry, range, e,\n"
               "packet:N or checksum:N (the N-th packet, from 1)"},
    OptionSpec{"--mute-at", "STEP", &Options::muteAt,
               "on receiving that step (as --vanish-at), stay plugged in but answer nothing more"},
    OptionSpec{"--usb-frames", "", &Options::usbFrames,
               "hold every answer to the next 1 ms boundary of the monotonic clock, as\n"
               "a full-speed USB device's answers wait for the host's next poll"},
};

const OptionSpec* findSpec(std::string_view name) {
    for (const auto& option : kOptionSpecs) {
        if (option.name == name) {
            return &option;
        }
    }
    return nullptr;
}

std::optional<std::uint32_t> parseNumber(std::string_view text) {
    std::uint32_t value = 0;
    const auto* end = text.data() + text.size();
    const auto [next, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc{} || next != end) {
        return std::nullopt;
    }
    return value;
}

std::string validate(const Options& options) {
    if (options.mapPath.empty()) {
        return "--map FILE is required";
    }
    if (options.portName.empty() || options.portName.find('=') != std::string::npos) {
        return "--name must be a non-empty name without '='";
    }
    if (options.model.size() > 10) {
        return "--model takes at most 10 characters";
    }
    if (options.model.find('B') != std::string::npos) {
        // Any 'B' after the banner's own hides the banner; that case is --b-after-banner.
        return "--model must not contain 'B' (use --b-after-banner for a stray 'B')";
    }
    if (options.blockSize > 0xFFFF || options.blockCount > 0xFFFF) {
        return "--block-size and --block-count must fit 16 bits (the u/d geometry reply)";
    }
    if (options.silentForSeconds != 0 && options.silentFrom == 0) {
        return "--silent-for needs --silent-from";
    }
    if (options.cutBannerAt != 0 && options.cutBannerAt < 10) {
        return "--cut-banner takes at least 10 (use --split-banner to cut inside BOOTLOADER)";
    }
    if (options.loseBannerRest != 0 && options.cutBannerAt == 0) {
        return "--lose-banner-rest needs --cut-banner";
    }
    if (options.rejectTimes == 0) {
        return "--reject-times must be at least 1";
    }
    if (!options.vanishAt.empty() && !parseVanishStep(options.vanishAt)) {
        return "--vanish-at takes open, geometry, range, e, packet:N or checksum:N, not '" +
               options.vanishAt + "'";
    }
    if (!options.muteAt.empty() && !parseVanishStep(options.muteAt)) {
        return "--mute-at takes open, geometry, range, e, packet:N or checksum:N, not '" +
               options.muteAt + "'";
    }
    return {};
}

} // namespace

CommandLine parseCommandLine(std::span<const char* const> args) {
    CommandLine result;
    auto fail = [&result](std::string message) {
        result.outcome = CommandLineOutcome::Invalid;
        result.error = std::move(message);
        return result;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (arg == "--help" || arg == "-h") {
            result.outcome = CommandLineOutcome::ShowHelp;
            return result;
        }
        std::optional<std::string_view> inlineValue;
        if (const auto equals = arg.find('='); arg.starts_with("--") && equals != arg.npos) {
            inlineValue = arg.substr(equals + 1);
            arg = arg.substr(0, equals);
        }
        const OptionSpec* option = findSpec(arg);
        if (option == nullptr) {
            return fail("unknown option " + std::string(arg));
        }
        if (option->valueName.empty()) {
            if (inlineValue) {
                return fail(std::string(arg) + " takes no value");
            }
            result.options.*std::get<bool Options::*>(option->field) = true;
            continue;
        }
        if (!inlineValue) {
            if (i + 1 == args.size()) {
                return fail(std::string(arg) + " needs " + std::string(option->valueName));
            }
            inlineValue = args[++i];
        }
        if (const auto* text = std::get_if<std::string Options::*>(&option->field)) {
            result.options.*(*text) = std::string(*inlineValue);
        } else if (const auto number = parseNumber(*inlineValue)) {
            result.options.*std::get<std::uint32_t Options::*>(option->field) = *number;
        } else {
            return fail(std::string(arg) + " needs a whole number, not '" +
                        std::string(*inlineValue) + "'");
        }
    }
    if (auto problem = validate(result.options); !problem.empty()) {
        return fail(std::move(problem));
    }
    if (!result.options.vanishAt.empty()) {
        result.options.vanishStep = *parseVanishStep(result.options.vanishAt);
    }
    if (!result.options.muteAt.empty()) {
        result.options.muteStep = *parseVanishStep(result.options.muteAt);
    }
    return result;
}

std::string usageText() {
    std::string text =
        "Usage: fwload-sim --map FILE [OPTION]...\n"
        "A simulated bootloader of the GPS device on a pseudo-terminal. It adds the line\n"
        "NAME=<slave path> to the map FILE, prints \"READY <slave path>\", answers the\n"
        "identification request and runs the transfer protocol. On SIGTERM or SIGINT it\n"
        "removes its line (and the file when no line is left) and exits 0: it is unplugged.\n"
        "\nOptions:\n";
    constexpr std::size_t helpColumn = 30;
    for (const auto& option : kOptionSpecs) {
        std::string head = "  " + std::string(option.name);
        if (!option.valueName.empty()) {
            head += " " + std::string(option.valueName);
        }
        head.resize(std::max(head.size() + 1, helpColumn), ' ');
        text += head;
        for (const char c : option.help) {
            text += c;
            if (c == '\n') {
                text += std::string(helpColumn, ' ');
            }
        }
        text += '\n';
    }
    text += "  --help                    show this text\n";
    return text;
}

} // namespace fwsim
