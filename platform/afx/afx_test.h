// Test seams of the dialog framework beyond the automation interface: double clicks,
// the controls' pixels and the interface thread's stalls. Used only by tests and
// benchmarks; no Qt header.
#pragma once

#include <string>

#include "platform/afx/automation_test.h"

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

// The Qt platform the application runs on ("offscreen", "wayland", "xcb").
std::string QtPlatformName();
// Whether Qt has a platform plugin of that name (e.g. "wayland"), asked before the
// application exists.
bool QtPlatformPluginInstalled(const std::string& name);
// The window system shows the dialog: it has mapped the window and it can be drawn on.
bool DialogExposed(CWnd& dialog);
// Ends the application that automation::EnsureApplication made, and with it Qt's
// connection to the display: for a test whose display goes away before the process ends.
// Calls from other threads are answered at once from then on, as at the program's end.
void EndApplication();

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
