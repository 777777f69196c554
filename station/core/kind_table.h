// The station's kinds are the updater's: their names, captions and pickers are read from its
// table (transfer/update_kinds.h), which is header-only, so the engine links no updater code
// for it. Included by the few files that read the table, not by the engine's headers.
#pragma once

#include <QString>
#include <iterator>
#include <stdexcept>

#include "station/core/profile.h"
#include "transfer/update_kinds.h"

namespace station {

static_assert(KIND_COUNT == ::KIND_COUNT);
static_assert(static_cast<int>(Kind::Firmware) == KIND_FIRMWARE &&
              static_cast<int>(Kind::Voice) == KIND_VOICE &&
              static_cast<int>(Kind::Database) == KIND_DATABASE &&
              static_cast<int>(Kind::Radar) == KIND_RADAR &&
              static_cast<int>(Kind::Wifi) == KIND_WIFI);

// The updater's facts of the kind; a value outside the five is refused (std::out_of_range).
inline const UpdateKindInfo& KindInfo(Kind kind) {
    const auto index = static_cast<std::size_t>(kind);
    if (index >= std::size(UPDATE_KINDS)) {
        throw std::out_of_range("not one of the five kinds");
    }
    return UPDATE_KINDS[index];
}

// A text of the table as the station shows it.
inline QString KindText(LPCTSTR text) {
    return QString::fromUtf16(text);
}

} // namespace station
