// What the device received, for tests to compare: transfer N is recorded as
// DIR/NNN.bin, the accepted packets in order, and DIR/NNN.txt, key=value lines.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace fwsim {

enum class TransferState { Running, Complete, EndedByE, Abandoned };

struct TransferReport {
    char mode = 's'; // the opening command's letter: u, d or s
    std::uint32_t blockSize = 0;
    std::uint32_t blockCount = 0;
    std::optional<std::uint32_t> address; // from the range record (mode s only)
    std::optional<std::uint32_t> count;
    std::uint32_t packets = 0; // accepted so far
    TransferState state = TransferState::Running;
    // The shortest time from a packet's 'P' to the host's next command: the pause the host
    // makes after an accepted packet, and the way there and back.
    std::optional<std::uint64_t> shortestGapAfterAcceptUs;
};

// Whoever keeps what the device received: files for the tests, or memory for the
// simulator of whole updates.
class TransferSink {
public:
    virtual ~TransferSink() = default;
    // Starts the next numbered transfer.
    virtual void begin(const TransferReport& report) = 0;
    virtual void update(const TransferReport& report) = 0;
    // Before the device answers, so a host that saw the answer finds the bytes kept.
    virtual void appendPacket(std::span<const std::uint8_t> packet) = 0;
};

class TransferRecorder final : public TransferSink {
public:
    // An empty folder records nothing; a missing one is created. Throws
    // std::filesystem::filesystem_error when it cannot be.
    explicit TransferRecorder(std::filesystem::path folder);
    ~TransferRecorder();
    TransferRecorder(const TransferRecorder&) = delete;
    TransferRecorder& operator=(const TransferRecorder&) = delete;

    // Starts the next numbered transfer with an empty .bin.
    void begin(const TransferReport& report) override;
    // Rewrites the .txt in one step, so a reader never sees half of it.
    void update(const TransferReport& report) override;
    // Written through before the device answers, so a host that saw the answer
    // finds the bytes on disk.
    void appendPacket(std::span<const std::uint8_t> packet) override;

private:
    std::filesystem::path numbered(const char* extension) const;

    std::filesystem::path folder_;
    unsigned number_ = 0;
    int binFd_ = -1;
};

} // namespace fwsim
