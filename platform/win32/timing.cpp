// The performance counter counts nanoseconds of the steady clock.
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/win32/win32.h"

namespace {

#ifdef FWLOAD_TEST_STANDINS
// The updater's mandated pauses poll the counter in a tight loop, a core each. Dozens of
// updates run side by side in the test suites, and on a small machine those spinning
// cores starve the updates that do real work. In test builds FWLOAD_TEST_PAUSE_NAP_US=N
// makes each reading of the counter nap N microseconds first: a pause still lasts at
// least as long and still ends early on a stop, but no longer holds a core.
std::chrono::microseconds PauseNap() {
    static const std::chrono::microseconds nap = [] {
        const char* text = std::getenv("FWLOAD_TEST_PAUSE_NAP_US");
        const long value = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
        return std::chrono::microseconds(value > 0 && value <= 10000 ? value : 0);
    }();
    return nap;
}
#endif

} // namespace

void Sleep(DWORD milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    frequency->QuadPart = std::chrono::nanoseconds::period::den;
    return TRUE;
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
#ifdef FWLOAD_TEST_STANDINS
    if (const auto nap = PauseNap(); nap.count() != 0) {
        std::this_thread::sleep_for(nap);
    }
#endif
    count->QuadPart = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
    return TRUE;
}
