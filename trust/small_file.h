// A small file read whole, at most a bound: keys, signatures, manifests and the policy come
// from outside and must not make the reader wait or grow without end.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace fwtrust {

struct SmallFile {
    std::string bytes;
    struct stat status {};
    bool tooLarge = false; // it holds more than the bound: `bytes` holds the bound's worth
};

// Opens a regular file without waiting (a FIFO in its place answers at once) and reads at
// most `maxBytes`. nullopt with errno set when it cannot be opened or read; EINVAL for an
// open file that is no regular file.
std::optional<SmallFile> ReadSmallFile(const std::string& path, std::size_t maxBytes);

// Why ReadSmallFile gave nothing, from the errno it left: "it is not a regular file" for
// EINVAL, otherwise the system's words.
std::string ReadErrorText(int error);

} // namespace fwtrust
