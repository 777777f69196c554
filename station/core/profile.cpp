#include "station/core/profile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "station/core/kind_table.h"

// The file: a first line naming the format, then one line a kind, and one a named slot:
//     firmware ticked /home/bench/PX41DN.EFM
//     voice unticked
//     slot usb:pci-0000:00:14.0-usb-0:1.4:1.0 Left%20hub%203
//     set /home/bench/sets/PX41DN-update.json
// The path is percent-encoded, so that any bytes (a line feed, a byte that is not UTF-8)
// survive a line-based text file. So a path never holds a blank in the file, and the blanks
// an editor leaves (a CR before each line feed, spaces at line ends) are not part of it.

namespace station {
namespace {

constexpr char PROFILE_HEADER[] = "fwload-station profile 1";
// Kept as is besides letters, digits and "-._~": a path stays readable in the file.
constexpr char PATH_KEPT[] = "/+,:=@";
// Far beyond five lines of paths: a file this long is no profile, and is not read whole.
constexpr qint64 LONGEST_PROFILE = 1 << 20;
// What an editor may put before the first line when it saves as UTF-8.
constexpr char UTF8_BOM[] = "\xEF\xBB\xBF";

std::optional<Kind> KindNamed(const QByteArray& name) {
    for (int index = 0; index < KIND_COUNT; ++index) {
        if (KindName(static_cast<Kind>(index)).toLatin1() == name) {
            return static_cast<Kind>(index);
        }
    }
    return std::nullopt;
}

} // namespace

QString KindName(Kind kind) {
    // The fwload command's option is the kind's name in its events.
    const int index = static_cast<int>(kind);
    return index >= 0 && index < KIND_COUNT ? QString::fromLatin1(KindInfo(kind).option)
                                            : QString();
}

QString KindOption(Kind kind) {
    return QStringLiteral("--") + KindName(kind);
}

bool Profile::AnyTicked() const {
    return std::any_of(entries.begin(), entries.end(),
                       [](const ProfileEntry& entry) { return entry.ticked; });
}

std::optional<QString> PathProblem(Kind kind, const QByteArray& path) {
    if (path.contains('\0')) {
        return QStringLiteral("the %1 path holds a NUL byte, which no file's name can hold")
            .arg(KindName(kind));
    }
    return std::nullopt;
}

std::optional<QString> SetPathProblem(const QByteArray& path) {
    if (path.contains('\0')) {
        return QStringLiteral("the set's path holds a NUL byte, which no file's name can hold");
    }
    return std::nullopt;
}

QList<QByteArray> FilesArguments(const Profile& profile, bool requireSigned) {
    QList<QByteArray> arguments;
    if (!profile.set.isEmpty()) {
        arguments << "--set" << profile.set;
    } else {
        for (int index = 0; index < KIND_COUNT; ++index) {
            const ProfileEntry& entry = profile.entries[index];
            if (entry.ticked) {
                arguments << KindOption(static_cast<Kind>(index)).toLatin1() << entry.path;
            }
        }
    }
    if (requireSigned) {
        arguments << "--require-signed";
    }
    return arguments;
}

QString DefaultProfileFile() {
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // Relative values are to be ignored, as the base directory rules say.
    if (config.isEmpty() || !QDir::isAbsolutePath(config)) {
        config = QDir::homePath() + QStringLiteral("/.config");
    }
    return config + QStringLiteral("/fwload/station.conf");
}

std::optional<Profile> LoadProfile(const QString& file, QString* error) {
    QFile in(file);
    if (!in.exists()) {
        return Profile{};
    }
    if (!in.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(file, in.errorString());
        return std::nullopt;
    }
    QByteArray text = in.read(LONGEST_PROFILE + 1);
    if (text.size() > LONGEST_PROFILE) {
        *error = QStringLiteral("%1: too long to be a station profile").arg(file);
        return std::nullopt;
    }
    if (text.startsWith(UTF8_BOM)) {
        text.remove(0, qstrlen(UTF8_BOM));
    }
    // simplified(): each run of blanks (spaces, tabs, a CR) is one space, none at either end.
    const QList<QByteArray> lines = text.split('\n');
    if (lines.isEmpty() || lines.front().simplified() != PROFILE_HEADER) {
        *error = QStringLiteral("%1: not a station profile").arg(file);
        return std::nullopt;
    }
    Profile profile;
    for (qsizetype number = 1; number < lines.size(); ++number) {
        const QByteArray line = lines[number].simplified();
        if (line.isEmpty()) {
            continue;
        }
        const QList<QByteArray> fields = line.split(' ');
        if (fields.value(0) == "slot" && fields.size() == 3) {
            const QString name = QString::fromUtf8(QByteArray::fromPercentEncoding(fields[2]));
            if (!name.trimmed().isEmpty()) {
                profile.slotNames.insert(
                    QString::fromUtf8(QByteArray::fromPercentEncoding(fields[1])), name.trimmed());
            }
            continue;
        }
        if (fields.value(0) == "set" && fields.size() == 2) {
            const QByteArray path = QByteArray::fromPercentEncoding(fields[1]);
            if (const std::optional<QString> problem = SetPathProblem(path)) {
                *error = QStringLiteral("%1: line %2: %3")
                             .arg(file, QString::number(number + 1), *problem);
                return std::nullopt;
            }
            profile.set = path;
            continue;
        }
        const std::optional<Kind> kind = KindNamed(fields.value(0));
        const QByteArray ticked = fields.value(1);
        if (!kind || fields.size() > 3 || (ticked != "ticked" && ticked != "unticked")) {
            // One arg() for all: a "%2" in the file's name is not filled in.
            *error = QStringLiteral("%1: line %2 is not understood")
                         .arg(file, QString::number(number + 1));
            return std::nullopt;
        }
        const QByteArray path = QByteArray::fromPercentEncoding(fields.value(2));
        if (const std::optional<QString> problem = PathProblem(*kind, path)) {
            *error =
                QStringLiteral("%1: line %2: %3").arg(file, QString::number(number + 1), *problem);
            return std::nullopt;
        }
        profile[*kind].ticked = ticked == "ticked";
        profile[*kind].path = path;
    }
    return profile;
}

bool SaveProfile(const Profile& profile, const QString& file, QString* error) {
    for (int index = 0; index < KIND_COUNT; ++index) {
        const auto kind = static_cast<Kind>(index);
        if (const std::optional<QString> problem = PathProblem(kind, profile[kind].path)) {
            *error = QStringLiteral("%1: %2").arg(file, *problem);
            return false;
        }
    }
    if (const std::optional<QString> problem = SetPathProblem(profile.set)) {
        *error = QStringLiteral("%1: %2").arg(file, *problem);
        return false;
    }
    const QString folder = QFileInfo(file).absolutePath();
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("%1: the folder cannot be made").arg(folder);
        return false;
    }
    QByteArray text = QByteArray(PROFILE_HEADER) + '\n';
    for (int index = 0; index < KIND_COUNT; ++index) {
        const ProfileEntry& entry = profile.entries[index];
        text += KindName(static_cast<Kind>(index)).toLatin1() +
                (entry.ticked ? " ticked" : " unticked");
        if (!entry.path.isEmpty()) {
            text += ' ' + entry.path.toPercentEncoding(PATH_KEPT);
        }
        text += '\n';
    }
    if (!profile.set.isEmpty()) {
        text += "set " + profile.set.toPercentEncoding(PATH_KEPT) + '\n';
    }
    for (auto named = profile.slotNames.begin(); named != profile.slotNames.end(); ++named) {
        if (!named.value().trimmed().isEmpty()) {
            text += "slot " + named.key().toUtf8().toPercentEncoding(PATH_KEPT) + ' ' +
                    named.value().trimmed().toUtf8().toPercentEncoding() + '\n';
        }
    }
    // A new file renamed over the old one: a crash leaves the old profile or the new one.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size() || !out.commit()) {
        *error = QStringLiteral("%1: %2").arg(file, out.errorString());
        return false;
    }
    return true;
}

} // namespace station
