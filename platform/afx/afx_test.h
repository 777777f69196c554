// Test seams of the dialog framework beyond the automation interface: double clicks,
// the controls' pixels and the interface thread's stalls. Used only by tests and
// benchmarks; no Qt header.
#pragma once

#include "platform/afx/automation.h"

namespace afxtest {

// A real double click on the control: press, release, double-click press, release, back
// to back, as the window system delivers them when the handler of the first click is
// still running. Nothing else runs between them.
void DoubleClick(CWnd& dialog, int id);
struct ControlGeometry {
    int x, y, width, height;
    friend bool operator==(const ControlGeometry&, const ControlGeometry&) = default;
};
// Pixels relative to the dialog's client area.
ControlGeometry ControlPixels(CWnd& dialog, int id);
ControlGeometry DialogClientPixels(CWnd& dialog);
// A rectangle in the dialog's units converted with the dialog's font.
ControlGeometry DialogUnitsToPixels(CWnd& dialog, int x, int y, int cx, int cy);

// How long the user-interface thread went without running its event loop: a timer set
// to fire every intervalMs notes the longest gap between two firings, less the interval.
// Counts while the probe lives.
class StallProbe {
public:
    explicit StallProbe(int intervalMs);
    ~StallProbe();
    StallProbe(const StallProbe&) = delete;
    StallProbe& operator=(const StallProbe&) = delete;

    double LongestStallMs() const;
    void Reset();

private:
    struct State;
    State* m_state;
};

} // namespace afxtest
