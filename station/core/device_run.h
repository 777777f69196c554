// One device's run: its fwload child started with the profile's files, its events
// followed, a child that falls silent past the deadline (or writes a line past all reason)
// stopped as SIGTERM stops fwload, and the state told at most twice a second (a child
// reports every percent; a tile needs no more).
#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QTimer>

#include "station/core/child_events.h"
#include "station/core/child_process.h"
#include "station/core/device_run_state.h"
#include "station/core/profile.h"

namespace station {

struct RunSettings {
    QString fwloadProgram;
    // Longer than fwload may rightly say nothing: it waits up to 100 ticks for the answer
    // to a database's erase, and a wait of N ticks lasts up to N + 1 s, so up to 101 s
    // without a word; the rest is margin for a loaded machine.
    int silenceDeadlineMs = 150000;
    int stopDeadlineMs = 3000;  // after SIGTERM, SIGKILL once this has passed
    bool requireSigned = false; // the bench's policy: the child is told to require a set too
};

// The child's arguments: `--json --port PORT --wait S`, then `--set MANIFEST` when the
// profile has a set, else each ticked kind's option and path, and `--require-signed` under
// the policy. --wait stays inside the silence deadline, so that a device that never answers
// is told by fwload itself.
QList<QByteArray> ChildArguments(const QByteArray& port, const Profile& profile,
                                 int silenceDeadlineMs, bool requireSigned);

class DeviceRun : public QObject {
    Q_OBJECT
public:
    DeviceRun(DeviceRunState initial, const Profile& profile, RunSettings settings,
              QObject* parent = nullptr);
    ~DeviceRun() override; // a child that still runs is killed

    // Starts the child; a child that cannot be started fails the run (ended follows).
    void Start();
    // SIGTERM, then SIGKILL once the stop deadline has passed.
    void Stop();
    // Its child has ended (or never started).
    bool Finished() const { return m_finished; }
    const DeviceRunState& State() const { return m_state; }

signals:
    void changed(const station::DeviceRunState& state);
    // Once, when the child has ended: the run's end as told.
    void ended(const station::DeviceRunState& state);

private:
    void OnLine(const QByteArray& line);
    void OnLineTooLong();
    void OnFinished(int exitStatus, int signal);
    void OnSilence();
    // The run fails with this reason, told at once; its child is stopped.
    void FailAndStop(const QString& reason);
    // SIGTERM, then SIGKILL once the stop deadline has passed.
    void StopChild();
    void MarkChanged();
    void Flush();
    void End();

    DeviceRunState m_state;
    Profile m_profile;
    RunSettings m_settings;
    ChildProcess m_child;
    ChildEvents m_events;
    QElapsedTimer m_clock;
    QTimer m_silence;
    QTimer m_stopDeadline;
    QTimer m_coalesce;
    QTimer m_elapsedTick;
    bool m_dirty = false;
    bool m_finished = false;
    bool m_started = false;
};

} // namespace station
