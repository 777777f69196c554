// How the station names each kind of update and picks its file: the check box captions and
// the picker filters of the main window, so an operator meets the same words in both.
#pragma once

#include <QString>

#include "station/core/profile.h"

namespace station {

// "Firmware", "Voice", "Data Base", "Radar", "WiFi Settings".
QString KindCaption(Kind kind);
// The picker's filter as the main window shows it: "Firmware File(*.efm)", ...
QString KindFilterDescription(Kind kind);
// Its pattern: "*.EFM", ... (matched in any letter case).
QString KindWildcard(Kind kind);
// The filter as QFileDialog takes it: the description followed by its pattern.
QString KindNameFilter(Kind kind);

} // namespace station
