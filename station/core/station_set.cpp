#include "station/core/station_set.h"

#include <QFile>
#include <string>

#include "trust/key_ring.h"
#include "trust/signed_set.h"

namespace station {
namespace {

QByteArray Bytes(const std::string& text) {
    return QByteArray::fromStdString(text);
}

} // namespace

SetLoad LoadStationSet(const QByteArray& manifest) {
    SetLoad load;
    if (const std::optional<QString> problem = SetPathProblem(manifest)) {
        load.why = *problem;
        return load;
    }
    const fwtrust::KeyRing ring = fwtrust::LoadKeyRing(fwtrust::TrustedKeyFolders(), {});
    for (const std::string& warning : ring.warnings) {
        load.warnings << QString::fromUtf8(warning);
    }
    std::string why;
    const std::optional<fwtrust::SignedSet> set =
        fwtrust::LoadSignedSet(manifest.toStdString(), ring, why);
    if (!set) {
        load.why = QString::fromUtf8(why);
        return load;
    }
    StationSet loaded;
    loaded.manifest = manifest;
    loaded.title = QString::fromUtf8(set->Title());
    loaded.keyId = QString::fromUtf8(set->keyId);
    loaded.keyFile = Bytes(set->keyFile);
    for (const fwtrust::ManifestFile& file : set->manifest.files) {
        if (file.kind >= 0 && file.kind < KIND_COUNT) {
            loaded.files[file.kind] = Bytes(set->PathOf(file));
        }
    }
    load.set = std::move(loaded);
    return load;
}

Profile ProfileWithSet(Profile profile, const StationSet& set) {
    for (int index = 0; index < KIND_COUNT; ++index) {
        profile.entries[index] = {!set.files[index].isEmpty(), set.files[index]};
    }
    profile.set = set.manifest;
    return profile;
}

QString SetInWords(const StationSet& set) {
    const QByteArray keyName = set.keyFile.mid(set.keyFile.lastIndexOf('/') + 1);
    QString words = QStringLiteral("Set: %1, signed by %2").arg(set.title, set.keyId);
    if (!keyName.isEmpty()) {
        words += QStringLiteral(" (%1)").arg(QFile::decodeName(keyName));
    }
    return words;
}

} // namespace station
