// The station as a screen reader meets it: accessible objects found by role and name,
// read by their names, values and descriptions, and pressed through their actions. The
// window tests read and drive the station only through this.
#pragma once

#include <QAccessible>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace stationtest {

using Interfaces = std::vector<QAccessibleInterface*>;

// Switches Qt's accessibility on, as a screen reader's presence does on a desktop (there,
// the AT-SPI bridge does it): only then does Qt hand its change events on. Qt's offscreen
// platform has no such bridge, so this calls the platform's own switch. False when it is
// not there to call.
bool SwitchAccessibilityOn();

// The application's top-level windows and everything under them.
QAccessibleInterface* ApplicationRoot();
// root itself and everything under it, depth first.
Interfaces Descendants(QAccessibleInterface* root);

QString NameOf(QAccessibleInterface* object);
QString DescriptionOf(QAccessibleInterface* object);
QString ValueOf(QAccessibleInterface* object);

// The first object under root with exactly this name (and role, when given).
QAccessibleInterface* FindNamed(QAccessibleInterface* root, const QString& name,
                                std::optional<QAccessible::Role> role = std::nullopt);
// Every object under root whose name starts with the prefix (and of the role, when given).
Interfaces FindNamedStarting(QAccessibleInterface* root, const QString& prefix,
                             std::optional<QAccessible::Role> role = std::nullopt);

// The edit a label names (its mnemonic's & aside), as a screen reader finds it by its label.
QAccessibleInterface* LabelledEdit(QAccessibleInterface* root, const QString& label);

// Presses a button (its press action), as a screen reader's user does. False when the object
// has no such action or is disabled.
bool Press(QAccessibleInterface* object);

// Ticks or unticks a check box (its toggle action).
bool Toggle(QAccessibleInterface* object);

// Runs the event loop until the condition holds or the limit passes.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::seconds(60));

// The cells of the table's column under this header, top to bottom; {"no table"} when the
// object is no table.
QStringList ColumnCells(QAccessibleInterface* table, const QString& header);

// The tile of the slot the port is in, named "<slot>, <port>: <state>"; its name, or empty
// when no tile shows the port.
QString TileName(QAccessibleInterface* window, const QString& port);
QAccessibleInterface* Tile(QAccessibleInterface* window, const QString& port);

} // namespace stationtest
