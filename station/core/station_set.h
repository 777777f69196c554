// A signed set as the station takes it into its profile: verified with the bench's trusted
// keys when the operator loads it and again before arming, its files then the profile's.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>

#include "station/core/profile.h"

namespace station {

struct StationSet {
    QByteArray manifest;                        // as the profile names it, exact bytes
    QString title;                              // "NAME VERSION"
    QString keyId;                              // of the key that signed it, as minisign prints it
    QByteArray keyFile;                         // the trusted key file that holds that key
    std::array<QByteArray, KIND_COUNT> files{}; // each kind's file in the set; empty: none
};

struct SetLoad {
    std::optional<StationSet> set;
    QString why;          // the refusal, when there is no set
    QStringList warnings; // the key files that were not trusted, and why
};

// Reads the trusted keys from their folders and verifies the set whose manifest is there.
SetLoad LoadStationSet(const QByteArray& manifest);

// The profile filled from the set: the set's kinds ticked with its files, the others
// unticked and without a file, and the set named.
Profile ProfileWithSet(Profile profile, const StationSet& set);

// "Set: NAME VERSION, signed by KEYID (KEYFILE)", the key file by its name.
QString SetInWords(const StationSet& set);

} // namespace station
