#include "station/core/station_controller.h"

#include <QPointer>
#include <QTimer>
#include <sys/stat.h>

#include "station/core/child_process.h"
#include "station/core/device_run.h"
#include "station/core/files_check.h"
#include "station/core/profile_digest.h"
#include "station/core/site_lookup.h"
#include "station/core/slot_watch.h"

namespace station {

// A slot as the station knows it: the device in it now, and the latest run there.
struct StationSlot {
    DeviceRunState state;
    DeviceRun* run = nullptr; // the run whose child still runs; owned by the controller
    SlotDevice device;        // the device plugged in now, when present
    bool present = false;
    // The device plugged in now has had no run yet: only such a device gets one, so a
    // device left plugged in is updated once, however its run ended.
    bool due = false;
    bool unpluggedDuringRun = false;
    QString runToken; // the plug token of the device the run is for
    // What the site holds of the device plugged in now: the question under way, and the
    // newest success it told of.
    QString lookedUp; // the plug token of the device the site is asked about
    QPointer<ChildProcess> siteLookup;
    std::optional<HistoryRecord> siteSuccess;
};

namespace {

QList<Kind> TickedKinds(const Profile& profile) {
    QList<Kind> kinds;
    for (int index = 0; index < KIND_COUNT; ++index) {
        if (profile.entries[index].ticked) {
            kinds.append(static_cast<Kind>(index));
        }
    }
    return kinds;
}

// The files' sizes, so that progress can be told across the kinds before each transfer
// tells its own.
QList<qint64> FileSizes(const Profile& profile, const QList<Kind>& kinds) {
    QList<qint64> sizes;
    for (const Kind kind : kinds) {
        struct stat info {};
        const QByteArray& path = profile[kind].path;
        sizes.append(::stat(path.constData(), &info) == 0 ? qint64{info.st_size} : 0);
    }
    return sizes;
}

} // namespace

struct StationController::Impl {
    StationController* self;
    StationOptions options;
    BenchPolicy policy;
    SlotWatch watch;
    FilesCheck filesCheck;
    Profile profile;
    QString setTitle;
    QList<Kind> kinds;
    QList<qint64> kindSizes;
    QMap<QString, QString> names;
    bool armed = false;
    bool stopping = false;
    QList<QString> order; // slotsSeen in the order they were first seen
    QMap<QString, StationSlot> slotsSeen;
    int passed = 0;
    int failed = 0;
    int refused = 0;
    // Children start one per turn of the event loop: each start forks the station, which
    // takes milliseconds on a busy machine, and eight at once held the window up.
    QList<QPointer<DeviceRun>> startQueue;
    QTimer startPacer;
    SiteSync siteSync;
    // The armed files' digests, to compare with what the site holds of each device; none
    // until they are known.
    ProfileDigest digest;
    std::optional<QList<KindDigest>> armedDigest;
    // The site is asked one device per turn of the event loop, as children are started.
    QList<QString> lookupQueue;
    QTimer lookupPacer;

    Impl(StationController* owner, StationOptions opts)
        : self(owner), options(std::move(opts)), policy(ReadBenchPolicy()),
          watch(options.scanIntervalMs),
          filesCheck(options.fwloadProgram, options.childSilenceDeadlineMs, policy),
          siteSync(options.fwloadProgram, options.siteSyncIntervalMs, options.siteSyncDeadlineMs) {}

    QString LabelOf(const QString& slot, const QString& fallback) const {
        const QString named = names.value(slot).trimmed();
        return named.isEmpty() ? fallback : named;
    }

    StationSlot& SlotNamed(const QString& slot, const QString& defaultLabel) {
        if (!slotsSeen.contains(slot)) {
            order.append(slot);
            StationSlot& fresh = slotsSeen[slot];
            fresh.state.slot = slot;
            fresh.state.slotLabel = LabelOf(slot, defaultLabel);
            return fresh;
        }
        return slotsSeen[slot];
    }

    // The run's state, under the slot's label: the operator may have renamed the slot since
    // the run began.
    static void TakeRunState(StationSlot& entry, const DeviceRunState& run) {
        const QString label = entry.state.slotLabel;
        const QString warning = entry.state.siteWarning;
        entry.state = run;
        entry.state.slotLabel = label;
        entry.state.siteWarning = warning;
    }

