#include "station/ui/kind_captions.h"

#include "station/core/kind_table.h"

namespace station {

QString KindFilterDescription(Kind kind) {
    return KindText(KindInfo(kind).filterDescription);
}

QString KindWildcard(Kind kind) {
    return KindText(KindInfo(kind).wildcard);
}

QString KindNameFilter(Kind kind) {
    return KindFilterDescription(kind) + QStringLiteral(" (") + KindWildcard(kind) +
           QStringLiteral(")");
}

} // namespace station
