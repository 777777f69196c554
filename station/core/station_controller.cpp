/*
 * Decides when a plugged-in device gets a run, and keeps the latest state and the pass and fail
 * totals. PortWatch reports ports coming and going, StartIfDue creates a DeviceRun for a port that
 * is due, and a queue starts the children one by one. A run's end comes back through OnEnded,
 * which counts it, frees the port and may start the next run there. StationController itself
 * mostly forwards to Impl, where the shared state lives.
 */
#include "station/core/station_controller.h"

#include <QFile>
#include <QMap>
#include <QPointer>
#include <QTimer>

#include "platform/linux/usb_identity.h"
#include "station/core/device_run.h"
#include "station/core/files_check.h"
#include "station/core/port_watch.h"

namespace station {

// A port as the station knows it: its latest run, and whether the device on it now has
// been plugged in since that run started (only such a device gets a run).
struct StationPort {
    DeviceRunState state;
    DeviceRun* run = nullptr; // the run whose child still runs; owned by the controller
    bool present = false;
    bool pluggedSinceRun = true;
};

namespace {

// Empty both when the port has no USB identity and when the identity has no serial.
QString SerialOf(const QByteArray& port) {
    const auto identity = fwlinux::UsbIdentityOf(port.toStdString());
    if (!identity || !identity->serial) {
        return {};
    }
    return QString::fromUtf8(*identity->serial);
}

} // namespace

struct StationController::Impl {
    StationController* self;
    StationOptions options;
    PortWatch watch;
    FilesCheck filesCheck;
    Profile profile;
    bool armed = false;
    bool stopping = false;
    QList<QByteArray> order; // ports in order of their first run
    QMap<QByteArray, StationPort> ports;
    int passed = 0;
    int failed = 0;
    // Children start one per turn of the event loop: each start forks the station, which
    // takes milliseconds on a busy machine, and eight at once held the window up.
    QList<QPointer<DeviceRun>> startQueue;
    QTimer startPacer;

    // Members are built in the order they are declared, and watch and filesCheck read options, so
    // options must stay declared above them.
    Impl(StationController* owner, StationOptions opts)
        : self(owner), options(std::move(opts)), watch(options.scanIntervalMs),
          filesCheck(options.fwloadProgram, options.childSilenceDeadlineMs) {}

    // Also records the port while disarmed, so that a later Arm finds it present and due.
    void OnAppeared(const QByteArray& port) {
        StationPort& entry = ports[port];
        entry.present = true;
        entry.pluggedSinceRun = true;
        StartIfDue(port);
    }

    // A run under way is left to end by itself; only the presence changes.
    void OnLeft(const QByteArray& port) { ports[port].present = false; }

    // Can be called at any time: it does nothing unless the station is armed, the device is
    // present and newly plugged in, and the port has no run. Clearing pluggedSinceRun is what
    // keeps a device that failed or passed from being run again until it is replugged.
    void StartIfDue(const QByteArray& port) {
        StationPort& entry = ports[port];
        if (!armed || !entry.present || !entry.pluggedSinceRun || entry.run != nullptr) {
            return;
        }
        entry.pluggedSinceRun = false;
        DeviceRunState state;
        state.port = port;
        state.portText = QString::fromUtf8(port);
        state.serial = SerialOf(port);
        // Taken from the old state before that is overwritten: a port never run has 0, so its
        // first run is 1 and the next 2.
        state.runNumber = entry.state.runNumber + 1;
        entry.state = state;
        if (!order.contains(port)) {
            order.append(port);
        }
        auto* run = new DeviceRun(
            state, profile,
            {options.fwloadProgram, options.childSilenceDeadlineMs, options.stopDeadlineMs}, self);
        // Set while the run still waits in the queue, so the port already counts as busy.
        entry.run = run;
        QObject::connect(run, &DeviceRun::changed, self,
                         [this, port](const DeviceRunState& changed) {
                             ports[port].state = changed;
                             emit self->runChanged(changed);
                         });
        QObject::connect(run, &DeviceRun::ended, self,
                         [this, port, run](const DeviceRunState& end) { OnEnded(port, run, end); });
        startQueue.append(run);
        if (!startPacer.isActive()) {
            startPacer.start();
        }
    }

