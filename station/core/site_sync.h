// The site's state as the station's status bar shows it, from `fwload --site-sync --json`
// run as a child of its own: once the station has started, after each device's run has
// ended and at an interval; never two at once, and never in a run's way (a run neither waits
// for it nor starts it). The sync pushes what waits, as fwload does after each run.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

namespace station {

class ChildProcess;

struct SiteState {
    enum class Configured { NotKnown, No, Yes };
    Configured configured = Configured::NotKnown;
    QString words;   // as the status bar says it; empty: nothing to say
    QString details; // why runs wait, or why the site's state is not known

    bool operator==(const SiteState&) const = default;
};

class SiteSync : public QObject {
    Q_OBJECT
public:
    // deadlineMs: a sync still running this long is stopped (a site lost mid-transaction
    // keeps its runs waiting: they go at the next try).
    SiteSync(QString fwloadProgram, int intervalMs, int deadlineMs, QObject* parent = nullptr);
    ~SiteSync() override; // a sync still running is killed

    // The first sync once the event loop has its turn, then one every interval.
    void Start();
    // A run has ended: a sync now, or once the one running has ended.
    void Kick();
    // The sync running is killed, and none starts again.
    void Stop();
    const SiteState& State() const { return m_state; }

signals:
    // Once after each sync, also when the state is as before.
    void synced(const station::SiteState& state);

private:
    void Sync();
    void Ended(const SiteState& state);

    QString m_fwloadProgram;
    int m_deadlineMs;
    QTimer m_interval;
    QPointer<ChildProcess> m_child; // the sync running, if any
    bool m_again = false;           // asked for while one was running
    bool m_stopped = false;
    SiteState m_state;
};

} // namespace station
