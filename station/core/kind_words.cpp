#include "station/core/kind_words.h"

#include <array>

namespace station {
namespace {

constexpr std::array<const char*, KIND_COUNT> CAPTIONS{"Firmware", "Voice", "Data Base", "Radar",
                                                       "WiFi Settings"};

} // namespace

QString KindCaption(Kind kind) {
    return QString::fromLatin1(CAPTIONS.at(static_cast<std::size_t>(kind)));
}

std::optional<Kind> KindOfEventName(const QString& name) {
    for (int index = 0; index < KIND_COUNT; ++index) {
        if (KindName(static_cast<Kind>(index)) == name) {
            return static_cast<Kind>(index);
        }
    }
    return std::nullopt;
}

QString CaptionsOr(const QList<Kind>& kinds) {
    QStringList captions;
    for (const Kind kind : kinds) {
        captions << KindCaption(kind);
    }
    if (captions.size() < 2) {
        return captions.join(QString());
    }
    const QString last = captions.takeLast();
    return captions.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

} // namespace station
