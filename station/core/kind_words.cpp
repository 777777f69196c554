#include "station/core/kind_words.h"

#include "station/core/kind_table.h"

namespace station {

QString KindCaption(Kind kind) {
    return KindText(KindInfo(kind).caption);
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
