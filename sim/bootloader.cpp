#include "bootloader.h"

#include <cstdio>
#include <numeric>

#include "banner.h"
#include "framing.h"

namespace fwsim {
namespace {

using namespace std::chrono_literals;

// Raw data is written right after its command; a host that pauses this long has
// given up, and the device must listen for commands again.
constexpr auto kRawDataPatience = 2s;
constexpr auto kBannerSplitPause = 300ms;
constexpr auto kGeometrySplitPause = 100ms;

// 'Y' answers an opening command, a range record, 'e' and the arrival of a packet; the verdict on
// a packet, 'P', 'E' or 'R', comes after its checksum record.
constexpr std::uint8_t kAcknowledge = 'Y';
constexpr std::uint8_t kAccepted = 'P';
constexpr std::uint8_t kEnd = 'E';
constexpr std::uint8_t kRejected = 'R';

// Needs at least four bytes. Each is widened before its shift, so a top byte of 0x80 or more does
// not reach the sign bit of an int.
std::uint32_t readLittleEndian32(std::span<const std::uint8_t> bytes) {
    return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
           std::uint32_t(bytes[3]) << 24;
}

// A value wider than the field loses its high bytes: 0x12345 with width 2 goes out as 45 23.
void appendLittleEndian(std::vector<std::uint8_t>& bytes, std::uint32_t value, int width) {
    for (int i = 0; i < width; ++i) {
        bytes.push_back(std::uint8_t(value >> (8 * i)));
    }
}

std::string describeByte(std::uint8_t byte) {
    char text[8];
    if (byte > 0x20 && byte < 0x7F) {
        std::snprintf(text, sizeof text, "%c", byte);
    } else {
        std::snprintf(text, sizeof text, "0x%02x", byte);
    }
    return text;
}

std::string hexBytes(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (const auto byte : bytes) {
        // Room for a space, two digits and the closing NUL.
        char digits[4];
        std::snprintf(digits, sizeof digits, "%s%02x", text.empty() ? "" : " ", byte);
        text += digits;
    }
    return text;
}

// Rounds up, so 600 bytes make 3 packets and 0 bytes make none. In 64 bits the added 255 cannot
// wrap a count near the 32-bit limit.
std::uint64_t packetsFor(std::uint64_t bytes) {
    return (bytes + kPacketSize - 1) / kPacketSize;
}

// The view borrows the string's storage, so callers keep the text in a local until it is sent.
std::span<const std::uint8_t> asBytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace

// The options, wire, clock, log and recorder are held by reference and must outlive this object.
Bootloader::Bootloader(const Options& options, Wire& wire, const DeviceClock& clock,
                       TrafficLog& log, TransferSink& recorder)
    : options_(options), wire_(wire), clock_(clock), log_(log), recorder_(recorder),
      timing_(options.seed, options.maxDelayMs, options.splitAnswers) {
    if (options.maxDelayMs > 0 || options.splitAnswers) {
        log_.event("seed " + std::to_string(options.seed));
    }
}

void Bootloader::receive(std::span<const std::uint8_t> bytes) {
    if (muted_) {
        return;
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    // Each delivery renews the deadline, so it limits the silence between pieces, not the time for
    // a whole record: pieces 1.5 s apart still complete a packet.
    if (rawDataSize() > 0 && !bytes.empty()) {
        rawDeadline_ = clock_.now() + kRawDataPatience;
    }
    // Handlers can set vanishing_ or muted_, so both are looked at again before each round.
    while (!vanishing_ && !muted_ && !wire_.stopRequested()) {
        if (const auto size = rawDataSize(); size > 0) {
            if (buffer_.size() < size) {
                return;
            }
            // Copied out because the erase below would invalidate a view into buffer_. Bytes
            // beyond the record stay for the next round, which reads them by the new phase.
            const std::vector<std::uint8_t> data(buffer_.begin(), buffer_.begin() + long(size));
            buffer_.erase(buffer_.begin(), buffer_.begin() + long(size));
            handleRawData(data);
            continue;
        }
        // For 41 69 00 0D the search gives one garbled byte and the letter 'i', since 41 is not
        // followed by 00.
        const auto found = findCommand(buffer_);
        if (found.garbled > 0) {
            log_.event("skip garbled " + hexBytes(std::span(buffer_).first(found.garbled)));
            buffer_.erase(buffer_.begin(), buffer_.begin() + long(found.garbled));
        }
        // The start of an unfinished command stays in the buffer until a later delivery completes
        // it.
        if (!found.letter) {
            return;
        }
        buffer_.erase(buffer_.begin(), buffer_.begin() + long(kCommandSize));
        handleCommand(*found.letter);
    }
}

std::optional<Bootloader::Clock::time_point> Bootloader::rawDataDeadline() const {
    if (rawDataSize() == 0) {
        return std::nullopt;
    }
    return rawDeadline_;
}

void Bootloader::checkRawDataDeadline(Clock::time_point now) {
    if (rawDataSize() == 0 || now < rawDeadline_) {
        return;
    }
    log_.event("timeout: got " + std::to_string(buffer_.size()) + " of " +
               std::to_string(rawDataSize()) + " bytes, host gave up");
    // The partial record must go, or its bytes would be searched for commands once the phase is
    // Idle.
    buffer_.clear();
    endTransfer(TransferState::Abandoned);
}

void Bootloader::shutDown() {
    if (transfer_) {
        endInterruptedTransfer("device stopped");
    }
}

// Zero means that commands are expected. The sizes must match what takeRange(), takePacket() and
// takeChecksum() read, as these do not check the length.
std::size_t Bootloader::rawDataSize() const {
    switch (phase_) {
    case Phase::RangeRecord:
        return 8;
    case Phase::Packet:
        return kPacketSize;
    case Phase::ChecksumRecord:
        return 2;
    default:
        return 0;
    }
}

// Phase and deadline are set together; a deadline left from an earlier record could already have
// passed.
void Bootloader::expectRawData(Phase phase) {
    phase_ = phase;
    rawDeadline_ = clock_.now() + kRawDataPatience;
}

void Bootloader::handleCommand(std::uint8_t letter) {
    if (acceptedAt_ && transfer_) {
        const auto gap =
            std::chrono::duration_cast<std::chrono::microseconds>(clock_.now() - *acceptedAt_);
        auto& shortest = transfer_->report.shortestGapAfterAcceptUs;
        if (!shortest || std::uint64_t(gap.count()) < *shortest) {
            // Rarely: each new shortest gap, so that a transfer still running shows it.
            shortest = std::uint64_t(gap.count());
            recorder_.update(transfer_->report);
        }
    }
    acceptedAt_.reset();
    if (identifyAnswerHeld_) {
        identifyAnswerHeld_ = false;
        log_.event("release held identification answer");
        sendBanner();
    }
    if (options_.ignoredLetters.find(char(letter)) != std::string::npos) {
        log_.event("ignore " + describeByte(letter));
        return;
    }
    switch (letter) {
    case 'i':
        if (transfer_) {
            endInterruptedTransfer("identification request");
        }
        identify();
        return;
    case 'u':
    case 'd':
    case 's':
        if (vanishesAt(VanishStep::At::Opening)) {
            return;
        }
        if (transfer_) {
            endInterruptedTransfer("new opening command");
        }
        open(char(letter));
        return;
    case 'Y':
        if (phase_ == Phase::Opened) {
            if (vanishesAt(VanishStep::At::Geometry)) {
                return;
            }
            sendGeometry();
            return;
        }
        break;
    case 'e':
        if (phase_ == Phase::AwaitingStart) {
            if (vanishesAt(VanishStep::At::Start)) {
                return;
            }
            startData();
            return;
        }
        break;
    case 'C':
        if (phase_ == Phase::Data) {
            transfer_->packetPending = false;
            transfer_->lastPacketAccepted = false;
            expectRawData(Phase::Packet);
            return;
        }
        break;
    case 'K':
        if (phase_ == Phase::Data) {
            expectRawData(Phase::ChecksumRecord);
            return;
        }
        break;
    default:
        break;
    }
    unexpected(letter);
}

void Bootloader::handleRawData(std::span<const std::uint8_t> data) {
    switch (phase_) {
    case Phase::RangeRecord:
        takeRange(data);
        break;
    case Phase::Packet:
        takePacket(data);
        break;
    case Phase::ChecksumRecord:
        takeChecksum(data);
        break;
    default:
        break;
    }
}

void Bootloader::unexpected(std::uint8_t letter) {
    log_.event("unexpected command " + describeByte(letter) + ", skipped");
}

void Bootloader::identify() {
    ++identifyRequests_;
    log_.event("identify");
    if (identificationSilenced()) {
        log_.event("silent");
        return;
    }
    // Requests count from 1, so a setting of 0 holds none.
    if (identifyRequests_ == options_.holdKeepAlive) {
        log_.event("hold identification answer");
        identifyAnswerHeld_ = true;
        return;
    }
    // The extra delay belongs to the first request that gets an answer, which need not be the
    // first received.
    delayAnswer(identifyAnswers_ == 0 ? options_.firstReplyDelayMs : 0);
    sendBanner();
}

void Bootloader::sendBanner() {
    ++identifyAnswers_;
    if (options_.garbage) {
        log_.event("garbage");
        const auto garbage = garbageBlock();
        wire_.send(asBytes(garbage));
        return;
    }
    const auto text = bannerBlock(options_.model, options_.bAfterBanner);
    const auto block = asBytes(text);
    const std::size_t cut = options_.splitBanner ? kBannerCut : options_.cutBannerAt;
    if (cut == 0 || cut >= block.size()) {
        timing_.deliver(wire_, block, kBannerTextSize);
        return;
    }
    wire_.send(block.first(cut));
    if (identifyAnswers_ <= options_.loseBannerRest) {
        log_.event("banner rest lost");
        return;
    }
    wire_.pause(kBannerSplitPause);
    wire_.send(block.subspan(cut));
}

// With silentFrom 3 and silentForSeconds 10, the third request starts the silence, and requests 10
// s or more after it are answered again. Zero seconds means silence for good.
bool Bootloader::identificationSilenced() {
    if (options_.silentFrom == 0 || identifyRequests_ < options_.silentFrom) {
        return false;
    }
    if (options_.silentForSeconds == 0) {
        return true;
    }
    const auto now = clock_.now();
    // Set once, so further requests do not prolong the silence.
    if (!silentSince_) {
        silentSince_ = now;
    }
    return now - *silentSince_ < std::chrono::seconds(options_.silentForSeconds);
}

void Bootloader::open(char mode) {
    Transfer transfer;
    transfer.report.mode = mode;
    transfer.report.blockSize = options_.blockSize;
    transfer.report.blockCount = options_.blockCount;
    if (mode == 'd') {
        // The whole device area; in mode u the host starts at an address it never tells.
        const auto total = std::uint64_t(options_.blockSize) * options_.blockCount;
        // An empty area leaves expectedPackets unset, and the transfer then has no end by count.
        // 512 x 100 bytes, for example, give 200 packets.
        if (total > 0) {
            transfer.expectedPackets = packetsFor(total);
        }
    }
    transfer_ = transfer;
    recorder_.begin(transfer_->report);
    log_.event(std::string("open ") + mode);
    phase_ = Phase::Opened;
    answer(kAcknowledge);
}

void Bootloader::sendGeometry() {
    std::vector<std::uint8_t> geometry;
    // Two fields of 4 bytes in mode s, of 2 bytes in the other modes.
    const int width = transfer_->report.mode == 's' ? 4 : 2;
    appendLittleEndian(geometry, options_.blockSize, width);
    appendLittleEndian(geometry, options_.blockCount, width);
    log_.event("geometry " + std::to_string(options_.blockSize) + "x" +
               std::to_string(options_.blockCount));
    delayAnswer();
    if (!options_.splitGeometry) {
        timing_.deliver(wire_, geometry);
    } else {
        const auto half = geometry.size() / 2;
        wire_.send(std::span(geometry).first(half));
        wire_.pause(kGeometrySplitPause);
        wire_.send(std::span(geometry).subspan(half));
    }
    // In mode s the range record follows the geometry directly, with no command in front of it.
    if (transfer_->report.mode == 's') {
        expectRawData(Phase::RangeRecord);
    } else {
        phase_ = Phase::AwaitingStart;
    }
}

void Bootloader::takeRange(std::span<const std::uint8_t> record) {
    if (vanishesAt(VanishStep::At::Range)) {
        return;
    }
    auto& report = transfer_->report;
    report.address = readLittleEndian32(record.first(4));
    report.count = readLittleEndian32(record.subspan(4));
    // A count of 0 sets no expected length, so such a transfer is not ended by its packet count.
    if (*report.count > 0) {
        transfer_->expectedPackets = packetsFor(*report.count);
    }
    char text[64];
    std::snprintf(text, sizeof text, "range 0x%x %u", unsigned(*report.address),
                  unsigned(*report.count));
    log_.event(text);
    recorder_.update(report);
    phase_ = Phase::AwaitingStart;
    answer(kAcknowledge);
}

void Bootloader::startData() {
    log_.event("start data");
    phase_ = Phase::Data;
    // The pause comes before the 'Y', so the host waits out the erase time on top of the normal
    // reply delay.
    if (transfer_->report.mode == 's' && options_.eraseMs > 0) {
        log_.event("erase " + std::to_string(options_.eraseMs) + " ms");
        wire_.pause(std::chrono::milliseconds(options_.eraseMs));
    }
    answer(kAcknowledge);
}

void Bootloader::takePacket(std::span<const std::uint8_t> packet) {
    // The packet is not counted until it is accepted, hence the + 1; one sent again after a
    // rejection keeps its number.
    if (vanishesAt(VanishStep::At::Packet, transfer_->report.packets + 1)) {
        return;
    }
    std::copy(packet.begin(), packet.end(), transfer_->packet.begin());
    transfer_->packetPending = true;
    phase_ = Phase::Data;
    answer(kAcknowledge);
}

void Bootloader::takeChecksum(std::span<const std::uint8_t> record) {
    const auto number = transfer_->report.packets + 1;
    if (vanishesAt(VanishStep::At::Checksum, number)) {
        return;
    }
    // Back to Data before any verdict, so that the host can send 'C' again after a rejection.
    phase_ = Phase::Data;
    const auto name = "packet " + std::to_string(number);
    if (!transfer_->packetPending) {
        log_.event(name + " reject: checksum record without a packet");
        answer(kRejected);
        return;
    }
    const auto& packet = transfer_->packet;
    // The sum always fits 16 bits: 256 bytes of 0xFF give 65280, or 0xFF00, which the record
    // carries as 00 FF.
    const std::uint16_t sum = std::uint16_t(std::accumulate(packet.begin(), packet.end(), 0u));
    const std::uint16_t claimed = std::uint16_t(record[0] | record[1] << 8);
    if (claimed != sum) {
        char text[96];
        std::snprintf(text, sizeof text, "%s reject: record 0x%04x, packet sums to 0x%04x",
                      name.c_str(), unsigned(claimed), unsigned(sum));
        log_.event(text);
        transfer_->packetPending = false;
        answer(kRejected);
        return;
    }
    // Reached only with a correct sum, so real checksum errors do not use up the count. With
    // rejectTimes 2, the third correct try passes.
    if (number == options_.rejectPacket && transfer_->deliberateRejections < options_.rejectTimes) {
        ++transfer_->deliberateRejections;
        log_.event(name + " reject: --reject-packet");
        transfer_->packetPending = false;
        answer(kRejected);
        return;
    }
    acceptPacket(number);
}

void Bootloader::acceptPacket(std::uint32_t number) {
    auto& transfer = *transfer_;
    recorder_.appendPacket(transfer.packet);
    transfer.packetPending = false;
    transfer.lastPacketAccepted = true;
    transfer.report.packets = number;
    log_.event("packet " + std::to_string(number) + " ok");
    std::uint8_t reply = kAccepted;
    if (number == options_.endAfter) {
        log_.event("end E");
        endTransfer(TransferState::EndedByE);
        reply = kEnd;
    } else if (transfer.expectedPackets && number >= *transfer.expectedPackets) {
        log_.event("end complete");
        endTransfer(TransferState::Complete);
    }
    answer(reply);
    if (reply == kAccepted && transfer_) {
        acceptedAt_ = clock_.now();
    }
    if (number == options_.vanishAfter) {
        if (transfer_) {
            log_.event("end abandoned: vanishing");
            endTransfer(TransferState::Abandoned);
        }
        log_.event("vanish");
        vanishing_ = true;
    }
}

// Needs a running transfer. The final state reaches the recorder before the report is destroyed.
void Bootloader::endTransfer(TransferState state) {
    transfer_->report.state = state;
    recorder_.update(transfer_->report);
    transfer_.reset();
    phase_ = Phase::Idle;
}

// In mode u, an interruption right after an accepted packet ends the transfer as complete; before
// the first packet, or after a rejected one, it ends as abandoned.
void Bootloader::endInterruptedTransfer(const std::string& why) {
    // Without a known length (mode u) the host ends by simply going on to something
    // else; at a packet boundary that is the normal end.
    const bool complete =
        !transfer_->expectedPackets && phase_ == Phase::Data && transfer_->lastPacketAccepted;
    log_.event(std::string("end ") + (complete ? "complete" : "abandoned") + ": " + why);
    endTransfer(complete ? TransferState::Complete : TransferState::Abandoned);
}

void Bootloader::answer(std::uint8_t byte) {
    delayAnswer();
    wire_.send(byte);
}

// On true the caller must return at once, as the transfer may be gone. Step and number must both
// match; steps without a number pass 0. Muting is tested first and leaves the transfer open, while
// vanishing ends it as abandoned.
bool Bootloader::vanishesAt(VanishStep::At at, std::uint32_t number) {
    if (options_.muteStep.at == at && options_.muteStep.number == number) {
        log_.event("mute at " + describe(options_.muteStep));
        muted_ = true;
        return true;
    }
    const auto& step = options_.vanishStep;
    if (step.at != at || step.number != number) {
        return false;
    }
    if (transfer_) {
        log_.event("end abandoned: vanishing");
        endTransfer(TransferState::Abandoned);
    }
    log_.event("vanish at " + describe(step));
    vanishing_ = true;
    return true;
}

// The parts add up: a reply delay of 20 ms, 500 extra and a random 7 make one pause of 527 ms.
void Bootloader::delayAnswer(std::uint32_t extraMs) {
    const auto randomDelay = timing_.nextDelay();
    if (options_.maxDelayMs > 0) {
        log_.event("delay " + std::to_string(randomDelay.count()) + " ms");
    }
    const auto delay = std::chrono::milliseconds(options_.replyDelayMs) +
                       std::chrono::milliseconds(extraMs) + randomDelay;
    if (delay.count() > 0) {
        wire_.pause(delay);
    }
}

} // namespace fwsim
