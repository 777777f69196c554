#include "app/step_points.h"

#include <atomic>

namespace {

std::atomic<StepHook> g_stepHook{nullptr};

} // namespace

void InstallStepHook(StepHook hook) {
    g_stepHook.store(hook);
}

void ReachStepPoint(StepPoint point) {
    if (const StepHook hook = g_stepHook.load(std::memory_order_acquire)) {
        hook(point);
    }
}
