// The host's side of the transfer exchanges, written from the protocol alone, so that
// the simulator is checked against the wire format rather than against itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host_port.h"

namespace simtest {

constexpr std::size_t kPacketSize = 256;

std::string littleEndian(std::uint32_t value, int width);
std::uint32_t readLittleEndian(const std::string& bytes, std::size_t at, int width);

// The 2-byte checksum record: the low 16 bits of the byte sum, low byte first.
std::string checksumRecord(const std::string& packet);

// What a transfer sends for a body: 256-byte packets, the last one and any after the
// body's end filled with 0xFF.
std::vector<std::string> packetsFor(const std::string& body, std::size_t packetCount);

// A body whose bytes differ from packet to packet.
std::string patternBody(std::size_t length);

// Opening command and its 'Y', then "Y" and the geometry reply; returns the
// opening reply followed by the geometry bytes.
std::string openTransfer(HostPort& port, char mode);

// "C" and the packet in one write, then "K" and the checksum record in one write.
// Returns the reply to the packet followed by the reply to the checksum record.
std::string sendPacket(HostPort& port, const std::string& packet, const std::string& record);
inline std::string sendPacket(HostPort& port, const std::string& packet) {
    return sendPacket(port, packet, checksumRecord(packet));
}

} // namespace simtest
