#include "station/core/device_run_state.h"

#include <algorithm>
#include <numeric>

#include "station/core/kind_words.h"

namespace station {
namespace {

// A time left told before this much was sent would only be a guess.
constexpr qint64 RATE_SETTLES_MS = 2000;

QString SendingInWords(const DeviceRunState& state) {
    QString text = PhaseInWords(RunPhase::Sending) + QLatin1Char(' ') + state.kind;
    if (state.kinds.size() > 1 && state.KindNumber() > 0) {
        text += QStringLiteral(" (kind %1 of %2)").arg(state.KindNumber()).arg(state.kinds.size());
    }
    return text;
}

} // namespace

int DeviceRunState::KindNumber() const {
    const std::optional<Kind> current = KindOfEventName(kind);
    if (!current) {
        return 0;
    }
    const qsizetype at = kinds.indexOf(*current);
    return at < 0 ? 0 : static_cast<int>(at) + 1;
}

int DeviceRunState::OverallPercent() const {
    const qint64 whole = std::accumulate(kindBytes.begin(), kindBytes.end(), qint64{0});
    const int number = KindNumber();
    if (whole <= 0 || number == 0) {
        return phase == RunPhase::Passed ? 100 : 0;
    }
    qint64 done = std::accumulate(kindBytes.begin(), kindBytes.begin() + (number - 1), qint64{0});
    done += std::clamp<qint64>(bytes, 0, kindBytes.value(number - 1));
    return static_cast<int>(std::clamp<qint64>(done * 100 / whole, 0, 100));
}

qint64 DeviceRunState::LeftMs() const {
    const qint64 whole = std::accumulate(kindBytes.begin(), kindBytes.end(), qint64{0});
    const int number = KindNumber();
    if (phase != RunPhase::Sending || sendingSinceMs < 0 || number == 0 || whole <= 0) {
        return -1;
    }
    const qint64 spent = elapsedMs - sendingSinceMs;
    qint64 done = std::accumulate(kindBytes.begin(), kindBytes.begin() + (number - 1), qint64{0});
    done += std::clamp<qint64>(bytes, 0, kindBytes.value(number - 1));
    if (spent < RATE_SETTLES_MS || done <= 0) {
        return -1;
    }
    return (whole - done) * spent / done;
}

QString PhaseInWords(RunPhase phase) {
    switch (phase) {
    case RunPhase::Empty:
        return QStringLiteral("empty, waiting for a device");
    case RunPhase::Waiting:
        return QStringLiteral("plugged in, not armed");
    case RunPhase::Starting:
        return QStringLiteral("identifying");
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

QString StateInWords(const DeviceRunState& state) {
    QString text;
    switch (state.phase) {
    case RunPhase::Sending: {
        text = SendingInWords(state) + QStringLiteral(", %1%").arg(state.percent);
        if (state.kinds.size() > 1) {
            text += QStringLiteral(", %1% in all").arg(state.OverallPercent());
        }
        if (const qint64 left = state.LeftMs(); left >= 0) {
            text += QStringLiteral(", about %1 left").arg(MinutesSeconds(left + 999));
        }
        break;
    }
    case RunPhase::Failed:
        text = PhaseInWords(state.phase);
        // How far it got: a failure while sending says where.
        if (!state.kind.isEmpty() && state.total > 0 && state.bytes < state.total) {
            text += QStringLiteral(" while ") + SendingInWords(state) +
                    QStringLiteral(" at %1%").arg(state.percent);
        }
        if (!state.reason.isEmpty()) {
            text += QStringLiteral(": ") + state.reason;
        }
        break;
    case RunPhase::Refused:
        text = PhaseInWords(state.phase);
        if (!state.reason.isEmpty()) {
            text += QStringLiteral(": ") + state.reason;
        }
        break;
    default:
        text = PhaseInWords(state.phase);
        break;
    }
    if (!state.present && state.phase != RunPhase::Empty) {
        return QStringLiteral("unplugged; last: ") + text;
    }
    return text;
}

QString AccessibleSummary(const DeviceRunState& state) {
    const QString where = state.phase == RunPhase::Empty || state.portText.isEmpty()
                              ? state.slotLabel
                              : state.slotLabel + QStringLiteral(", ") + state.portText;
    return where + QStringLiteral(": ") + StateInWords(state);
}

QString MinutesSeconds(qint64 ms) {
    const qint64 seconds = std::max<qint64>(ms, 0) / 1000;
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QChar(u'0'));
}

} // namespace station
