// The widgets that stand for the template's control classes.
#pragma once

#include <QWidget>

#include "platform/afx/detail/window_table.h"

namespace afx {

// Creates the widget for one template control inside the dialog widget and tells its
// kind; nullptr for a class the framework does not know.
QWidget* CreateControlWidget(const AFX_DLGITEM& item, QWidget* dialog, ControlKind& kind);

// Shows a progress bar's range and position.
void ShowProgress(const WindowRecord& progress);

// A check box's state: BST_UNCHECKED, BST_CHECKED or BST_INDETERMINATE.
int CheckStateOf(const WindowRecord& checkBox);
void SetCheckStateOf(WindowRecord& checkBox, int state);

} // namespace afx
