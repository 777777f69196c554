#include "host_protocol.h"

namespace simtest {

std::string littleEndian(std::uint32_t value, int width) {
    std::string bytes;
    for (int i = 0; i < width; ++i) {
        bytes += char(value >> (8 * i));
    }
    return bytes;
}

std::uint32_t readLittleEndian(const std::string& bytes, std::size_t at, int width) {
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) {
        value = value << 8 | std::uint8_t(bytes.at(at + std::size_t(i)));
    }
    return value;
}

std::string checksumRecord(const std::string& packet) {
    std::uint32_t sum = 0;
    for (const char byte : packet) {
        sum += std::uint8_t(byte);
    }
    return littleEndian(sum & 0xFFFF, 2);
}

std::vector<std::string> packetsFor(const std::string& body, std::size_t packetCount) {
    std::vector<std::string> packets;
    for (std::size_t i = 0; i < packetCount; ++i) {
        const auto start = std::min(body.size(), i * kPacketSize);
        std::string packet = body.substr(start, kPacketSize);
        packet.resize(kPacketSize, '\xff');
        packets.push_back(packet);
    }
    return packets;
}

std::string patternBody(std::size_t length) {
    std::string body;
    for (std::size_t i = 0; i < length; ++i) {
        body += char((i * 7 + i / kPacketSize) & 0xFF);
    }
    return body;
}

std::string openTransfer(HostPort& port, char mode) {
    port.command(mode);
    std::string reply = port.read(1);
    port.command('Y');
    reply += port.read(mode == 's' ? 8 : 4);
    return reply;
}

std::string sendPacket(HostPort& port, const std::string& packet, const std::string& record) {
    port.send(commandBytes('C') + packet);
    std::string replies = port.read(1);
    port.send(commandBytes('K') + record);
    replies += port.read(1);
    return replies;
}

} // namespace simtest
