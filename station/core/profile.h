// The station's profile: which kinds are ticked and the file picked for each, or the signed
// set whose files they are, and what the operator calls the bench's slots, remembered
// between sessions in $XDG_CONFIG_HOME/fwload/station.conf (paths only, never contents).
#pragma once

#include <QByteArray>
#include <QList>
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
    // The manifest of the signed set the kinds' files come from, exact bytes; empty: the
    // files were chosen by hand. With a set, the children are given the set, not the files.
    QByteArray set;
    QMap<QString, QString> slotNames; // "Left hub 3", by slot; a slot not named has none
    ProfileEntry& operator[](Kind kind) { return entries[static_cast<int>(kind)]; }
    const ProfileEntry& operator[](Kind kind) const { return entries[static_cast<int>(kind)]; }
    bool AnyTicked() const;
};

// Why the kind's path can name no file, or nothing. A NUL byte can be in no file's name,
// and a child's argument would end at it: fwload would be given a file other than the one
// the window shows.
std::optional<QString> PathProblem(Kind kind, const QByteArray& path);
// The same of the set's manifest.
std::optional<QString> SetPathProblem(const QByteArray& path);

// The files as fwload's arguments give them: `--set MANIFEST` when the profile has a set
// (fwload sends the set's files), else each ticked kind's option and path; then
// `--require-signed` when the bench's policy requires signed sets.
QList<QByteArray> FilesArguments(const Profile& profile, bool requireSigned);

// $XDG_CONFIG_HOME/fwload/station.conf, or ~/.config/fwload/station.conf.
QString DefaultProfileFile();
// A missing file is an empty profile; an unreadable or malformed one says why. What a text
// editor may leave is read: CRLF line ends, blanks at the ends of lines, no last line feed.
std::optional<Profile> LoadProfile(const QString& file, QString* error);
// Writes it whole or not at all (a new file renamed over the old one); a path PathProblem
// refuses is not written.
bool SaveProfile(const Profile& profile, const QString& file, QString* error);

} // namespace station
