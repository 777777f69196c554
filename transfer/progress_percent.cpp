#include "transfer/progress_percent.h"

#include <algorithm>

std::int32_t ProgressPercent(std::uint64_t bytesSent, std::uint32_t totalBytes) {
    if (totalBytes == 0) {
        return 100;
    }
    return static_cast<std::int32_t>(std::min<std::uint64_t>(bytesSent * 100 / totalBytes, 100));
}
