// Test seams that hand out the widgets behind a dialog, for the framework's own tests
// (which may use Qt); the updater's tests use afx_test.h only.
#pragma once

#include "platform/afx/afx_test.h"
#include "platform/afx/detail/automation_qt.h"

namespace automation {

// The widget of the template's item at that index (also for controls without an id).
QWidget* TemplateItemWidgetOf(CWnd& dialog, int index);

} // namespace automation
