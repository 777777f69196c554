#include "station/core/files_check.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <memory>

#include "station/core/one_shot_child.h"

namespace station {
namespace {

// What the check's events tell of its problems: each refused file, and the result's reason
// (a set refused says why there, with no file refused).
struct CheckProblems {
    QStringList files; // "firmware: PATH: why"
    QString result;

    void Read(const QByteArray& line) {
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        const QString name = event.value(QLatin1String("event")).toString();
        if (name == QLatin1String("file") && !event.value(QLatin1String("accepted")).toBool(true)) {
            files << event.value(QLatin1String("kind")).toString() + QLatin1String(": ") +
                         event.value(QLatin1String("path")).toString() + QLatin1String(": ") +
                         event.value(QLatin1String("reason")).toString();
        } else if (name == QLatin1String("result")) {
            result = event.value(QLatin1String("reason")).toString();
        }
    }
};

} // namespace

FilesCheck::FilesCheck(QString fwloadProgram, int deadlineMs, BenchPolicy policy, QObject* parent)
    : QObject(parent), m_fwloadProgram(std::move(fwloadProgram)), m_deadlineMs(deadlineMs),
      m_policy(std::move(policy)) {}

void FilesCheck::Run(const Profile& profile) {
    // Told after the caller has returned, as a check that ran would be.
    const auto refuse = [this](const QStringList& problems) {
        QTimer::singleShot(0, this, [this, problems] { emit checked(false, problems); });
    };
    if (const std::optional<QString> problem = PolicyProblem(m_policy, profile)) {
        refuse({*problem});
        return;
    }
    if (!profile.AnyTicked()) {
        refuse({QStringLiteral("no kind is ticked")});
        return;
    }
    // Refused here, before fwload is given a path its argument would cut short: the check
    // would pass a file other than the one the operator picked.
    QStringList refused;
    if (!profile.set.isEmpty()) {
        if (const std::optional<QString> problem = SetPathProblem(profile.set)) {
            refused << *problem;
        }
    } else {
        for (int index = 0; index < KIND_COUNT; ++index) {
            const auto kind = static_cast<Kind>(index);
            if (!profile[kind].ticked) {
                continue;
            }
            if (const std::optional<QString> problem = PathProblem(kind, profile[kind].path)) {
                refused << *problem;
            }
        }
    }
    if (!refused.isEmpty()) {
        refuse(refused);
        return;
    }
    QList<QByteArray> arguments{"--json", "--check", "--files-only"};
    arguments += FilesArguments(profile, m_policy.requireSigned);
    auto told = std::make_shared<CheckProblems>();
    RunOneShot(
        this,
        {QStringLiteral("fwload --check --files-only"), QFile::encodeName(m_fwloadProgram),
         arguments, m_deadlineMs},
        [told](const QByteArray& line) { told->Read(line); },
        [this, told](const OneShotEnd& end) {
            QStringList problems = told->files;
            const bool ok = end.why.isEmpty() && problems.isEmpty();
            // The files refused say why the check failed, else the result's reason, else how
            // fwload ended; a check stopped says so as well.
            if (end.stopped) {
                problems.append(end.why);
            } else if (!ok && problems.isEmpty()) {
                problems.append(told->result.isEmpty() ? end.why : told->result);
            }
            emit checked(ok, problems);
        });
}

} // namespace station
