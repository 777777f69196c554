#include "station/ui/kind_captions.h"

#include <array>

namespace station {
namespace {

struct KindTexts {
    const char* filterDescription;
    const char* wildcard;
};

constexpr std::array<KindTexts, KIND_COUNT> KIND_TEXTS{{
    {"Firmware File(*.efm)", "*.EFM"},
    {"Voice File(*.voi)", "*.VOI"},
    {"Data Base File(*.db)", "*.DB"},
    {"Radar File(*.rd)", "*.RD"},
    {"txt File(*.txt)", "*.txt"},
}};

const KindTexts& TextsOf(Kind kind) {
    return KIND_TEXTS.at(static_cast<std::size_t>(kind));
}

} // namespace

QString KindFilterDescription(Kind kind) {
    return QString::fromLatin1(TextsOf(kind).filterDescription);
}

QString KindWildcard(Kind kind) {
    return QString::fromLatin1(TextsOf(kind).wildcard);
}

QString KindNameFilter(Kind kind) {
    return KindFilterDescription(kind) + QStringLiteral(" (") + KindWildcard(kind) +
           QStringLiteral(")");
}

} // namespace station
