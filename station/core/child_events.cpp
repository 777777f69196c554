/*
 * Folds the child's JSON lines into a DeviceRunState that the caller passes to each call. Progress
 * events move the phase and the counts, while reasons are gathered on the way: an error event is
 * kept in m_lastError and a refused file in the state, until a result or ApplyEnd picks which to
 * show. Both methods leave a state that has already ended untouched.
 */
#include "station/core/child_events.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "station/core/child_process.h"

namespace station {
namespace {

RunPhase PhaseOfOutcome(const QString& outcome) {
    if (outcome == QLatin1String("updated") || outcome == QLatin1String("ok")) {
        return RunPhase::Passed;
    }
    if (outcome == QLatin1String("refused") || outcome == QLatin1String("kind-not-taken")) {
        return RunPhase::Refused;
    }
    return RunPhase::Failed; // failed, no-device, stopped, bad-arguments, or one not known
}

} // namespace

bool ChildEvents::Apply(const QByteArray& line, DeviceRunState& state) {
    // The first result stands: a second one, or progress that follows it, is dropped here.
    if (state.Ended()) {
        return false;
    }
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(line, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        return false;
    }
    const QJsonObject event = document.object();
    const QString name = event.value(QLatin1String("event")).toString();
    if (name == QLatin1String("connected")) {
        state.model = event.value(QLatin1String("model")).toString();
        state.phase = RunPhase::Connected;
        return true;
    }
    if (name == QLatin1String("file")) {
        // An event without "accepted" counts as accepted and changes nothing.
        if (event.value(QLatin1String("accepted")).toBool(true)) {
            return false;
        }
        // The phase is left for the result to decide; a result that brings no reason of its own
        // can fall back on this text.
        state.reason = event.value(QLatin1String("path")).toString() + QLatin1String(": ") +
                       event.value(QLatin1String("reason")).toString();
        return true;
    }
    if (name == QLatin1String("file-start")) {
        state.phase = RunPhase::Sending;
        state.kind = event.value(QLatin1String("kind")).toString();
        state.percent = 0;
        state.bytes = 0;
        state.total = event.value(QLatin1String("bytes")).toInteger();
        return true;
    }
    if (name == QLatin1String("progress")) {
        state.phase = RunPhase::Sending;
        state.kind = event.value(QLatin1String("kind")).toString();
        // A missing percent reads as 0, and 130 is held to 100.
        state.percent = qBound(0, event.value(QLatin1String("percent")).toInt(), 100);
        state.bytes = event.value(QLatin1String("bytes")).toInteger();
        state.total = event.value(QLatin1String("total")).toInteger();
        return true;
    }
    if (name == QLatin1String("error")) {
        m_lastError = event.value(QLatin1String("message")).toString();
        return false;
    }
    if (name == QLatin1String("result")) {
        const QString outcome = event.value(QLatin1String("outcome")).toString();
        state.phase = PhaseOfOutcome(outcome);
        if (state.phase == RunPhase::Passed) {
            // A reason left by a refused file would otherwise stand beside a passed run.
            state.reason.clear();
            return true;
        }
        const QString reason = event.value(QLatin1String("reason")).toString();
        // The result's own reason comes first, then the latest error, then a refused file's text
        // already in the state; the sentence made here is the last resort.
        if (!reason.isEmpty()) {
            state.reason = reason;
        } else if (!m_lastError.isEmpty()) {
            state.reason = m_lastError;
        } else if (state.reason.isEmpty()) {
            state.reason = QStringLiteral("fwload ended with \"%1\" (exit status %2)")
                               .arg(outcome)
                               .arg(event.value(QLatin1String("status")).toInt());
        }
        return true;
    }
    return false;
}

void ChildEvents::ApplyEnd(int exitStatus, int signal, const QString& lastSaid,
                           DeviceRunState& state) const {
    if (state.Ended()) {
        return;
    }
    state.phase = RunPhase::Failed;
    if (signal != 0) {
        state.reason = QStringLiteral("fwload ended by signal %1 (%2)")
                           .arg(signal)
                           .arg(SignalDescription(signal));
    } else {
        state.reason = QStringLiteral("fwload exited with status %1").arg(exitStatus);
    }
    // An error event is preferred to standard error. Without one, status 127 and a last line
    // "cannot start x: y" give "fwload exited with status 127: cannot start x: y".
    if (!m_lastError.isEmpty()) {
        state.reason += QLatin1String(": ") + m_lastError;
    } else if (!lastSaid.trimmed().isEmpty()) {
        state.reason += QLatin1String(": ") + lastSaid.trimmed();
    }
}

} // namespace station
