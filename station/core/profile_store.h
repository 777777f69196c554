// Where the station keeps its profile between sessions. A profile that cannot be read is
// never written over, since it holds the operator's paths: it is kept as it is, and the
// changes go to a file beside it (station.conf.new) until the operator mends the first.
#pragma once

#include <QString>

#include "station/core/profile.h"

namespace station {

class ProfileStore {
public:
    // The profile the file holds. One that cannot be read starts empty, or from the file
    // beside it when that holds one, and Note() says so.
    Profile Open(const QString& file);
    // Writes the profile where changes go. When the file beside it cannot be read either,
    // nothing is written (Note() says so) and that is no error.
    bool Save(const Profile& profile, QString* error);

    // Empty when the profile was read; else, for the operator, why it was not, that it was
    // kept, and where changes go.
    const QString& Note() const { return m_note; }
    // Where Save writes; empty when it writes nowhere.
    const QString& SavedTo() const { return m_savedTo; }

private:
    QString m_savedTo;
    QString m_note;
};

// The file beside `file` that takes the changes while `file` cannot be read.
QString BesideProfileFile(const QString& file);

} // namespace station