    // Brings the slot's warning up to what the site holds of its device and the armed
    // files; whether it changed. The state of another device's run that is still ending is
    // left alone.
    bool Warn(StationSlot& entry) {
        if (!entry.present || (entry.run != nullptr && entry.runToken != entry.device.plugToken)) {
            return false;
        }
        const QString warning =
            entry.siteSuccess && armedDigest
                ? SiteWarning(*entry.siteSuccess, *armedDigest, QDateTime::currentDateTime())
                : QString();
        if (entry.state.siteWarning == warning) {
            return false;
        }
        entry.state.siteWarning = warning;
        return true;
    }

    void WarnAll() {
        for (StationSlot& entry : slotsSeen) {
            if (Warn(entry)) {
                Tell(entry);
            }
        }
    }

    // A device plugged in: the site is asked what it holds of it, unless it has no serial
    // number or no site is configured. Asked once per plug-in.
    void AskSite(StationSlot& entry) {
        if (entry.lookedUp == entry.device.plugToken) {
            return;
        }
        delete entry.siteLookup.data();
        entry.siteSuccess.reset();
        entry.lookedUp = entry.device.plugToken;
        if (entry.device.serial.isEmpty() ||
            siteSync.State().configured == SiteState::Configured::No) {
            return;
        }
        lookupQueue.append(entry.state.slot);
        if (!lookupPacer.isActive()) {
            lookupPacer.start();
        }
    }

    void StartNextLookup() {
        while (!lookupQueue.isEmpty()) {
            const QString slot = lookupQueue.takeFirst();
            StationSlot& entry = slotsSeen[slot];
            if (!entry.present || entry.siteLookup != nullptr ||
                entry.lookedUp != entry.device.plugToken) {
                continue;
            }
            const QString token = entry.device.plugToken;
            entry.siteLookup = LookUpSiteSuccess(
                self, options.fwloadProgram, entry.device.serial, options.siteLookupDeadlineMs,
                [this, slot, token](const std::optional<HistoryRecord>& success) {
                    StationSlot& now = slotsSeen[slot];
                    if (!now.present || now.lookedUp != token) {
                        return;
                    }
                    now.siteSuccess = success;
                    if (Warn(now)) {
                        Tell(now);
                    }
                });
            break;
        }
        if (lookupQueue.isEmpty()) {
            lookupPacer.stop();
        }
    }

    // A slot's state as it is shown: what it knows of its device besides the run's own.
    void Tell(StationSlot& entry) {
        entry.state.present = entry.present;
        emit self->runChanged(entry.state);
    }

    void OnArrived(const SlotDevice& device) {
        StationSlot& entry = SlotNamed(device.slot, device.slotLabel);
        entry.present = true;
        entry.due = true;
        entry.device = device;
        AskSite(entry);
        if (entry.run == nullptr) {
            // A new device: the last one's result gives way.
            DeviceRunState fresh;
            fresh.slot = device.slot;
            fresh.slotLabel = entry.state.slotLabel;
            fresh.port = device.port;
            fresh.portText = QString::fromUtf8(device.port);
            fresh.serial = device.serial;
            fresh.phase = RunPhase::Waiting;
            fresh.runNumber = entry.state.runNumber;
            entry.state = fresh;
            Warn(entry);
            Tell(entry);
        }
        // Else the run of the device that was there is still ending: this one's comes after.
        StartIfDue(device.slot);
    }

    void OnLeft(const QString& slot) {
        StationSlot& entry = slotsSeen[slot];
        entry.present = false;
        entry.due = false;
        // What the site holds of it is asked anew if it comes back.
        delete entry.siteLookup.data();
        entry.siteSuccess.reset();
        entry.lookedUp.clear();
        if (entry.run != nullptr) {
            // The child was for the device that has gone. Waiting on that port, it would
            // update whatever device came next, unknown to the station, which would then
            // give that device a run of its own too.
            entry.unpluggedDuringRun = true;
            entry.run->Stop();
        } else if (entry.state.phase == RunPhase::Waiting) {
            entry.state.phase = RunPhase::Empty;
        }
        Tell(entry);
    }

