// The station's engine, without a window: it watches the bench's slots, starts one
// `fwload --json --port PORT` child per device plugged in while armed, follows each child's
// events, and ends a child that hangs or whose device has gone. Beside the runs, it follows
// the site's state and asks the site what it holds of each device plugged in. The window
// only listens to it.
#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include "station/core/bench_policy.h"
#include "station/core/device_run_state.h"
#include "station/core/profile.h"
#include "station/core/site_sync.h"

namespace station {

struct StationOptions {
    QString fwloadProgram = QStringLiteral("fwload"); // found on PATH unless a path
    int scanIntervalMs = 500; // how often the slots are looked at between udev's events
    // A child that says nothing this long is stopped. Longer than fwload may rightly be
    // silent: up to 100 ticks for a database's erase, and N ticks last up to N + 1 s, so up
    // to 101 s; the rest is margin for a loaded machine.
    int childSilenceDeadlineMs = 150000;
    int stopDeadlineMs = 3000; // after SIGTERM, SIGKILL once this has passed
    // How often `fwload --site-sync` is run besides after each run, and how long one may
    // take: it may wait up to 30 s for another process's push, then connect and push.
    int siteSyncIntervalMs = 60000;
    int siteSyncDeadlineMs = 120000;
    // A site that has not said what it holds of a device plugged in by then is given up:
    // its tile shows nothing of the site.
    int siteLookupDeadlineMs = 5000;
};

class StationController : public QObject {
    Q_OBJECT
public:
    // Reads the bench's policy (ReadBenchPolicy) once, as it starts.
    explicit StationController(StationOptions options, QObject* parent = nullptr);
    ~StationController() override; // kills what still runs: no child outlives the station

    // The policy read as the station started: under it only a set is checked and armed,
    // and each child is told to require one.
    const BenchPolicy& Policy() const;
    // The site's state as the last `fwload --site-sync` told it.
    const SiteState& Site() const;

    // Checks the profile's files as `fwload --check` does, with no device and nothing
    // sent; answers with filesChecked.
    void CheckProfile(const Profile& profile);
    // Arms with a profile whose check passed: from now on each device plugged into a slot,
    // and not updated since it was plugged in, gets a run. setTitle: "NAME VERSION" of the
    // profile's set, as its runs show it. Whether it armed: not with files chosen by hand
    // under a policy that requires signed sets.
    bool Arm(const Profile& profile, const QString& setTitle = {});
    void Disarm(); // runs that have started go on
    bool Armed() const;

    // What the operator calls each slot ("Left hub 3"), by slot; a slot not named keeps its
    // default label.
    void NameSlots(const QMap<QString, QString>& names);

    // Runs the slot's device again after a failed or refused run, if it is still plugged in
    // and the station is armed; whether a run was started.
    bool Retry(const QString& slot);
    // Empties the tiles of finished runs whose devices have been unplugged.
    void ClearFinished();

    bool AnyRunning() const;
    // Stops every child as SIGTERM stops fwload: nothing more is written to any device.
    // allStopped follows once the last has ended.
    void StopAll();

    // One per slot seen this session, in the order they were first seen.
    QList<DeviceRunState> Runs() const;
    // The ports of the devices plugged in, as the last look found them; exact bytes.
    QList<QByteArray> Ports() const;
    int PassedCount() const;
    int FailedCount() const;
    int RefusedCount() const;
    int InProgressCount() const;

signals:
    // A slot's state changed: its device came or went, or its run moved on.
    void runChanged(const station::DeviceRunState& state);
    void runEnded(const station::DeviceRunState& state); // once per run: for the cues
    void filesChecked(bool ok, const QStringList& problems);
    void totalsChanged();
    void allStopped();
    // A `fwload --site-sync` has ended (once the station has started, after each run and
    // every siteSyncIntervalMs).
    void siteSynced(const station::SiteState& state);

private:
    struct Impl;
    Impl* m_impl;
};

} // namespace station
