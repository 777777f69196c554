// Test seams that hand out the widgets behind a dialog, for the framework's own tests
// (which may use Qt); the updater's tests use afx_test.h only.
#pragma once

#include "platform/afx/afx_test.h"
#include "platform/afx/automation_qt.h"