    void StartIfDue(const QString& slot) {
        StationSlot& entry = slotsSeen[slot];
        if (!armed || !entry.present || !entry.due || entry.run != nullptr) {
            return;
        }
        entry.due = false;
        entry.unpluggedDuringRun = false;
        DeviceRunState state;
        state.slot = slot;
        state.slotLabel = entry.state.slotLabel;
        state.present = true;
        state.port = entry.device.port;
        state.portText = QString::fromUtf8(entry.device.port);
        state.serial = entry.device.serial;
        state.phase = RunPhase::Starting;
        state.set = setTitle;
        state.kinds = kinds;
        state.kindBytes = kindSizes;
        state.runNumber = entry.state.runNumber + 1;
        state.siteWarning = entry.state.siteWarning;
        entry.state = state;
        entry.runToken = entry.device.plugToken;
        auto* run = new DeviceRun(state, profile,
                                  {options.fwloadProgram, options.childSilenceDeadlineMs,
                                   options.stopDeadlineMs, policy.requireSigned},
                                  self);
        entry.run = run;
        QObject::connect(run, &DeviceRun::changed, self,
                         [this, slot](const DeviceRunState& changed) {
                             StationSlot& now = slotsSeen[slot];
                             TakeRunState(now, changed);
                             Tell(now);
                         });
        QObject::connect(run, &DeviceRun::ended, self,
                         [this, slot, run](const DeviceRunState& end) { OnEnded(slot, run, end); });
        startQueue.append(run);
        if (!startPacer.isActive()) {
            startPacer.start();
        }
        Tell(entry);
        emit self->totalsChanged();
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

    void OnEnded(const QString& slot, DeviceRun* run, const DeviceRunState& end) {
        StationSlot& entry = slotsSeen[slot];
        TakeRunState(entry, end);
        entry.run = nullptr;
        run->deleteLater();
        if (entry.unpluggedDuringRun && end.phase != RunPhase::Passed) {
            entry.state.phase = RunPhase::Failed;
            entry.state.reason =
                end.reason.isEmpty()
                    ? QStringLiteral("unplugged before the update ended")
                    : QStringLiteral("unplugged before the update ended (%1)").arg(end.reason);
        }
        switch (entry.state.phase) {
        case RunPhase::Passed:
            ++passed;
            break;
        case RunPhase::Refused:
            ++refused;
            break;
        default:
            ++failed;
            break;
        }
        Tell(entry);
        emit self->runEnded(entry.state);
        emit self->totalsChanged();
        // The run is in this bench's history now, and its child has pushed it or left it
        // waiting: the site's state is asked anew.
        siteSync.Kick();
        // A device plugged into the slot while this run was ending gets its run now.
        if (entry.present && entry.due) {
            const SlotDevice next = entry.device;
            OnArrived(next);
        }
        if (stopping && !AnyRunning()) {
            stopping = false;
            emit self->allStopped();
        }
    }

    bool AnyRunning() const { return InProgress() > 0; }

    int InProgress() const {
        int running = 0;
        for (const StationSlot& entry : slotsSeen) {
            running += entry.run != nullptr ? 1 : 0;
        }
        return running;
    }
};

StationController::StationController(StationOptions options, QObject* parent)
    : QObject(parent), m_impl(new Impl(this, std::move(options))) {
    connect(&m_impl->watch, &SlotWatch::arrived, this,
            [this](const SlotDevice& device) { m_impl->OnArrived(device); });
    connect(&m_impl->watch, &SlotWatch::left, this,
            [this](const QString& slot) { m_impl->OnLeft(slot); });
    connect(&m_impl->filesCheck, &FilesCheck::checked, this, &StationController::filesChecked);
    m_impl->startPacer.setInterval(0);
    connect(&m_impl->startPacer, &QTimer::timeout, this, [this] { m_impl->StartNext(); });
    m_impl->lookupPacer.setInterval(0);
    connect(&m_impl->lookupPacer, &QTimer::timeout, this, [this] { m_impl->StartNextLookup(); });
    connect(&m_impl->siteSync, &SiteSync::synced, this, &StationController::siteSynced);
    connect(&m_impl->digest, &ProfileDigest::digested, this,
            [this](bool ok, const QList<KindDigest>& digests) {
                m_impl->armedDigest = ok ? digests : QList<KindDigest>{};
                m_impl->WarnAll();
            });
    m_impl->watch.Start();
    m_impl->siteSync.Start();
}

StationController::~StationController() {
    // Each run's child is killed and reaped with its run: none outlives the station.
    for (StationSlot& entry : m_impl->slotsSeen) {
        delete std::exchange(entry.run, nullptr);
        delete entry.siteLookup.data();
    }
    delete m_impl;
}

const BenchPolicy& StationController::Policy() const {
    return m_impl->policy;
}

const SiteState& StationController::Site() const {
    return m_impl->siteSync.State();
}

void StationController::CheckProfile(const Profile& profile) {
    m_impl->filesCheck.Run(profile);
}

bool StationController::Arm(const Profile& profile, const QString& setTitle) {
    if (PolicyProblem(m_impl->policy, profile)) {
        return false;
    }
    m_impl->profile = profile;
    m_impl->setTitle = profile.set.isEmpty() ? QString() : setTitle;
    m_impl->kinds = TickedKinds(profile);
    m_impl->kindSizes = FileSizes(profile, m_impl->kinds);
    m_impl->armed = true;
    // Another profile's files may not be these: each slot's warning waits for their digests.
    m_impl->armedDigest.reset();
    m_impl->WarnAll();
    m_impl->digest.Start(profile);
    for (const QString& slot : m_impl->order) {
        m_impl->StartIfDue(slot);
    }
    return true;
}

// Runs already created go on, queued ones included; only new ones are held back.
void StationController::Disarm() {
    m_impl->armed = false;
}

bool StationController::Armed() const {
    return m_impl->armed;
}

void StationController::NameSlots(const QMap<QString, QString>& names) {
    m_impl->names = names;
    for (const QString& slot : m_impl->order) {
        StationSlot& entry = m_impl->slotsSeen[slot];
        const QString label = m_impl->LabelOf(slot, DefaultSlotLabel(slot));
        if (entry.state.slotLabel != label) {
            entry.state.slotLabel = label;
            m_impl->Tell(entry);
        }
    }
}

bool StationController::Retry(const QString& slot) {
    if (!m_impl->slotsSeen.contains(slot)) {
        return false;
    }
    StationSlot& entry = m_impl->slotsSeen[slot];
    if (!m_impl->armed || !entry.present ||
        (entry.state.phase != RunPhase::Failed && entry.state.phase != RunPhase::Refused)) {
        return false;
    }
    // A run whose result has come may still wait for its child to end: the retry starts then.
    entry.due = true;
    m_impl->StartIfDue(slot);
    return true;
}

void StationController::ClearFinished() {
    for (const QString& slot : m_impl->order) {
        StationSlot& entry = m_impl->slotsSeen[slot];
        if (entry.run == nullptr && !entry.present && entry.state.phase != RunPhase::Empty) {
            DeviceRunState empty;
            empty.slot = slot;
            empty.slotLabel = entry.state.slotLabel;
            empty.runNumber = entry.state.runNumber;
            entry.state = empty;
            m_impl->Tell(entry);
        }
    }
}

bool StationController::AnyRunning() const {
    return m_impl->AnyRunning();
}

void StationController::StopAll() {
    // Nothing new starts either: stopping is for leaving.
    m_impl->armed = false;
    m_impl->siteSync.Stop();
    if (!m_impl->AnyRunning()) {
        QTimer::singleShot(0, this, &StationController::allStopped);
        return;
    }
    m_impl->stopping = true;
    for (StationSlot& entry : m_impl->slotsSeen) {
        if (entry.run != nullptr) {
            entry.run->Stop();
        }
    }
}

QList<DeviceRunState> StationController::Runs() const {
    QList<DeviceRunState> runs;
    for (const QString& slot : m_impl->order) {
        runs.append(m_impl->slotsSeen.value(slot).state);
    }
    return runs;
}

QList<QByteArray> StationController::Ports() const {
    QList<QByteArray> ports;
    for (const SlotDevice& device : m_impl->watch.Devices()) {
        ports.append(device.port);
    }
    return ports;
}

int StationController::PassedCount() const {
    return m_impl->passed;
}

int StationController::FailedCount() const {
    return m_impl->failed;
}

int StationController::RefusedCount() const {
    return m_impl->refused;
}

int StationController::InProgressCount() const {
    return m_impl->InProgress();
}

} // namespace station
