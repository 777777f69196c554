// The progress position of a file's transfer: the share of its bytes sent, in percent.
#pragma once

#include <cstdint>

// 64-bit product: bytes x 100 overflows 32 bits past 42 MB. Capped at 100, since the last
// packet may reach past a total that is not a multiple of the packet size; a total of 0
// counts as done.
std::int32_t ProgressPercent(std::uint64_t bytesSent, std::uint32_t totalBytes);
