#include "scenario.h"

#include <sstream>

#include "transfer/update_kinds.h"

namespace fwworld {
namespace {

constexpr std::uint32_t kTiny[] = {0, 1, 2, 3, 16, 100, 256};
constexpr std::uint32_t kSmallSizes[] = {256, 512, 1000, 2048};

template <typename T, std::size_t N> T pick(ChoiceSource& choices, const T (&values)[N]) {
    return values[choices.below(N)];
}

void DrawGeometry(ChoiceSource& choices, fwsim::Options& device) {
    switch (choices.below(40)) {
    case 0:
    case 1: // the largest the replies can state
        device.blockSize = choices.chance(500) ? 0xFFFFu : 0xFFFFFFFFu;
        device.blockCount = choices.chance(500) ? 0xFFFFu : 0xFFFFFFFFu;
        break;
    case 2: // the usual device: a whole-area transfer is long
        device.blockSize = 4096;
        device.blockCount = 2048;
        break;
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8: // tiny, down to nothing at all
        device.blockSize = pick(choices, kTiny);
        device.blockCount = std::uint32_t(choices.below(8));
        break;
    default:
        device.blockSize = pick(choices, kSmallSizes);
        device.blockCount = std::uint32_t(choices.between(1, 16));
        break;
    }
}

void DrawMisbehaviour(ChoiceSource& choices, fwsim::Options& device) {
    if (choices.chance(50)) {
        device.replyDelayMs = std::uint32_t(choices.between(1, 4500));
    }
    if (choices.chance(300)) {
        device.maxDelayMs = std::uint32_t(choices.between(1, 20));
    }
    device.splitAnswers = choices.chance(200);
    device.splitGeometry = choices.chance(50);
    if (choices.chance(300)) {
        device.rejectPacket = std::uint32_t(choices.between(1, 5));
        device.rejectTimes = std::uint32_t(choices.below(14));
    }
    if (choices.chance(100)) {
        device.endAfter = std::uint32_t(choices.between(1, 20));
    }
    if (choices.chance(100)) {
        using At = fwsim::VanishStep::At;
        constexpr At kSteps[] = {At::Opening, At::Geometry, At::Range,
                                 At::Start,   At::Packet,   At::Checksum};
        device.vanishStep.at = pick(choices, kSteps);
        if (device.vanishStep.at == At::Packet || device.vanishStep.at == At::Checksum) {
            device.vanishStep.number = std::uint32_t(choices.between(1, 20));
        }
    } else if (choices.chance(50)) {
        device.vanishAfter = std::uint32_t(choices.between(1, 20));
    }
    if (choices.chance(100)) {
        device.holdKeepAlive = 1;
    }
    if (choices.chance(100)) {
        device.eraseMs = std::uint32_t(choices.between(1, 102000));
    }
    if (choices.chance(30)) {
        constexpr char kLetters[] = "udsYeCK";
        device.ignoredLetters = std::string(1, kLetters[choices.below(7)]);
    }
    device.firstReplyDelayMs = std::uint32_t(choices.below(1500));
    device.seed = std::uint32_t(choices.below(1u << 31));
}

} // namespace

Scenario DrawScenario(ChoiceSource& choices, const UpdatePool& pool) {
    Scenario scenario;
    const std::uint64_t fileCount = pool.files().size();
    for (int index = 0; index < kKindCount; ++index) {
        auto& kind = scenario.kinds[std::size_t(index)];
        const auto& good = pool.goodFor(index);
        kind.ticked = choices.chance(350);
        if (choices.chance(30)) {
            kind.file = -1;
        } else if (choices.chance(850)) {
            kind.file = good[choices.below(good.size())];
        } else {
            kind.file = int(choices.below(fileCount));
        }
    }
    scenario.hostIs64Bit = choices.chance(500);
    DrawGeometry(choices, scenario.device);
    DrawMisbehaviour(choices, scenario.device);

    scenario.worldSeed = choices.below(~0ull);
    scenario.firstTickNs = std::int64_t(choices.below(std::uint64_t(kSecond)));
    scenario.keepAliveOutstanding = choices.chance(600);
    scenario.transitMaxNs = std::int64_t(choices.below(30 * kMicrosecond));
    scenario.deliveryMaxNs = std::int64_t(choices.between(20, 500)) * kMicrosecond;
    scenario.usbFrames = choices.chance(200);
    if (choices.chance(150)) {
        scenario.strayPerMille = std::uint32_t(choices.between(1, 300));
    }
    scenario.goneSeenByMapOnly = choices.chance(300);
    scenario.goneDetectMaxNs = std::int64_t(choices.between(1, 500)) * kMicrosecond;
    if (choices.chance(50)) {
        scenario.timerStepNs = 4 * kMillisecond;
    }
    scenario.wakeLatenessMaxNs = std::int64_t(choices.below(300 * kMicrosecond));
    if (choices.chance(150)) {
        scenario.exitAtNs = std::int64_t(choices.below(std::uint64_t(20 * kSecond)));
    }
    scenario.boxDelayMaxNs = std::int64_t(choices.below(3 * std::uint64_t(kSecond)));
    return scenario;
}

std::string Describe(const Scenario& s, const UpdatePool& pool) {
    std::ostringstream text;
    for (int kind = 0; kind < kKindCount; ++kind) {
        if (!s.kinds[kind].ticked) {
            continue;
        }
        const int file = s.kinds[kind].file;
        text << UPDATE_KINDS[kind].option << '='
             << (file < 0 ? std::string("(none)") : pool.files()[std::size_t(file)].path) << ' ';
    }
    const auto& d = s.device;
    text << "host=" << (s.hostIs64Bit ? "64" : "32") << " geometry=" << d.blockSize << 'x'
         << d.blockCount << " delay=" << d.replyDelayMs << "+" << d.maxDelayMs
         << " split=" << d.splitAnswers << d.splitGeometry << " reject=" << d.rejectPacket << 'x'
         << d.rejectTimes << " end-after=" << d.endAfter
         << " vanish=" << fwsim::describe(d.vanishStep) << '/' << d.vanishAfter
         << " hold-keepalive=" << d.holdKeepAlive << " erase=" << d.eraseMs
         << " ignore=" << d.ignoredLetters << " first-tick=" << s.firstTickNs
         << " keepalive=" << s.keepAliveOutstanding << " usb-frames=" << s.usbFrames
         << " strays=" << s.strayPerMille << " gone-by-map=" << s.goneSeenByMapOnly
         << " timers=" << s.timerStepNs << '+' << s.wakeLatenessMaxNs
         << " exit=" << (s.exitAtNs ? std::to_string(*s.exitAtNs) : std::string("none"));
    return text.str();
}

} // namespace fwworld
