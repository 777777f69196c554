// The station's profile: which kinds are ticked and the file picked for each, and what the
// operator calls the bench's slots, remembered between sessions in
// $XDG_CONFIG_HOME/fwload/station.conf (paths only, never contents).
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <array>
#include <optional>

namespace station {

// In the order the updater sends them.
enum class Kind { Firmware, Voice, Database, Radar, Wifi };
inline constexpr int KIND_COUNT = 5;

// "firmware", "voice", "database", "radar", "wifi": the names fwload's events use.
QString KindName(Kind kind);
// The shell's option for the kind: "--firmware", ..., "--wifi".
QString KindOption(Kind kind);

struct ProfileEntry {
    bool ticked = false;
    QByteArray path; // exact bytes; kept when unticked, as the main window keeps it
};

struct Profile {
    std::array<ProfileEntry, KIND_COUNT> entries{};
    QMap<QString, QString> slotNames; // "Left hub 3", by slot; a slot not named has none
    ProfileEntry& operator[](Kind kind) { return entries[static_cast<int>(kind)]; }
    const ProfileEntry& operator[](Kind kind) const { return entries[static_cast<int>(kind)]; }
    bool AnyTicked() const;
};

// Why the kind's path can name no file, or nothing. A NUL byte can be in no file's name,
// and a child's argument would end at it: fwload would be given a file other than the one
// the window shows.
std::optional<QString> PathProblem(Kind kind, const QByteArray& path);

// $XDG_CONFIG_HOME/fwload/station.conf, or ~/.config/fwload/station.conf.
QString DefaultProfileFile();
// A missing file is an empty profile; an unreadable or malformed one says why. What a text
// editor may leave is read: CRLF line ends, blanks at the ends of lines, no last line feed.
std::optional<Profile> LoadProfile(const QString& file, QString* error);
// Writes it whole or not at all (a new file renamed over the old one); a path PathProblem
// refuses is not written.
bool SaveProfile(const Profile& profile, const QString& file, QString* error);

} // namespace station
