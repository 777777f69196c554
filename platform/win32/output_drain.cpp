#include "platform/win32/output_drain.h"

#include <thread>

namespace win32 {

bool WaitForOutputDrain(const std::function<int()>& bytesQueued,
                        std::optional<DrainClock::time_point> deadline) {
    while (bytesQueued() > 0) {
        if (deadline && DrainClock::now() >= *deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace win32
