// The device's bootloader: the identification answer and the transfer protocol, run
// on the bytes the host sends, with the misbehaviour it was told to show.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "answer_timing.h"
#include "options.h"
#include "traffic_log.h"
#include "transfer_record.h"
#include "wire.h"

namespace fwsim {

// Every data packet of every mode.
constexpr std::size_t kPacketSize = 256;

class Bootloader {
public:
    using Clock = std::chrono::steady_clock;

    Bootloader(const Options& options, Wire& wire, const DeviceClock& clock, TrafficLog& log,
               TransferSink& recorder);

    void receive(std::span<const std::uint8_t> bytes);

    // While raw data (range record, packet, checksum record) is awaited: the moment
    // at which a host that sent nothing more is taken to have given up.
    std::optional<Clock::time_point> rawDataDeadline() const;
    void checkRawDataDeadline(Clock::time_point now);

    // Told to vanish (--vanish-after): the device is to leave now.
    bool vanishing() const { return vanishing_; }

    // Ends a running transfer before the device goes away.
    void shutDown();

private:
    enum class Phase {
        Idle,           // no transfer: identification or an opening command
        Opened,         // 'Y' sent to the opening command; "Y" asks for the geometry
        RangeRecord,    // raw: 8 bytes, address and count (mode s)
        AwaitingStart,  // "e" starts the data phase
        Data,           // "C" (a packet follows) or "K" (its checksum record follows)
        Packet,         // raw: 256 bytes
        ChecksumRecord, // raw: 2 bytes
    };

    struct Transfer {
        TransferReport report;
        std::optional<std::uint64_t> expectedPackets; // unknown in mode u
        std::array<std::uint8_t, kPacketSize> packet{};
        bool packetPending = false;
        bool lastPacketAccepted = false;
        std::uint32_t deliberateRejections = 0;
    };

    void handleCommand(std::uint8_t letter);
    void handleRawData(std::span<const std::uint8_t> data);
    std::size_t rawDataSize() const;
    void expectRawData(Phase phase);

    void identify();
    bool identificationSilenced();
    void open(char mode);
    void sendGeometry();
    void takeRange(std::span<const std::uint8_t> record);
    void startData();
    void takePacket(std::span<const std::uint8_t> packet);
    void takeChecksum(std::span<const std::uint8_t> record);
    void acceptPacket(std::uint32_t number);

    void endTransfer(TransferState state);
    void endInterruptedTransfer(const std::string& why);
    void answer(std::uint8_t byte);
    void delayAnswer(std::uint32_t extraMs = 0);
    void sendBanner();
    void unexpected(std::uint8_t letter);
    // True (and the device is leaving, or falls silent) when told to vanish or to mute at
    // this step.
    bool vanishesAt(VanishStep::At at, std::uint32_t number = 0);

    const Options& options_;
    Wire& wire_;
    const DeviceClock& clock_;
    TrafficLog& log_;
    TransferSink& recorder_;

    std::vector<std::uint8_t> buffer_;
    Phase phase_ = Phase::Idle;
    std::optional<Transfer> transfer_;
    Clock::time_point rawDeadline_{};

    std::uint32_t identifyRequests_ = 0;
    std::uint32_t identifyAnswers_ = 0;
    std::optional<Clock::time_point> silentSince_;
    bool vanishing_ = false;
    bool muted_ = false; // told to fall silent (--mute-at): still plugged in
    AnswerTiming timing_;
    bool identifyAnswerHeld_ = false;
    // When the last 'P' of the running transfer went out, until the next command came.
    std::optional<Clock::time_point> acceptedAt_;
};

} // namespace fwsim
