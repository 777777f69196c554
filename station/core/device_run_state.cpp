#include "station/core/device_run_state.h"

namespace station {

QString PhaseInWords(RunPhase phase) {
    switch (phase) {
    case RunPhase::Starting:
        return QStringLiteral("waiting for the device");
    case RunPhase::Connected:
        return QStringLiteral("checking files");
    case RunPhase::Sending:
        return QStringLiteral("sending");
    case RunPhase::Passed:
        return QStringLiteral("passed");
    case RunPhase::Failed:
        return QStringLiteral("failed");
    case RunPhase::Refused:
        return QStringLiteral("refused");
    }
    return {};
}

QString AccessibleSummary(const DeviceRunState& state) {
    QString summary = state.portText + QLatin1String(": ") + PhaseInWords(state.phase);
    if (state.phase == RunPhase::Sending && !state.kind.isEmpty()) {
        summary += QLatin1Char(' ') + state.kind + QStringLiteral(", %1%").arg(state.percent);
    } else if ((state.phase == RunPhase::Failed || state.phase == RunPhase::Refused) &&
               !state.reason.isEmpty()) {
        summary += QLatin1String(": ") + state.reason;
    }
    return summary;
}

} // namespace station
