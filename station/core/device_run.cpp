#include "station/core/device_run.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLatin1StringView>
#include <algorithm>

namespace station {
namespace {

// At most two tellings a second: each costs a tile's repaint and layout. At ten the station's
// own processor time with four devices reached 2% of a core, and at four, with sixteen
// devices on two cores, 1.6-2.2%; at two, 1.3-1.9%. An end is told at once.
constexpr int COALESCE_MS = 500;
constexpr int ELAPSED_TICK_MS = 1000;
constexpr int LONGEST_WAIT_S = 60; // fwload's own default

// The events fwload writes in a run. One that changes nothing the station shows (an accepted
// file, an error, a status line) still tells that the child is at work; garbage or an event
// that is not fwload's does not, so a child that writes only those falls silent.
bool IsFwloadEvent(const QByteArray& line) {
    static constexpr QLatin1StringView EVENTS[] = {
        QLatin1StringView("connected"),  QLatin1StringView("file"),     QLatin1StringView("set"),
        QLatin1StringView("file-start"), QLatin1StringView("progress"), QLatin1StringView("status"),
        QLatin1StringView("message"),    QLatin1StringView("error"),    QLatin1StringView("result"),
    };
    const QJsonDocument document = QJsonDocument::fromJson(line);
    if (!document.isObject()) {
        return false;
    }
    const QString name = document.object().value(QLatin1StringView("event")).toString();
    return std::ranges::any_of(EVENTS, [&](QLatin1StringView known) { return name == known; });
}

} // namespace

QList<QByteArray> ChildArguments(const QByteArray& port, const Profile& profile,
                                 int silenceDeadlineMs, bool requireSigned) {
    // Half the silence deadline: a device that does not answer is fwload's to tell.
    const int waitSeconds = std::clamp(silenceDeadlineMs / 2000, 1, LONGEST_WAIT_S);
    QList<QByteArray> arguments{"--json", "--port", port, "--wait",
                                QByteArray::number(waitSeconds)};
    arguments += FilesArguments(profile, requireSigned);
    return arguments;
}

DeviceRun::DeviceRun(DeviceRunState initial, const Profile& profile, RunSettings settings,
                     QObject* parent)
    : QObject(parent), m_state(std::move(initial)), m_profile(profile),
      m_settings(std::move(settings)) {
    m_silence.setSingleShot(true);
    m_silence.setInterval(m_settings.silenceDeadlineMs);
    m_stopDeadline.setSingleShot(true);
    m_stopDeadline.setInterval(m_settings.stopDeadlineMs);
    m_coalesce.setSingleShot(true);
    m_coalesce.setInterval(COALESCE_MS);
    m_elapsedTick.setInterval(ELAPSED_TICK_MS);
    connect(&m_child, &ChildProcess::lineRead, this, &DeviceRun::OnLine);
    connect(&m_child, &ChildProcess::lineTooLong, this, &DeviceRun::OnLineTooLong);
    connect(&m_child, &ChildProcess::finished, this, &DeviceRun::OnFinished);
    connect(&m_silence, &QTimer::timeout, this, &DeviceRun::OnSilence);
    connect(&m_stopDeadline, &QTimer::timeout, &m_child, &ChildProcess::Kill);
    connect(&m_coalesce, &QTimer::timeout, this, &DeviceRun::Flush);
    connect(&m_elapsedTick, &QTimer::timeout, this, &DeviceRun::MarkChanged);
}

DeviceRun::~DeviceRun() = default;

void DeviceRun::Start() {
    if (m_finished) {
        return; // stopped while waiting for its turn
    }
    m_started = true;
    m_clock.start();
    QString error;
    if (!m_child.Start(QFile::encodeName(m_settings.fwloadProgram),
                       ChildArguments(m_state.port, m_profile, m_settings.silenceDeadlineMs,
                                      m_settings.requireSigned),
                       &error)) {
        m_state.phase = RunPhase::Failed;
        m_state.reason = error;
        End();
        return;
    }
    m_silence.start();
    m_elapsedTick.start();
    MarkChanged();
}

void DeviceRun::Stop() {
    if (m_finished) {
        return;
    }
    if (!m_started) {
        m_state.phase = RunPhase::Failed;
        m_state.reason =
            QStringLiteral("stopped before fwload started; nothing was written to the device");
        End();
        return;
    }
    StopChild();
}

void DeviceRun::StopChild() {
    if (!m_child.Running()) {
        return;
    }
    m_child.Terminate();
    if (!m_stopDeadline.isActive()) {
        m_stopDeadline.start();
    }
}

void DeviceRun::OnLine(const QByteArray& line) {
    const bool wasEnded = m_state.Ended();
    const bool applied = m_events.Apply(line, m_state);
    // Only what fwload says counts as saying something; after the result nothing does.
    if (!wasEnded && (applied || IsFwloadEvent(line))) {
        m_silence.start();
    }
    if (applied) {
        if (m_state.phase == RunPhase::Sending && m_state.sendingSinceMs < 0) {
            m_state.sendingSinceMs = m_clock.elapsed(); // the rate, and the time left, from here
        }
        if (!wasEnded && m_state.Ended()) {
            // The outcome is known: the time stops, and the tile hears it at once. The
            // silence deadline stays: a child that does not end after its result is stopped.
            m_state.elapsedMs = m_clock.elapsed();
            m_elapsedTick.stop();
            m_dirty = true;
            Flush();
            return;
        }
        MarkChanged();
    }
}

void DeviceRun::OnSilence() {
    if (!m_child.Running()) {
        return;
    }
    if (m_state.Ended()) {
        StopChild(); // its outcome stands
        return;
    }
    // SIGTERM first: fwload then ends its run as stopped, and its history has it.
    FailAndStop(QStringLiteral("fwload said nothing for %1 s and was stopped")
                    .arg(m_settings.silenceDeadlineMs / 1000.0, 0, 'g', 3));
}

void DeviceRun::OnLineTooLong() {
    if (m_state.Ended()) {
        StopChild(); // its outcome stands
        return;
    }
    FailAndStop(QStringLiteral("fwload wrote a line longer than %1 MiB and was stopped")
                    .arg(LONGEST_OUTPUT_LINE >> 20));
}

void DeviceRun::FailAndStop(const QString& reason) {
    m_state.phase = RunPhase::Failed;
    m_state.reason = reason;
    m_state.elapsedMs = m_clock.elapsed();
    m_elapsedTick.stop();
    m_dirty = true;
    Flush();
    StopChild();
}

void DeviceRun::OnFinished(int exitStatus, int signal) {
    if (!m_state.Ended()) {
        m_state.elapsedMs = m_clock.elapsed();
    }
    const QStringList said = m_child.ErrorTail();
    m_events.ApplyEnd(exitStatus, signal, said.isEmpty() ? QString() : said.back(), m_state);
    End();
}

void DeviceRun::End() {
    m_silence.stop();
    m_stopDeadline.stop();
    m_elapsedTick.stop();
    m_coalesce.stop();
    // Set before the signals, so that a Stop called from a slot returns at once.
    m_finished = true;
    emit changed(m_state);
    emit ended(m_state);
}

void DeviceRun::MarkChanged() {
    m_dirty = true;
    // While the timer runs a change is only marked: of changes at 0, 40 and 90 ms the first is
    // told at once, the other two together at 250 ms.
    if (!m_coalesce.isActive()) {
        Flush();
    }
}

void DeviceRun::Flush() {
    // When the timer runs out with nothing marked it is not started again, so the next change goes
    // out without delay.
    if (!m_dirty || m_finished) {
        return;
    }
    m_dirty = false;
    if (!m_state.Ended()) {
        m_state.elapsedMs = m_clock.elapsed();
    }
    emit changed(m_state);
    m_coalesce.start();
}

} // namespace station
