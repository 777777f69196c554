// The widgets behind a dialog and the real mouse events the driving functions send: for
// the framework's own code and its tests, which may use Qt.
#pragma once

#include <QEvent>
#include <QPoint>
#include <QWidget>

#include "platform/afx/automation.h"

namespace automation {

QWidget* DialogWidgetOf(CWnd& dialog);
QWidget* ControlWidgetOf(CWnd& dialog, int id);

// Where a click of the operator's at the control's centre lands: the widget on top there,
// which takes the focus, and the point in its coordinates; nullptr when nothing is there.
QWidget* PointAtControl(CWnd& dialog, int id, QPoint& local);
void SendMouse(QWidget* target, QEvent::Type type, const QPoint& local, Qt::MouseButtons buttons);

} // namespace automation