    // Starts at most one child a call. Entries whose run has been deleted or has already finished
    // are skipped in the same call, and the pacer stops once the queue is empty.
    void StartNext() {
        while (!startQueue.isEmpty()) {
            const QPointer<DeviceRun> run = startQueue.takeFirst();
            if (run != nullptr && !run->Finished()) {
                run->Start();
                break;
            }
        }
        if (startQueue.isEmpty()) {
            startPacer.stop();
        }
    }

    void OnEnded(const QByteArray& port, DeviceRun* run, const DeviceRunState& end) {
        StationPort& entry = ports[port];
        entry.state = end;
        // Cleared before the signals and StartIfDue below, which would otherwise still find the
        // port busy.
        entry.run = nullptr;
        // Deferred, because this is called from the run's own signal.
        run->deleteLater();
        if (end.phase == RunPhase::Passed) {
            ++passed;
        } else {
            ++failed;
        }
        emit self->runEnded(end);
        emit self->totalsChanged(passed, failed);
        // A device that was replugged while this run was ending gets its run now.
        StartIfDue(port);
        // Only the last run to end during a stop gets past this, so allStopped is told once.
        if (stopping && !AnyRunning()) {
            stopping = false;
            emit self->allStopped();
        }
    }

    bool AnyRunning() const {
        for (const StationPort& entry : ports) {
            if (entry.run != nullptr) {
                return true;
            }
        }
        return false;
    }
};

// The watch starts last because its first look signals at once: the connections must exist by
// then. The station is not yet armed, so that look only records ports.
StationController::StationController(StationOptions options, QObject* parent)
    : QObject(parent), m_impl(new Impl(this, std::move(options))) {
    connect(&m_impl->watch, &PortWatch::appeared, this,
            [this](const QByteArray& port) { m_impl->OnAppeared(port); });
    connect(&m_impl->watch, &PortWatch::left, this,
            [this](const QByteArray& port) { m_impl->OnLeft(port); });
    connect(&m_impl->filesCheck, &FilesCheck::checked, this, &StationController::filesChecked);
    // An interval of 0 fires once per turn of the event loop, which gives the window its turn
    // between two starts.
    m_impl->startPacer.setInterval(0);
    connect(&m_impl->startPacer, &QTimer::timeout, this, [this] { m_impl->StartNext(); });
    m_impl->watch.Start();
}

StationController::~StationController() {
    // Each run's child is killed and reaped with its run: none outlives the station.
    for (StationPort& entry : m_impl->ports) {
        // The pointer is cleared before the run is destroyed, and the runs go before m_impl, whose
        // members their connections use.
        delete std::exchange(entry.run, nullptr);
    }
    delete m_impl;
}

void StationController::CheckProfile(const Profile& profile) {
    m_impl->filesCheck.Run(profile);
}

// Starts runs for devices already plugged in; later ones come through OnAppeared. Arming again
// does not repeat a device that has had its run since it was plugged in.
void StationController::Arm(const Profile& profile) {
    m_impl->profile = profile;
    m_impl->armed = true;
    for (const QByteArray& port : m_impl->watch.Ports()) {
        m_impl->StartIfDue(port);
    }
}

// Runs already created go on, queued ones included; only new ones are held back.
void StationController::Disarm() {
    m_impl->armed = false;
}

bool StationController::Armed() const {
    return m_impl->armed;
}

bool StationController::AnyRunning() const {
    return m_impl->AnyRunning();
}

void StationController::StopAll() {
    // Nothing new starts either: stopping is for leaving.
    m_impl->armed = false;
    if (!m_impl->AnyRunning()) {
        // Told from the event loop, so a caller may connect to allStopped after calling this.
        QTimer::singleShot(0, this, &StationController::allStopped);
        return;
    }
    // Set before the runs are told to stop, so that OnEnded sees it however soon one ends.
    m_impl->stopping = true;
    for (StationPort& entry : m_impl->ports) {
        if (entry.run != nullptr) {
            entry.run->Stop();
        }
    }
}

// One state a port, that of its latest run, in the order of first runs. A port that never had a
// run is left out, and one that was unplugged stays.
QList<DeviceRunState> StationController::Runs() const {
    QList<DeviceRunState> runs;
    for (const QByteArray& port : m_impl->order) {
        runs.append(m_impl->ports.value(port).state);
    }
    return runs;
}

QList<QByteArray> StationController::Ports() const {
    return m_impl->watch.Ports();
}

int StationController::PassedCount() const {
    return m_impl->passed;
}

int StationController::FailedCount() const {
    return m_impl->failed;
}

} // namespace station
