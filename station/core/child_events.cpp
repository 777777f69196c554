#include "station/core/child_events.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "station/core/child_process.h"
#include "station/core/kind_words.h"

namespace station {
namespace {

RunPhase PhaseOfOutcome(const QString& outcome) {
    if (outcome == QLatin1String("updated") || outcome == QLatin1String("ok")) {
        return RunPhase::Passed;
    }
    // set-refused: the set's signature, its key, a file not the set's, or a model it is not
    // for; nothing was sent.
    if (outcome == QLatin1String("refused") || outcome == QLatin1String("kind-not-taken") ||
        outcome == QLatin1String("set-refused")) {
        return RunPhase::Refused;
    }
    return RunPhase::Failed; // failed, no-device, stopped, bad-arguments, or one not known
}

// The model as the device names itself. fwload calls a model that is not a PX41DN "other"
// and one whose banner never told it "unknown": neither is a model's name.
QString ModelOf(const QJsonObject& event) {
    const QString named = event.value(QLatin1String("model_name")).toString();
    if (!named.isEmpty()) {
        return named;
    }
    const QString model = event.value(QLatin1String("model")).toString();
    return model == QLatin1String("other") || model == QLatin1String("unknown") ? QString() : model;
}

QList<Kind> TakenOf(const QJsonObject& event) {
    QList<Kind> taken;
    const QJsonValue takes = event.value(QLatin1String("takes"));
    if (takes.isArray()) {
        for (const QJsonValue& name : takes.toArray()) {
            if (const std::optional<Kind> kind = KindOfEventName(name.toString())) {
                taken.append(*kind);
            }
        }
        return taken;
    }
    // From a fwload that does not list them: a PX41DN takes all five, another model two.
    taken = {Kind::Firmware, Kind::Voice};
    if (event.value(QLatin1String("model")).toString() == QLatin1String("PX41DN")) {
        taken += {Kind::Database, Kind::Radar, Kind::Wifi};
    }
    return taken;
}

// "This PX30 does not take Data Base updates": the ticked kinds its model does not take.
// `told`: the device's banner told its model (fwload says "unknown" when it never did).
QString NotTakenReason(const DeviceRunState& state, bool told) {
    QList<Kind> refused;
    for (const Kind kind : state.kinds) {
        if (!state.taken.contains(kind)) {
            refused.append(kind);
        }
    }
    if (refused.isEmpty()) {
        return {};
    }
    if (!told) {
        return QStringLiteral("This device did not tell its model; %1 updates go only to a "
                              "model that takes them")
            .arg(CaptionsOr(refused));
    }
    if (state.model.isEmpty()) {
        return QStringLiteral("This device is not a PX41DN and does not take %1 updates")
            .arg(CaptionsOr(refused));
    }
    return QStringLiteral("This %1 does not take %2 updates").arg(state.model, CaptionsOr(refused));
}

} // namespace

bool ChildEvents::Apply(const QByteArray& line, DeviceRunState& state) {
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
        state.model = ModelOf(event);
        m_modelTold = event.value(QLatin1String("model")).toString() != QLatin1String("unknown");
        state.taken = TakenOf(event);
        state.phase = RunPhase::Connected;
        return true;
    }
    if (name == QLatin1String("file")) {
        if (event.value(QLatin1String("accepted")).toBool(true)) {
            return false;
        }
        state.reason = event.value(QLatin1String("path")).toString() + QLatin1String(": ") +
                       event.value(QLatin1String("reason")).toString();
        return true;
    }
    if (name == QLatin1String("set")) {
        // The set the child verified, as it names it: the one it sends, whatever the station
        // read of it before.
        state.set = event.value(QLatin1String("name")).toString() + QLatin1Char(' ') +
                    event.value(QLatin1String("version")).toString();
        return true;
    }
    if (name == QLatin1String("file-start")) {
        state.phase = RunPhase::Sending;
        state.kind = event.value(QLatin1String("kind")).toString();
        state.percent = 0;
        state.bytes = 0;
        state.total = event.value(QLatin1String("bytes")).toInteger();
        if (const int number = state.KindNumber(); number > 0 && number <= state.kindBytes.size()) {
            state.kindBytes[number - 1] = state.total; // what the transfer sends, exactly
        }
        return true;
    }
    if (name == QLatin1String("progress")) {
        state.phase = RunPhase::Sending;
        state.kind = event.value(QLatin1String("kind")).toString();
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
            state.reason.clear();
            return true;
        }
        const QString reason = event.value(QLatin1String("reason")).toString();
        const QString notTaken = outcome == QLatin1String("kind-not-taken")
                                     ? NotTakenReason(state, m_modelTold)
                                     : QString();
        if (!notTaken.isEmpty()) {
            state.reason = notTaken;
        } else if (!reason.isEmpty()) {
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
