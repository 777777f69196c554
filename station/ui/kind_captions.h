// How the station picks each kind's file: the picker filters of the main window (the
// captions are the engine's, in kind_words.h).
#pragma once

#include <QString>

#include "station/core/kind_words.h"

namespace station {

// The picker's filter as the main window shows it: "Firmware File(*.efm)", ...
QString KindFilterDescription(Kind kind);
// Its pattern: "*.EFM", ... (matched in any letter case).
QString KindWildcard(Kind kind);
// The filter as QFileDialog takes it: the description followed by its pattern.
QString KindNameFilter(Kind kind);

} // namespace station
