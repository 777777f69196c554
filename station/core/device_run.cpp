/*
 * Runs one fwload child for one device and tells listeners how it goes. The child's lines pass
 * through m_events into m_state, and MarkChanged and Flush thin out the changed signals that
 * follow. Two deadlines watch the child, one for silence and one after a stop; both kill it, and
 * its end comes back through OnFinished. The paths that finish a run meet in End, which sends a
 * last changed and then ended.
 */
#include "station/core/device_run.h"

#include <QFile>
#include <algorithm>

namespace station {
namespace {

// At most four tellings a second: each costs a tile's repaint, and at ten the station's own
// processor time with four devices reached 2% of a core (1.2% at four). An end is told at once.
constexpr int COALESCE_MS = 250;
constexpr int ELAPSED_TICK_MS = 1000;
constexpr int LONGEST_WAIT_S = 60;

} // namespace

QList<QByteArray> ChildArguments(const QByteArray& port, const Profile& profile,
                                 int silenceDeadlineMs) {
    // Half the silence deadline in whole seconds: 30000 ms gives 15, 1500 ms gives 0 and is raised
    // to 1, 200000 ms gives 100 and is cut to 60.
    const int waitSeconds = std::clamp(silenceDeadlineMs / 2000, 1, LONGEST_WAIT_S);
    QList<QByteArray> arguments{"--json", "--port", port, "--wait",
                                QByteArray::number(waitSeconds)};
    for (int index = 0; index < KIND_COUNT; ++index) {
        const ProfileEntry& entry = profile.entries[index];
        if (entry.ticked) {
            arguments << KindOption(static_cast<Kind>(index)).toLatin1() << entry.path;
        }
    }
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
    connect(&m_child, &ChildProcess::finished, this, &DeviceRun::OnFinished);
    connect(&m_silence, &QTimer::timeout, this, &DeviceRun::OnSilence);
    connect(&m_stopDeadline, &QTimer::timeout, &m_child, &ChildProcess::Kill);
    connect(&m_coalesce, &QTimer::timeout, this, &DeviceRun::Flush);
    // The tick changes nothing in the state itself, but Flush fills in the time passed, so it
    // keeps moving while the child is quiet.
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
                       ChildArguments(m_state.port, m_profile, m_settings.silenceDeadlineMs),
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
        // Without a child no finished signal will come, so the run is ended here.
        m_state.phase = RunPhase::Failed;
        m_state.reason =
            QStringLiteral("stopped before fwload started; nothing was written to the device");
        End();
        return;
    }
    if (!m_child.Running()) {
        return;
    }
    // The phase is left alone: a result that fwload still reports is taken, and without one
    // OnFinished makes the run a failure.
    m_child.Terminate();
    // A repeated Stop does not put off the kill.
    if (!m_stopDeadline.isActive()) {
        m_stopDeadline.start();
    }
}

void DeviceRun::OnLine(const QByteArray& line) {
    // A line counts as a sign of life even when Apply makes nothing of it.
    m_silence.start();
    const bool wasEnded = m_state.Ended();
    if (m_events.Apply(line, m_state)) {
        if (!wasEnded && m_state.Ended()) {
            // The outcome is known: the time stops, and the tile hears it at once. The
            // silence deadline stays: a child that does not end after its result is killed.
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
        m_child.Kill(); // its outcome stands
        return;
    }
    // Set before the kill: ApplyEnd leaves an ended state alone, so this reason stays rather than
    // one about the signal.
    m_state.phase = RunPhase::Failed;
    m_state.reason = QStringLiteral("fwload said nothing for %1 s and was stopped")
                         .arg(m_settings.silenceDeadlineMs / 1000.0, 0, 'g', 3);
    m_state.elapsedMs = m_clock.elapsed();
    m_child.Kill();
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
