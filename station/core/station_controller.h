// The station's engine, without a window: it watches the USB CDC ports, starts one
// `fwload --json --port PORT` child per device that appears while armed, follows each
// child's events, and ends a child that hangs. The window only listens to it.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include "station/core/device_run_state.h"
#include "station/core/profile.h"

namespace station {

struct StationOptions {
    QString fwloadProgram = QStringLiteral("fwload"); // found on PATH unless a path
    int scanIntervalMs = 500;                         // how often the ports are looked at
    // A child that says nothing this long is stopped. Longer than fwload may rightly be
    // silent: up to 100 ticks for a database's erase, and N ticks last up to N + 1 s, so up
    // to 101 s; the rest is margin for a loaded machine.
    int childSilenceDeadlineMs = 150000;
    int stopDeadlineMs = 3000; // after SIGTERM, SIGKILL once this has passed
};

class StationController : public QObject {
    Q_OBJECT
public:
    explicit StationController(StationOptions options, QObject* parent = nullptr);
    ~StationController() override; // kills what still runs: no child outlives the station

    // Checks the profile's files as `fwload --check` does, with no device and nothing
    // sent; answers with filesChecked.
    void CheckProfile(const Profile& profile);
    // Arms with a profile whose check passed: from now on each device that is on a USB CDC
    // port, and was not updated since it was plugged in, gets a run.
    void Arm(const Profile& profile);
    void Disarm(); // runs that have started go on
    bool Armed() const;

    bool AnyRunning() const;
    // Stops every child as SIGTERM stops fwload: nothing more is written to any device.
    // allStopped follows once the last has ended.
    void StopAll();

    QList<DeviceRunState> Runs() const; // one per port that had a run, in order of first run
    // The USB CDC ports as the last look at the serial-port map found them; exact bytes.
    QList<QByteArray> Ports() const;
    int PassedCount() const;
    int FailedCount() const; // failed and refused

signals:
    void runChanged(const station::DeviceRunState& state);
    void runEnded(const station::DeviceRunState& state); // once per run: for the cues
    void filesChecked(bool ok, const QStringList& problems);
    void totalsChanged(int passed, int failed);
    void allStopped();

private:
    struct Impl;
    Impl* m_impl;
};

} // namespace station
