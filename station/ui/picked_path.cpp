#include "station/ui/picked_path.h"

#include <QFile>
#include <QStringList>

#include <dirent.h>
#include <memory>
#include <vector>

namespace station {

PickedPath ExactPathBytes(const QString& absolutePath) {
    QByteArray bytes;
    for (const QString& part : absolutePath.split(QChar(u'/'), Qt::SkipEmptyParts)) {
        if (!part.contains(QChar(QChar::ReplacementCharacter))) {
            bytes += '/' + part.toUtf8();
            continue;
        }
        const QByteArray folder = bytes.isEmpty() ? QByteArray("/") : bytes;
        std::vector<QByteArray> matches;
        const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(folder.constData()),
                                                          ::closedir);
        while (listing != nullptr) {
            const dirent* entry = ::readdir(listing.get());
            if (entry == nullptr) {
                break;
            }
            const QByteArray name(entry->d_name);
            if (QFile::decodeName(name) == part) {
                matches.push_back(name);
            }
        }
        if (matches.size() != 1) {
            const QString shown = QString::fromUtf8(bytes) + QChar(u'/') + part;
            return {std::nullopt,
                    matches.empty()
                        ? shown + QStringLiteral(": No such file or directory")
                        : shown + QStringLiteral(": %1 files have names that read so (they are "
                                                 "not UTF-8); the picker cannot tell which one "
                                                 "was chosen")
                                      .arg(matches.size())};
        }
        bytes += '/' + matches.front();
    }
    return {bytes.isEmpty() ? QByteArray("/") : bytes, {}};
}

} // namespace station
