#include "station/core/profile_store.h"

#include <QFile>

namespace station {

QString BesideProfileFile(const QString& file) {
    return file + QStringLiteral(".new");
}

Profile ProfileStore::Open(const QString& file) {
    QString why;
    if (const std::optional<Profile> profile = LoadProfile(file, &why)) {
        m_savedTo = file;
        m_note.clear();
        return *profile;
    }
    const QString beside = BesideProfileFile(file);
    if (!QFile::exists(beside)) {
        m_savedTo = beside;
        m_note = QStringLiteral("The profile could not be read (%1); it was kept as it is, and "
                                "changes are saved to %2.")
                     .arg(why, beside);
        return Profile{};
    }
    // A session before this one saved its changes there: they go on from where they were.
    QString besideWhy;
    if (const std::optional<Profile> saved = LoadProfile(beside, &besideWhy)) {
        m_savedTo = beside;
        m_note = QStringLiteral("The profile could not be read (%1); it was kept as it is, the "
                                "profile saved beside it in %2 is used, and changes are saved "
                                "there.")
                     .arg(why, beside);
        return *saved;
    }
    m_savedTo.clear();
    m_note = QStringLiteral("The profile could not be read (%1), nor the one beside it (%2); "
                            "both were kept as they are, the profile starts empty, and changes "
                            "are not saved.")
                 .arg(why, besideWhy);
    return Profile{};
}

bool ProfileStore::Save(const Profile& profile, QString* error) {
    if (m_savedTo.isEmpty()) {
        return true;
    }
    return SaveProfile(profile, m_savedTo, error);
}

} // namespace station
