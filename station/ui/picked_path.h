// The exact bytes of a path a Qt file picker gave. Qt decodes a file name's bytes as UTF-8
// and shows each byte of anything else as U+FFFD: the name so decoded no longer opens the
// file, so such a component is looked up among its folder's entries.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace station {

struct PickedPath {
    std::optional<QByteArray> bytes; // nothing when no entry, or several, decode so
    QString why;                     // then: why the choice cannot be told
};

PickedPath ExactPathBytes(const QString& absolutePath);

} // namespace station
