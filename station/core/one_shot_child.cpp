#include "station/core/one_shot_child.h"

#include <QTimer>
#include <utility>

#include "station/core/child_process.h"

namespace station {
namespace {

QString HowItEnded(const OneShotCommand& command, const ChildProcess& child, int exitStatus,
                   int signal) {
    if (child.TimedOut()) {
        return StoppedAtDeadline(command.name, command.deadlineMs);
    }
    if (signal == 0 && exitStatus == 0) {
        return {};
    }
    QString why =
        signal != 0 ? QStringLiteral("%1 ended by signal %2 (%3)")
                          .arg(command.name)
                          .arg(signal)
                          .arg(SignalDescription(signal))
                    : QStringLiteral("%1 exited with status %2").arg(command.name).arg(exitStatus);
    if (const QStringList said = child.ErrorTail(); !said.isEmpty()) {
        why += QLatin1String(": ") + said.join(QLatin1Char(' '));
    }
    return why;
}

} // namespace

ChildProcess* RunOneShot(QObject* owner, const OneShotCommand& command,
                         std::function<void(const QByteArray& line)> onLine,
                         std::function<void(const OneShotEnd& end)> onEnd) {
    auto* child = new ChildProcess(owner);
    QObject::connect(child, &ChildProcess::lineRead, child, std::move(onLine));
    QObject::connect(child, &ChildProcess::finished, child,
                     [child, command, onEnd](int exitStatus, int signal) {
                         child->deleteLater();
                         onEnd({HowItEnded(command, *child, exitStatus, signal), child->TimedOut(),
                                signal == 0 ? exitStatus : -1});
                     });
    QString error;
    if (!child->Start(command.program, command.arguments, &error)) {
        // Told after the caller has returned, as the end of a child that ran would be.
        QTimer::singleShot(0, child, [child, error, onEnd = std::move(onEnd)] {
            child->deleteLater();
            onEnd({error, false, -1});
        });
        return child;
    }
    child->KillAfter(command.deadlineMs);
    return child;
}

} // namespace station
