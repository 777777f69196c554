// How the station names a kind of update to an operator: the main window's check box
// captions, so an operator meets the same words in the window, on a tile and in a reason.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "station/core/profile.h"

namespace station {

// "Firmware", "Voice", "Data Base", "Radar", "WiFi Settings".
QString KindCaption(Kind kind);
// The kind fwload's events name "database"; nothing for a name not known.
std::optional<Kind> KindOfEventName(const QString& name);
// "Data Base", "Data Base or Radar", "Voice, Data Base or Radar".
QString CaptionsOr(const QList<Kind>& kinds);

} // namespace station
