/*
 * Plays one whole update on a virtual clock, with the update worker on one side and a simulated
 * device on the other, and collects each broken rule as text. World is the worker's link and also
 * what the device's wire, clock and sink lead to. Bytes, ticks and stops travel as events in a
 * time-ordered heap, worked off only while the worker sleeps, pauses, waits or shows a box. Worker
 * and world also share global state, which Run sets before it starts the worker. Writes are
 * checked as they happen, pauses and the device's contents at the end.
 */
#include "virtual_world.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include "app/shared_state.h"
#include "bootloader.h"
#include "device/reply_handoff.h"
#include "platform/linux/precise_sleep.h"
#include "transfer/download_run.h"
#include "transfer/pause_timer.h"
#include "transfer/transfer_state.h"
#include "transfer/worker_link.h"

namespace fwworld {
namespace {

// One tick of the host's timer 1 is one second, so the checks on waits read a limit in ticks as
// seconds.
constexpr std::int64_t kTick = kSecond;
// Past this the run is taken to hang: a run of the largest files ends well before.
constexpr std::int64_t kHangLimit = 6 * 3600 * kSecond;
constexpr std::size_t kPacket = 256;
// The first sending and ten repeats.
constexpr int kMaxTries = 11;
constexpr int kWifi = 4;

// Boxes are recognised by their exact text, line end included. If the worker's wording changes,
// these two must change with it, or its endings are reported as wrongly told.
const char* const kOkText = "Downloading OK !!!\r\n";
const char* const kFailText = "Download Fail!!!";

// Only DeviceReceives, HostArrival and Stray carry bytes. Tag has a meaning for Stray alone, where
// it holds the number of purges at the time of sending.
enum class EventType {
    DeviceReceives,
    HostArrival,
    Delivery,
    Tick,
    Exit,
    PortGone,
    Deadline,
    Stray
};

// Order is a running number that settles ties: two events at the same nanosecond run in the order
// they were scheduled. Without it the heap could pick either.
struct Event {
    std::int64_t time;
    std::uint64_t order;
    EventType type;
    std::uint32_t from = 0; // payload in the arena
    std::uint32_t size = 0;
    std::uint64_t tag = 0;
    // Turned round for std::greater, which makes the standard heap keep the earliest event in
    // front instead of the latest.
    bool operator>(const Event& other) const {
        return time != other.time ? time > other.time : order > other.order;
    }
};

// The numeric value of a step goes into the trace hash, so reordering these changes every hash.
enum class Step {
    Info, // only for the trace
    Purge,
    Command,
    Raw,
    Delay,
    Sleep,
    Box,
    Progress,
    FileStart,
    FileEnd,
    RunEnd,
    WaitBegin,
    WaitEnd
};

struct Action {
    Step step;
    std::int64_t time;
    std::int64_t value; // letter, length, microseconds, milliseconds, outcome, limit
};

// Space is left out of the plain characters on purpose of the bounds: 0x20 prints as "0x20", where
// a bare blank could not be seen in a trace.
std::string ascii(std::uint8_t byte) {
    char text[8];
    std::snprintf(text, sizeof text, byte > 0x20 && byte < 0x7F ? "%c" : "0x%02x", byte);
    return text;
}

std::string Utf8(LPCTSTR text) {
    std::string out;
    for (; *text != 0; ++text) {
        out += *text < 0x80 ? char(*text) : '?';
    }
    return out;
}

// What each kind's file and the device's geometry make of a transfer.
struct KindPlan {
    // Empty when no file was chosen or the kind must refuse it. Anything the worker opens or
    // writes for such a kind is a violation.
    std::optional<ExpectedImage> image;
    char mode = 's';
    std::uint64_t total = 0; // bytes the data phase must send; 0 when nothing fits
};

// Block must not be 0. For 5000 bytes in blocks of 256 the remainder is 136, so the result is 5000
// - 136 + 256 = 5120.
std::uint64_t RoundUp(std::uint64_t length, std::uint64_t block) {
    return length % block == 0 ? length : length - length % block + block;
}

// Works out from the scenario alone what a correct transfer looks like, without asking the worker,
// so that the checks have something independent to compare with. A total of 0 with an image
// present means the file is good but does not fit this device.
KindPlan PlanKind(int kind, const Scenario& scenario, const UpdatePool& pool) {
    KindPlan plan;
    const int file = scenario.kinds[std::size_t(kind)].file;
    if (file < 0) {
        return plan;
    }
    plan.image = UpdatePool::expectedFor(kind, pool.files()[std::size_t(file)]);
    if (!plan.image) {
        return plan;
    }
    const auto& d = scenario.device;
    if (kind == 0) {
        // Firmware modes state the geometry in 16 bits, so only the low halves count here: a block
        // size of 0x10000 would be 0. The product is taken in 64 bits so that it cannot wrap.
        const std::uint64_t area = std::uint64_t(d.blockSize & 0xFFFF) * (d.blockCount & 0xFFFF);
        const std::uint64_t start = plan.image->address;
        plan.mode = start == 0 ? 'd' : 'u';
        if (area != 0 && area <= 0xFFFFFFFFu && start < area &&
            plan.image->length <= area - start) {
            // A firmware transfer runs to the end of the area, not to the end of the file. In 64
            // blocks of 256 bytes, an image at address 4096 gives 16384 - 4096 = 12288 bytes,
            // filled up with 0xFF.
            plan.total = area - start;
        }
        return plan;
    }
    // WiFi settings are rounded to 4096 whatever the device states, the other kinds to the
    // device's block: 300 bytes become 4096 or, with blocks of 256, 512.
    const std::uint64_t block = kind == kWifi ? 4096 : d.blockSize;
    if (block != 0) {
        const std::uint64_t count = RoundUp(plan.image->length, block);
        // The range record has four bytes for the count, so a rounded length that needs more
        // cannot be sent and counts as not fitting.
        plan.total = count > 0xFFFFFFFFu ? 0 : count;
    }
    return plan;
}

// Lives for one run. It keeps references to the scenario and the pool, which must outlive it, and
// it uses global state and buffers shared within the thread, so two worlds must not be in use at
// once on one thread.
class World final : public WorkerLink {
public:
    World(const Scenario& scenario, const UpdatePool& pool, bool withTrace);

    RunReport Run();

    // WorkerLink
    int Purge() override;
    void Write(const void* data, DWORD length) override;
    bool StopRequested() const override { return stopped_; }
    bool PortGone() const override { return goneSeen_; }
    // The world's device told its model before the run.
    DeviceModel Model() const override { return DeviceModel::PX41DN; }
    CString ModelName() const override { return _T("PX41DN    "); }
    void DelayMicroseconds(double us) override;
    void SleepMilliseconds(DWORD ms) override;
    std::uint32_t WakeCount() const override { return WorkerWakeCount(); }
    void AwaitWake(std::uint32_t seen) override;
    void WaitBegins(unsigned limitTicks) override;
    void WaitEnds(bool timedOut) override;
    void EnableDownload(bool enable) override;
    void StartProgressTimer() override {
        note(Step::Info, 0, [&] { return "timer 2 on"; });
    }
    void StopProgressTimer() override {
        note(Step::Info, 0, [&] { return "timer 2 off"; });
    }
    int MessageBox(LPCTSTR text, UINT type) override;
    void OnStatusText(const CString& text) override;
    void OnMessageBox(UpdaterMessage which, int kind, const CString& text) override;
    void OnFileStart(int kind, const CString& path) override;
    void OnProgress(int kind, std::uint64_t bytesSent, std::uint64_t totalBytes) override;
    void OnFileEnd(const FileEnd& end) override;
    void OnRunEnd(const RunEnd& end) override;

    // The device's side.
    void DeviceSends(std::span<const std::uint8_t> bytes);
    // The device's own clock. It runs ahead of now_ while the device pauses within an answer, and
    // is pulled up to now_ whenever bytes or a deadline reach the device. It does not go back.
    std::int64_t deviceTime_ = 0;
    void DeviceTransferBegins();
    void DevicePacketAccepted(std::span<const std::uint8_t> packet);
    void DeviceTransferUpdate(const fwsim::TransferReport& report);

private:
    class VirtualWire;
    class VirtualClock;
    class VirtualPause;
    class MemorySink;

    void schedule(std::int64_t time, EventType type, std::span<const std::uint8_t> bytes = {},
                  std::uint64_t tag = 0);
    bool RunNextEvent();
    void Process(const Event& event);
    // Runs every event up to target; ends early on EXIT, and on a lost port if asked.
    void AdvanceTo(std::int64_t target, bool endsOnGone);
    void ArriveAtHost(std::span<const std::uint8_t> bytes);
    void Deliver();
    void SampleProgress();
    // Every step goes into the hash; its text is made only for a trace.
    template <typename Text> void note(Step step, std::int64_t value, Text&& text);
    void violation(const std::string& what);

    void CheckWrite(std::span<const std::uint8_t> bytes);
    void CheckPauses();
    void CheckDevice();
    bool KindArrivedWhole(int kind) const;

    const Scenario& scenario_;
    const UpdatePool& pool_;
    bool withTrace_;
    RunReport report_;
    // Seeded from worldSeed and separate from the source that drew the scenario, so a scenario
    // written by hand replays as well. Each draw during the run shifts the later ones.
    SeededChoices random_;
    std::array<KindPlan, kKindCount> plans_;

    std::int64_t now_ = 0;
    std::uint64_t order_ = 0;
    // Kept from run to run: a world's buffers are big, and a new one every run costs
    // more than the run.
    struct Buffers {
        std::vector<Event> events;
        std::vector<std::uint8_t> arena;
        std::vector<Action> actions;
    };
    static Buffers& Reused();
    std::vector<Event>& events_ = Reused().events; // a heap: the earliest event in front
    std::vector<std::uint8_t>& arena_ = Reused().arena;
    std::vector<std::uint8_t> input_; // arrived, not yet handed to the worker
    bool deliveryPending_ = false;
    // Counts the purges so that a stray can tell whether the host has purged since it was sent.
    std::uint64_t purges_ = 0;
    std::int64_t lastTransit_ = 0;
    bool geometryAsked_ = false; // the host's last write asked for the geometry

    std::unique_ptr<fwsim::TrafficLog> deviceLog_;
    std::unique_ptr<VirtualWire> wire_;
    std::unique_ptr<VirtualClock> clock_;
    std::unique_ptr<MemorySink> sink_;
    std::unique_ptr<fwsim::Bootloader> device_;
    bool deviceGone_ = false;
    bool deadlinePending_ = false;
    std::int64_t vanishedAt_ = 0;
    bool goneSeen_ = false;
    bool stopped_ = false;
    std::int64_t stoppedAt_ = 0;
    std::int64_t boxTimeSinceVanish_ = 0;

    // What the host wrote and did, in order.
    std::vector<Action>& actions_ = Reused().actions;
    int currentKind_ = -1;
    std::uint64_t hostBytesSent_ = 0;
    // Points at the latest transfer of each kind. Earlier ones stay in transfers_ and are still
    // checked at the end.
    std::array<int, kKindCount> deviceTransfer_{}; // index into transfers_, -1 none
    struct DeviceTransfer {
        int kind = -1;
        std::vector<std::uint8_t> packets;
        bool endedByE = false;
    };
    std::vector<DeviceTransfer> transfers_;
    std::uint64_t packetsAccepted_ = 0;
    std::uint8_t lastCommand_ = 0;
    std::vector<std::uint8_t> lastPacket_;
    bool lastWasPacket_ = false;
    // No offset is this large, so the first packet of a file is always seen as a new one and
    // starts its count of tries.
    std::uint64_t triesIndex_ = ~0ull;
    int tries_ = 0;
    int runEnds_ = 0;
    int lastProgress_ = 0;
    // Set at each file's start and cleared once progress is seen above 0. Only while it is set may
    // the position fall back to 0.
    bool progressMayReset_ = true;
    std::int64_t waitBegan_ = 0;
    unsigned waitLimit_ = 0;
    std::array<FileOutcome, kKindCount> fileOutcomes_{};
    std::array<bool, kKindCount> fileEnded_{};
    // What the listener was told: the status texts of the run, the box it is about to see,
    // and the last file's end.
    CString statusTold_;
    // Filled when the listener is told of a box and emptied when that box is shown, which pairs
    // the two one to one.
    std::optional<std::pair<UpdaterMessage, CString>> boxTold_;
    std::optional<FileEnd> lastFileEnd_;
};

// The device's wire: its writes reach the host when the device's own time says so.
class World::VirtualWire final : public fwsim::Wire {
public:
    explicit VirtualWire(World& world) : world_(world) {}
    using Wire::send;
    // The send declared here hides the base class's other overloads, hence the using line above.
    void send(std::span<const std::uint8_t> bytes) override { world_.DeviceSends(bytes); }
    void pause(std::chrono::milliseconds duration) override {
        // Moves the device's clock only. No event runs and the host's time stands still; what the
        // device sends next simply leaves later.
        world_.deviceTime_ += duration.count() * kMillisecond;
    }
    bool stopRequested() const override { return false; }

private:
    World& world_;
};

class World::VirtualClock final : public fwsim::DeviceClock {
public:
    explicit VirtualClock(const World& world) : world_(world) {}
    time_point now() const override {
        return time_point(std::chrono::nanoseconds(world_.deviceTime_));
    }

private:
    const World& world_;
};

// Passes what the device would record of its transfers straight to the world, which keeps it in
// memory for the checks.
class World::MemorySink final : public fwsim::TransferSink {
public:
    explicit MemorySink(World& world) : world_(world) {}
    void begin(const fwsim::TransferReport&) override { world_.DeviceTransferBegins(); }
    void update(const fwsim::TransferReport& report) override {
        world_.DeviceTransferUpdate(report);
    }
    void appendPacket(std::span<const std::uint8_t> packet) override {
        world_.DevicePacketAccepted(packet);
    }

private:
    World& world_;
};

World::Buffers& World::Reused() {
    // Clearing a vector keeps its capacity, so later worlds on the same thread reuse the memory of
    // earlier ones. Being thread_local, the buffers are not shared between threads.
    thread_local Buffers buffers;
    return buffers;
}

World::World(const Scenario& scenario, const UpdatePool& pool, bool withTrace)
    : scenario_(scenario), pool_(pool), withTrace_(withTrace), random_(scenario.worldSeed) {
    // The buffers still hold the last world's events, bytes and actions. Left in place, old events
    // would run in this world.
    events_.clear();
    arena_.clear();
    actions_.clear();
    for (int kind = 0; kind < kKindCount; ++kind) {
        plans_[std::size_t(kind)] = PlanKind(kind, scenario, pool);
    }
    deviceTransfer_.fill(-1);
    if (withTrace) {
        deviceLog_ = std::make_unique<fwsim::TrafficLog>([this](std::string_view line) {
            // Only the device's event lines go into the trace, stamped with its own clock, without
            // the three characters "EV ".
            if (line.starts_with("EV ")) {
                report_.trace += std::to_string(deviceTime_ / kMicrosecond) + " us device " +
                                 std::string(line.substr(3)) + "\n";
            }
        });
    } else {
        deviceLog_ = std::make_unique<fwsim::TrafficLog>(std::string());
    }
    wire_ = std::make_unique<VirtualWire>(*this);
    clock_ = std::make_unique<VirtualClock>(*this);
    sink_ = std::make_unique<MemorySink>(*this);
    // The device gets references to the wire, clock, log and sink, so it is made last. It is also
    // declared after them and therefore destroyed first.
    device_ =
        std::make_unique<fwsim::Bootloader>(scenario.device, *wire_, *clock_, *deviceLog_, *sink_);
}

// The one way a host step is recorded: all but Info steps join actions_, which CheckPauses reads
// later. The text comes as a callable, so an untraced run does not pay for building strings.
template <typename Text> void World::note(Step step, std::int64_t value, Text&& text) {
    if (step != Step::Info) {
        actions_.push_back({step, now_, value});
    }
    std::uint64_t& hash = report_.traceHash;
    for (const std::uint64_t word :
         {std::uint64_t(step), std::uint64_t(now_), std::uint64_t(value)}) {
        // Each word is mixed in before the multiplication, so the hash depends on the order of the
        // steps as well as on their times and values.
        hash = (hash ^ word) * 0x100000001B3ull;
    }
    if (withTrace_) {
        report_.trace +=
            std::to_string(now_ / kMicrosecond) + " us host " + std::string(text()) + "\n";
    }
}

// A repeated violation is listed once, which keeps a report short when a fault recurs with every
// packet. The trace still shows each occurrence with its time.
void World::violation(const std::string& what) {
    if (std::find(report_.violations.begin(), report_.violations.end(), what) ==
        report_.violations.end()) {
        report_.violations.push_back(what);
    }
    if (withTrace_) {
        report_.trace += std::to_string(now_ / kMicrosecond) + " us VIOLATION " + what + "\n";
    }
}

// Copies the bytes into the arena, so a caller may pass a local array that is gone before the
// event runs. The event's offset is taken before the copy is appended.
void World::schedule(std::int64_t time, EventType type, std::span<const std::uint8_t> bytes,
                     std::uint64_t tag) {
    Event event{time, order_++, type, std::uint32_t(arena_.size()), std::uint32_t(bytes.size()),
                tag};
    arena_.insert(arena_.end(), bytes.begin(), bytes.end());
    events_.push_back(event);
    std::push_heap(events_.begin(), events_.end(), std::greater<>());
}

bool World::RunNextEvent() {
    if (events_.empty()) {
        return false;
    }
    // pop_heap moves the earliest event to the back. It is copied and removed before it is
    // processed, because processing may push new events onto the same heap.
    std::pop_heap(events_.begin(), events_.end(), std::greater<>());
    const Event event = events_.back();
    events_.pop_back();
    // An event due earlier than the present runs now; virtual time does not go backwards.
    now_ = std::max(now_, event.time);
    Process(event);
    return true;
}

void World::Process(const Event& event) {
    const std::span<const std::uint8_t> bytes(arena_.data() + event.from, event.size);
    switch (event.type) {
    case EventType::DeviceReceives:
        // Bytes still under way when the device vanished are lost.
        if (deviceGone_) {
            return;
        }
        deviceTime_ = std::max(deviceTime_, now_);
        device_->receive(bytes);
        // The device decides within receive that it vanishes. From here it gets nothing more, but
        // the host does not know yet: goneSeen_ follows by a hang-up event or at a tick.
        if (device_->vanishing() && !deviceGone_) {
            deviceGone_ = true;
            vanishedAt_ = now_;
            if (withTrace_) {
                report_.trace += std::to_string(now_ / kMicrosecond) + " us device gone\n";
            }
            // When only the map shows the loss, no hang-up is scheduled and the next tick finds
            // it, up to a second later.
            if (!scenario_.goneSeenByMapOnly) {
                schedule(now_ +
                             std::int64_t(random_.below(std::uint64_t(scenario_.goneDetectMaxNs))),
                         EventType::PortGone);
            }
        } else if (!deadlinePending_ && device_->rawDataDeadline()) {
            // One check at a time: it looks again when it comes, and the deadline moves on
            // with every byte that arrives.
            deadlinePending_ = true;
            schedule(device_->rawDataDeadline()->time_since_epoch().count(), EventType::Deadline);
        }
        return;
    case EventType::Deadline:
        deadlinePending_ = false;
        if (!deviceGone_) {
            deviceTime_ = std::max(deviceTime_, now_);
            // Bytes that came since this check was scheduled may have moved the deadline. If so
            // the check is put off to the new time; otherwise the device is told that its time is
            // up.
            if (const auto deadline = device_->rawDataDeadline();
                deadline && deadline->time_since_epoch().count() > now_) {
                deadlinePending_ = true;
                schedule(deadline->time_since_epoch().count(), EventType::Deadline);
            } else {
                device_->checkRawDataDeadline(clock_->now());
            }
        }
        return;
    case EventType::HostArrival:
        ArriveAtHost(bytes);
        return;
    case EventType::Stray:
        // Noise comes only while the host waits for nothing: before its next Purge.
        if (event.tag == purges_) {
            ArriveAtHost(bytes);
        }
        return;
    case EventType::Delivery:
        deliveryPending_ = false;
        Deliver();
        return;
    case EventType::Tick:
        // As the dialog's timer 1: the map is looked at, then the tick counts.
        if (deviceGone_ && !goneSeen_ && g_downloading == 1) {
            // The flag is set before the wake, so the woken worker already finds the port gone
            // when it looks.
            goneSeen_ = true;
            WakeWorker();
        }
        AdvanceTick();
        // Each tick schedules the next, so the heap does not run empty during a run. A wait that
        // nothing else ends goes on ticking until kHangLimit catches it.
        schedule(now_ + kTick, EventType::Tick);
        return;
    case EventType::Exit:
        if (!stopped_) {
            stopped_ = true;
            // The time is kept because WaitEnds demands that a wait stops at this very moment, and
            // CheckPauses judges nothing from here on.
            stoppedAt_ = now_;
            note(Step::Info, 0, [&] { return "EXIT"; });
            WakeWorker();
        }
        return;
    case EventType::PortGone:
        if (!goneSeen_) {
            goneSeen_ = true;
            note(Step::Info, 0, [&] { return "port hung up"; });
            WakeWorker();
        }
        return;
    }
}

void World::ArriveAtHost(std::span<const std::uint8_t> bytes) {
    input_.insert(input_.end(), bytes.begin(), bytes.end());
    // Bytes that come while a delivery is pending join it. Two answers can thus reach the worker
    // in one block, as they can on a real port.
    if (!deliveryPending_) {
        deliveryPending_ = true;
        schedule(now_ + std::int64_t(random_.between(20 * kMicrosecond,
                                                     std::uint64_t(scenario_.deliveryMaxNs))),
                 EventType::Delivery);
    }
}

void World::Deliver() {
    // A purge may have emptied the input after this delivery was scheduled.
    if (input_.empty()) {
        return;
    }
    // As the dialog's reply handler: what the port holds, read out and published at once.
    static char block[RX_TEXT_SIZE];
    // At most one less than the block's size is taken at a time; the rest follows in another
    // delivery 20 us later.
    const int count = int(std::min<std::size_t>(input_.size(), RX_TEXT_SIZE - 1));
    const int taken = HandOffDelivery(
        [this](char* destination, int length) {
            // The reader copies from the front and removes what it copied, so bytes reach the
            // worker once and in order.
            std::memcpy(destination, input_.data(), std::size_t(length));
            input_.erase(input_.begin(), input_.begin() + length);
            return length;
        },
        block, count);
    if (withTrace_) {
        std::string text = "delivery";
        for (int i = 0; i < taken && i < 12; ++i) {
            text += ' ' + ascii(std::uint8_t(block[i]));
        }
        note(Step::Info, 0, [&] { return text + (taken > 12 ? " ..." : ""); });
    }
    // State 1 means an identification request is outstanding, as Run sets it for
    // keepAliveOutstanding. The banner settles it and moves the state to 2, and the worker is
    // woken to look.
    if (g_linkState == 1 && BlockHoldsBanner(block, taken)) {
        g_linkState = 2;
        WakeWorker();
    }
    if (!input_.empty()) {
        deliveryPending_ = true;
        schedule(now_ + 20 * kMicrosecond, EventType::Delivery);
    }
}

void World::DeviceSends(std::span<const std::uint8_t> bytes) {
    std::int64_t at = std::max(deviceTime_, now_);
    if (scenario_.usbFrames) {
        // Moves to the next whole millisecond: 2.3 ms becomes 3 ms, and exactly 3 ms becomes 4.
        at = (at / kMillisecond + 1) * kMillisecond;
    }
    // A stray comes with a one-byte answer: in its write, or alone a little after it,
    // while the host waits for nothing. None lands inside the geometry reply, which may
    // come in one-byte pieces: nothing would tell its bytes from a stray's.
    if (bytes.size() == 1 && !geometryAsked_ && scenario_.strayPerMille != 0 &&
        random_.chance(scenario_.strayPerMille)) {
        // Some of these are letters the device itself answers with, so the worker cannot tell a
        // stray from a reply by its value.
        constexpr std::uint8_t kStrays[] = {'Y', 'P', 'E', 0x00, 'R'};
        const std::uint8_t stray = kStrays[random_.below(5)];
        if (random_.chance(500)) {
            const bool before = random_.chance(500);
            // The stray and the real answer arrive as one write, in either order, so no timing can
            // separate them.
            const std::uint8_t glued[2] = {before ? stray : bytes[0], before ? bytes[0] : stray};
            schedule(at, EventType::HostArrival, glued);
            return;
        }
        schedule(at, EventType::HostArrival, bytes);
        // Carries the present purge count. If the host purges before the stray is due, Process
        // drops it, as the host would by then be waiting for a reply.
        schedule(at + std::int64_t(random_.below(2 * std::uint64_t(kMillisecond))),
                 EventType::Stray, std::span(&stray, 1), purges_);
        return;
    }
    schedule(at, EventType::HostArrival, bytes);
}

void World::DeviceTransferBegins() {
    // The device does not know about kinds, so a transfer belongs to the file the host last
    // started. With no file started it is kept under -1, outside the later checks.
    transfers_.push_back({currentKind_, {}, false});
    if (currentKind_ >= 0) {
        deviceTransfer_[std::size_t(currentKind_)] = int(transfers_.size() - 1);
    }
}

void World::DeviceTransferUpdate(const fwsim::TransferReport& report) {
    if (!transfers_.empty() && report.state == fwsim::TransferState::EndedByE) {
        transfers_.back().endedByE = true;
    }
    // As the device sees the host's pause after an accepted packet: from its 'P' to the
    // next command, at least the millisecond laid down.
    if (report.shortestGapAfterAcceptUs && *report.shortestGapAfterAcceptUs < 1000) {
        violation("a command came " + std::to_string(*report.shortestGapAfterAcceptUs) +
                  " us after the device's 'P'");
    }
}

void World::DevicePacketAccepted(std::span<const std::uint8_t> packet) {
    if (transfers_.empty()) {
        violation("device accepted a packet outside a transfer");
        return;
    }
    auto& packets = transfers_.back().packets;
    packets.insert(packets.end(), packet.begin(), packet.end());
    // The equality holds at one packet only, so EXIT is scheduled once. The budget ends long
    // transfers early and keeps a world quick.
    if (++packetsAccepted_ == scenario_.packetBudget && !stopped_) {
        schedule(deviceTime_, EventType::Exit);
    }
}

void World::AdvanceTo(std::int64_t target, bool endsOnGone) {
    // Looked at before each event, so nothing runs after the one that cut the advance short. The
    // clock then stays at that event's time and is not moved to the target, and callers can tell
    // how long they really waited.
    const auto cut = [&] { return stopped_ || (endsOnGone && goneSeen_); };
    while (!cut() && !events_.empty() && events_.front().time <= target) {
        RunNextEvent();
    }
    if (!cut()) {
        now_ = std::max(now_, target);
    }
}

// ---- the worker's link

int World::Purge() {
    // The worker moves the progress position between its calls to the link. Purge, Write, pauses
    // and boxes each take a sample, as that is when the world can see it.
    SampleProgress();
    const int discarded = int(input_.size());
    // Drops what has arrived but was not delivered. A delivery still pending then finds nothing,
    // or only newer bytes.
    input_.clear();
    ++purges_;
    // Returns the count of reply bytes from ResetOnPurge, which is given the number dropped here;
    // the worker's reply state is reset in the same call.
    const int received = ResetOnPurge([discarded] { return discarded; });
    note(Step::Purge, received,
         [&] { return "purge (" + std::to_string(received) + " reply bytes before)"; });
    return received;
}

void World::Write(const void* data, DWORD length) {
    SampleProgress();
    const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(data), length);
    if (stopped_) {
        violation("a write after EXIT");
    }
    if (goneSeen_) {
        violation("a write after the port was seen gone");
    }
    // Judged when the worker writes, not when the device receives, as the check relies on the
    // current file and the last command.
    CheckWrite(bytes);
    // Remembered until the next write, so that DeviceSends adds no stray to the geometry reply.
    geometryAsked_ = bytes.size() == 3 && bytes[0] == 'Y' && bytes[1] == 0 && bytes[2] == 0x0D;
    // A line keeps the order of the bytes it carries.
    lastTransit_ =
        std::max(lastTransit_,
                 now_ + std::int64_t(random_.below(std::uint64_t(scenario_.transitMaxNs) + 1)));
    // A write drawn to arrive before its predecessor is held back. If the first lands at 8 us and
    // the second would at 3 us, both arrive at 8 us, and the event order keeps them apart.
    schedule(lastTransit_, EventType::DeviceReceives, bytes);
}

// The worker's own pause, on the world's clock: a sleep wakes past its deadline by up to a
// step of the host's timers and its lateness, and a look at the clock while the pause
// spins costs a little time.
class World::VirtualPause final : public PauseTimer {
public:
    explicit VirtualPause(World& world) : world_(world) {}
    std::int64_t NowNs() override {
        // Virtual time moves only when someone moves it. Were a look at the clock free, a pause
        // that spins until its deadline would never end.
        world_.AdvanceTo(world_.now_ + kClockReadNs, true);
        return world_.now_;
    }
    void SleepUntilNs(std::int64_t deadline) override {
        const std::int64_t step = world_.scenario_.timerStepNs;
        // Rounds the deadline up to the host's timer step and adds a random lateness: with a step
        // of 4 ms, a deadline of 5 ms wakes at 8 ms or later. A deadline already on a step is not
        // moved.
        const std::int64_t woken = (deadline + step - 1) / step * step +
                                   std::int64_t(world_.random_.below(
                                       std::uint64_t(world_.scenario_.wakeLatenessMaxNs) + 1));
        world_.AdvanceTo(woken, true);
    }
    // EXIT and a lost port both end a pause, matching the advances above, which stop at the same
    // two flags.
    bool Ended() override { return world_.stopped_ || world_.goneSeen_; }
    std::int64_t SpinNs() override {
        return fwlinux::PauseSpinForResolution(world_.scenario_.timerStepNs);
    }

private:
    static constexpr std::int64_t kClockReadNs = 500;
    World& world_;
};

void World::DelayMicroseconds(double us) {
    SampleProgress();
    note(Step::Delay, std::int64_t(us),
         [&] { return "pause " + std::to_string(std::int64_t(us)) + " us"; });
    const std::int64_t began = now_;
    VirtualPause pause(*this);
    RunPause(us, pause);
    // Only a stop or a lost port may end a pause before its length.
    if (!pause.Ended() && now_ - began < std::int64_t(std::ceil(us * kMicrosecond))) {
        violation("a pause of " + std::to_string(std::int64_t(us)) + " us ended after " +
                  std::to_string(now_ - began) + " ns");
    }
}

void World::SleepMilliseconds(DWORD ms) {
    note(Step::Sleep, ms, [&] { return "sleep " + std::to_string(ms) + " ms"; });
    // A scheduler sleep is not cut short by anything.
    const std::int64_t until = now_ + std::int64_t(ms) * kMillisecond;
    // Events still run, so EXIT or a lost port is registered on time, but neither flag is looked
    // at and the full time passes.
    while (!events_.empty() && events_.front().time <= until) {
        RunNextEvent();
    }
    now_ = std::max(now_, until);
}

void World::AwaitWake(std::uint32_t seen) {
    // Compares with the count the worker read beforehand, so a wake that came between that reading
    // and this call is not missed: the loop then ends without running an event.
    while (WorkerWakeCount() == seen) {
        if (now_ > kHangLimit) {
            violation("the run does not end");
            // A violation alone would leave the worker waiting for good. Posing as EXIT lets it
            // wind up, and the report can be returned.
            stopped_ = true;
            WakeWorker();
            return;
        }
        if (!RunNextEvent()) {
            violation("the worker waits for nothing that can come");
            stopped_ = true;
            WakeWorker();
            return;
        }
    }
}

void World::WaitBegins(unsigned limitTicks) {
    waitBegan_ = now_;
    waitLimit_ = limitTicks;
    note(Step::WaitBegin, limitTicks,
         [&] { return "wait up to " + std::to_string(limitTicks) + " ticks"; });
}

void World::WaitEnds(bool timedOut) {
    const std::int64_t elapsed = now_ - waitBegan_;
    note(Step::WaitEnd, timedOut ? 1 : 0,
         [&] { return timedOut ? "wait timed out" : "wait ended"; });
    // The first tick can come at any moment of a second, so one more is allowed. A limit of 3
    // ticks may time out from 3 s to 4 s after its start, and neither earlier nor later.
    if (elapsed > (std::int64_t(waitLimit_) + 1) * kTick) {
        violation("a wait of " + std::to_string(waitLimit_) + " ticks lasted longer than " +
                  std::to_string(waitLimit_ + 1) + " s");
    }
    if (timedOut && elapsed < std::int64_t(waitLimit_) * kTick) {
        violation("a wait of " + std::to_string(waitLimit_) + " ticks timed out early");
    }
    // Applies only when EXIT came during this wait. The clock must not have moved since, so even
    // one further event with a later time shows up.
    if (stopped_ && stoppedAt_ >= waitBegan_ && now_ != stoppedAt_ && !timedOut) {
        violation("a wait did not end at once on EXIT");
    }
}

void World::EnableDownload(bool enable) {
    note(Step::Info, 0, [&] { return enable ? "DOWNLOAD enabled" : "DOWNLOAD disabled"; });
    if (enable) {
        violation("DOWNLOAD enabled by the worker during its run");
    }
}

int World::MessageBox(LPCTSTR text, UINT) {
    SampleProgress();
    const std::string message = Utf8(text);
    // The listener hears of every box before it is shown, and of which ending it is; the
    // status texts it heard are the log's, "FAIL !!!" included.
    if (!boxTold_ || boxTold_->second != CString(text)) {
        violation("a box shown that its listener was not told of: " + message);
    } else if ((message == kOkText) != (boxTold_->first == UpdaterMessage::Succeeded) ||
               (message == kFailText) != (boxTold_->first == UpdaterMessage::Failed)) {
        violation("a box told as another ending than it is: " + message);
    }
    // Emptied whether it matched or not, so the next box needs an announcement of its own.
    boxTold_.reset();
    {
        std::lock_guard<std::mutex> lock(g_textLock);
        // Run empties the shared text first, so the pieces the listener was told, joined in order,
        // must equal it exactly.
        if (statusTold_ != g_statusText) {
            violation("the status texts told are not the log's: \"" + Utf8(statusTold_) +
                      "\" against \"" + Utf8(g_statusText) + "\"");
        }
    }
    if (message == kFailText && !Utf8(statusTold_).ends_with("FAIL !!!\r\n")) {
        violation("\"Download Fail!!!\" told without its \"FAIL !!!\" line");
    }
    note(Step::Box,
         message == kOkText     ? 1
         : message == kFailText ? 2
                                : 0,
         [&] { return "box: " + message; });
    // Checked while the box is going up, so a success told too early counts even if the missing
    // data would have arrived later.
    if (message == kOkText) {
        for (int kind = 0; kind < kKindCount; ++kind) {
            if (scenario_.kinds[std::size_t(kind)].ticked && !KindArrivedWhole(kind)) {
                violation("\"Downloading OK !!!\" while kind " + std::to_string(kind) +
                          " has not arrived whole");
            }
        }
    }
    if (message == kFailText && deviceGone_) {
        // Time the operator spent with a box open is taken off, as the worker could not act then.
        // One tick is left for noticing the loss and a millisecond for the rest.
        const std::int64_t reaction = now_ - vanishedAt_ - boxTimeSinceVanish_;
        if (reaction > kTick + kMillisecond) {
            violation("the failure came " + std::to_string(reaction / kMillisecond) +
                      " ms after the device was gone");
        }
    }
    // The operator reads it and clicks OK; a closing window takes it down at once.
    const std::int64_t opened = now_;
    // The false lets a box stay open when the port is lost; only EXIT closes it early. Events go
    // on running behind it.
    AdvanceTo(now_ + std::int64_t(random_.below(std::uint64_t(scenario_.boxDelayMaxNs) + 1)),
              false);
    if (deviceGone_) {
        // Counts only the part of the box's time after the loss: opened at 2 s, device gone at 5
        // s, closed at 6 s gives 1 s, not 4.
        boxTimeSinceVanish_ += now_ - std::max(opened, vanishedAt_);
    }
    return IDOK;
}

void World::OnStatusText(const CString& text) {
    statusTold_ += text;
}

void World::OnMessageBox(UpdaterMessage which, int, const CString& text) {
    if (boxTold_) {
        violation("a box told twice before it was shown");
    }
    boxTold_.emplace(which, text);
}

void World::OnFileStart(int kind, const CString& path) {
    // The checks on writes take their plan from this kind, so the worker must announce a file
    // before it writes anything for it. What the last file left behind is cleared here.
    currentKind_ = kind;
    hostBytesSent_ = 0;
    progressMayReset_ = true;
    lastCommand_ = 0;
    lastWasPacket_ = false;
    triesIndex_ = ~0ull;
    note(Step::FileStart, kind,
         [&] { return "file " + std::to_string(kind) + " " + path.ToUtf8(); });
}

void World::OnProgress(int kind, std::uint64_t bytesSent, std::uint64_t totalBytes) {
    // The count of accepted bytes is also the offset that CheckWrite expects of the next packet,
    // so this must come before that packet is written.
    hostBytesSent_ = bytesSent;
    note(Step::Progress, std::int64_t(bytesSent), [&] {
        return "progress " + std::to_string(bytesSent) + "/" + std::to_string(totalBytes);
    });
    if (kind != currentKind_) {
        violation("progress for a kind that is not being sent");
    }
    const auto& plan = plans_[std::size_t(kind)];
    // The last packet may reach past an area that is no multiple of the packet size; the
    // device takes no more than the area, and the count says no more.
    if (bytesSent > plan.total || totalBytes != plan.total) {
        violation("more bytes taken than the transfer holds");
    }
}

void World::OnFileEnd(const FileEnd& end) {
    const int kind = end.kind;
    const FileOutcome outcome = end.outcome;
    const std::uint64_t bytesSent = end.bytesSent;
    note(Step::FileEnd, int(outcome), [&] {
        return "file " + std::to_string(kind) + " ends " + std::to_string(int(outcome)) +
               " after " + std::to_string(bytesSent);
    });
    fileOutcomes_[std::size_t(kind)] = outcome;
    fileEnded_[std::size_t(kind)] = true;
    // Kept for OnRunEnd, which compares the file named there with this one.
    lastFileEnd_ = end;
    // What explains the end comes with it.
    if (outcome == FileOutcome::DoesNotFit && !end.blockSize) {
        violation("a file that does not fit told without the device's geometry");
    }
    if ((outcome == FileOutcome::NotCorrect || outcome == FileOutcome::CannotRead) &&
        !end.verdict) {
        violation("a refused file told without the loader's verdict");
    }
}

void World::OnRunEnd(const RunEnd& end) {
    const RunOutcome outcome = end.outcome;
    // Only counted here. Run checks at the end that it happened exactly once, which catches a
    // missing end as well as a doubled one.
    ++runEnds_;
    // The end says which file ended the run early: the last one to end, unless it ended
    // well; after a success, none.
    const bool lastEndedWell =
        lastFileEnd_ && (lastFileEnd_->outcome == FileOutcome::Complete ||
                         lastFileEnd_->outcome == FileOutcome::EndedByDevice);
    if (outcome == RunOutcome::Succeeded && end.endedBy) {
        violation("a success told as ended by a file");
    }
    if (outcome != RunOutcome::Succeeded && lastFileEnd_ && !lastEndedWell &&
        (!end.endedBy || end.endedBy->kind != lastFileEnd_->kind ||
         end.endedBy->outcome != lastFileEnd_->outcome)) {
        violation("a run's end that does not name the file that ended it");
    }
    if (outcome == RunOutcome::Failed && !end.endedBy) {
        violation("a failure told without the file that failed");
    }
    report_.outcome = outcome;
    note(Step::RunEnd, int(outcome), [&] { return "run ends " + std::to_string(int(outcome)); });
}

// Sees the position only at the calls that sample it. It may stay or rise, and fall only to 0
// before the current file has shown progress.
void World::SampleProgress() {
    const int position = g_progressPos.load();
    if (position > 100 || position < 0) {
        violation("progress outside 0..100");
    }
    if (position < lastProgress_ && !(position == 0 && progressMayReset_)) {
        violation("progress went back");
    }
    if (position != 0) {
        progressMayReset_ = false;
    }
    lastProgress_ = position;
}

// ---- invariants

void World::CheckWrite(std::span<const std::uint8_t> bytes) {
    // The size decides what a write is: 3 bytes ending in 00 0D are a command, 8 a range record,
    // 256 a packet and 2 a checksum. Any other size is a violation. Together with lastCommand_
    // this follows the order the protocol requires.
    const bool command = bytes.size() == 3 && bytes[1] == 0x00 && bytes[2] == 0x0D;
    if (command) {
        const std::uint8_t letter = bytes[0];
        note(Step::Command, letter, [&] { return "write " + ascii(letter); });
        const KindPlan* plan = currentKind_ >= 0 ? &plans_[std::size_t(currentKind_)] : nullptr;
        switch (letter) {
        case 'u':
        case 'd':
        case 's':
            // Reached before the letter is compared, as a plan without an image has no mode that
            // could be right.
            if (plan == nullptr || !plan->image) {
                violation("a transfer opened for a file that must be refused");
            } else if (letter != std::uint8_t(plan->mode)) {
                const char mode = plan->mode;
                violation("opening command " + ascii(letter) + " for a transfer in mode " + mode);
            }
            break;
        case 'Y':
        case 'e':
        case 'C':
        case 'K':
            break;
        case 'i':
            violation("an identification request during a run");
            break;
        default:
            violation("an unknown command " + ascii(letter));
        }
        // Kept until the data that belongs to it is written, which sets it to 0. Data sent twice
        // after one command is therefore reported.
        lastCommand_ = letter;
        lastWasPacket_ = false;
        return;
    }
    note(Step::Raw, std::int64_t(bytes.size()),
         [&] { return "write " + std::to_string(bytes.size()) + " bytes"; });
    // Returns at once because the image used below would not exist.
    if (currentKind_ < 0 || !plans_[std::size_t(currentKind_)].image) {
        violation("data written for a file that must be refused");
        return;
    }
    const auto& plan = plans_[std::size_t(currentKind_)];
    const auto& image = *plan.image;
    if (bytes.size() == 8) {
        const std::uint32_t address =
            std::uint32_t(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | bytes[3] << 24);
        const std::uint32_t count =
            std::uint32_t(bytes[4] | bytes[5] << 8 | bytes[6] << 16 | bytes[7] << 24);
        if (lastCommand_ != 'Y' || plan.mode != 's') {
            violation("a range record out of place");
        }
        // The count must be the rounded length, not the file's own: 300 bytes in blocks of 256 are
        // announced as 512.
        if (address != image.address || count != plan.total) {
            violation("a range record that is not the address and the rounded length");
        }
        lastCommand_ = 0;
        return;
    }
    if (bytes.size() == kPacket) {
        if (lastCommand_ != 'C') {
            violation("a packet without its command");
        }
        // The offset moves only with reported progress. After a rejection it stays where it was,
        // so a repeat must carry the same bytes as the first try.
        const std::uint64_t offset = hostBytesSent_;
        if (offset >= plan.total) {
            violation("a packet past the area");
        }
        if (!image.matches(offset, bytes)) {
            violation("a packet that is not the file's bytes padded with 0xFF");
        }
        // Tries are counted by offset, so a new offset starts again at 0 and a repeat adds to the
        // count.
        if (offset != triesIndex_) {
            triesIndex_ = offset;
            tries_ = 0;
        }
        if (++tries_ > kMaxTries) {
            violation("a packet sent more than 11 times");
        }
        // The packet is kept because its sum arrives in a later write and is worked out from these
        // bytes.
        lastPacket_.assign(bytes.begin(), bytes.end());
        lastCommand_ = 0;
        lastWasPacket_ = true;
        return;
    }
    if (bytes.size() == 2) {
        if (lastCommand_ != 'K' || lastPacket_.empty()) {
            violation("a sum without its command and packet");
        }
        std::uint32_t sum = 0;
        for (const auto byte : lastPacket_) {
            sum += byte;
        }
        // The low byte goes first. A packet of 256 bytes of 0xFF sums to 65280, or 0xFF00, and is
        // sent as 00 FF.
        if (bytes[0] != std::uint8_t(sum) || bytes[1] != std::uint8_t(sum >> 8)) {
            violation("a sum that is not the low 16 bits of its packet's bytes");
        }
        lastCommand_ = 0;
        return;
    }
    violation("a write of " + std::to_string(bytes.size()) +
              " bytes that is no part of the protocol");
}

bool World::KindArrivedWhole(int kind) const {
    const int index = deviceTransfer_[std::size_t(kind)];
    // No transfer was ever opened for this kind.
    if (index < 0) {
        return false;
    }
    const auto& transfer = transfers_[std::size_t(index)];
    // A transfer the device ended with 'E' counts as whole whatever arrived. Otherwise the
    // accepted packets must cover the planned total, and padding in the last one may take them
    // past it.
    return transfer.endedByE || transfer.packets.size() >= plans_[std::size_t(kind)].total;
}

void World::CheckDevice() {
    // Goes through every transfer, including those replaced by a later one of the same kind: even
    // an unfinished transfer may only hold the beginning of the right image.
    for (const auto& transfer : transfers_) {
        if (transfer.kind < 0 || transfer.packets.empty()) {
            continue;
        }
        const auto& plan = plans_[std::size_t(transfer.kind)];
        if (!plan.image) {
            violation("the device took packets of a file that must be refused");
            continue;
        }
        // Whole packets are accepted, so an area of 1000 bytes may leave 1024 on the device.
        if (transfer.packets.size() > RoundUp(plan.total, kPacket)) {
            violation("the device holds bytes past the area");
        }
        if (!plan.image->matches(0, transfer.packets)) {
            violation("the device holds bytes that are not the file's image");
        }
    }
}

// Goes through the recorded actions once, in order, and judges the pauses between them. Most rules
// are checked at the step that follows a pause, since only there is it known which pause was the
// last one before it.
void World::CheckPauses() {
    // Pauses cut short by EXIT or a lost port, and whatever follows them, are not judged.
    std::int64_t cut = kHangLimit * 2;
    if (stopped_) {
        cut = stoppedAt_;
    }
    if (deviceGone_) {
        // Uses the moment of vanishing, not the later one when the host noticed, so nothing done
        // in between is judged either.
        cut = std::min(cut, vanishedAt_);
    }
    const bool is64 = scenario_.hostIs64Bit;
    std::vector<std::int64_t> delays; // since the last write
    bool afterY = false;
    bool sawLongPause = false;
    bool afterC = false;
    bool sawSleep = false;
    std::optional<std::size_t> fileDoneAt;
    for (std::size_t i = 0; i < actions_.size(); ++i) {
        const Action& a = actions_[i];
        if (a.time >= cut) {
            break;
        }
        // Gives -1 when there was no pause, which equals none of the required lengths and so fails
        // those checks.
        const auto lastDelay = [&] { return delays.empty() ? -1 : delays.back(); };
        switch (a.step) {
        case Step::Delay:
            delays.push_back(a.value);
            sawLongPause = sawLongPause || a.value == 1000000;
            break;
        case Step::Sleep:
            sawSleep = true;
            break;
        case Step::Command:
        case Step::Raw:
            if (a.step == Step::Command && (a.value == 'u' || a.value == 'd' || a.value == 's') &&
                lastDelay() != 100000) {
                violation("no 100 ms pause before an opening command");
            }
            // One comparison covers both hosts: a 64-bit host must pause 1 ms here, and a 32-bit
            // host must not.
            if (a.step == Step::Command && a.value == 'Y' && is64 != (lastDelay() == 1000)) {
                violation(is64 ? "no 1 ms pause before \"Y\""
                               : "a pause before \"Y\" on a 32-bit host");
            }
            // Judged at the first write after "Y", when all pauses since then are known. The 1 s
            // pause may stand anywhere among them.
            if (afterY && is64 != sawLongPause) {
                violation(is64 ? "no 1 s pause after \"Y\""
                               : "a 1 s pause after \"Y\" on a 32-bit host");
            }
            if (afterC && !is64 && !sawSleep) {
                violation("no 1 ms sleep after \"C\" on a 32-bit host");
            }
            if (afterC && is64 && sawSleep) {
                violation("a sleep after \"C\" on a 64-bit host");
            }
            afterY = a.step == Step::Command && a.value == 'Y';
            afterC = a.step == Step::Command && a.value == 'C';
            // Still set means that no new file, box or run end came after the completed file, so
            // its pauses have not been accounted for yet.
            if (fileDoneAt) {
                violation("a write before the pauses after a completed file");
            }
            // The checks above look at what lay before this write, so the lists are emptied only
            // after them.
            delays.clear();
            sawLongPause = false;
            sawSleep = false;
            break;
        case Step::Progress:
            if (lastDelay() != 1000) {
                violation("no 1 ms pause after an accepted packet");
            }
            break;
        case Step::FileEnd:
            if (a.value == int(FileOutcome::Complete) ||
                a.value == int(FileOutcome::EndedByDevice)) {
                if (lastDelay() != 200000) {
                    violation("no 200 ms pause before a file's \"OK !!!\"");
                }
                fileDoneAt = i;
                // Starts a new list, so that the 200 ms before the file's end cannot be taken for
                // the first of the two pauses after it.
                delays.clear();
            }
            break;
        case Step::FileStart:
        case Step::Box:
        case Step::RunEnd:
            if (fileDoneAt) {
                // Looks at the first two pauses only. More may follow, such as the 100 ms that the
                // success box asks for below.
                const bool both = delays.size() >= 2 && delays[0] == 500000 && delays[1] == 1000000;
                if (!both) {
                    violation("no 500 ms and 1 s pauses after a completed file");
                }
                fileDoneAt.reset();
            }
            if (a.step == Step::Box && a.value == 1 && lastDelay() != 100000) {
                violation("no 100 ms pause before \"Downloading OK !!!\"");
            }
            if (a.step == Step::RunEnd && a.value == int(RunOutcome::Aborted) &&
                lastDelay() != 500000) {
                violation("no 500 ms pause at an aborted run's end");
            }
            break;
        default:
            break;
        }
    }
}

RunReport World::Run() {
    // A fresh process's shared state, then the operator's choices.
    ResetReplyHandoff();
    // These three tables follow the kinds' order, 0 firmware to 4 WiFi, the same as scenario.kinds
    // and the pool.
    static std::atomic<std::int32_t>* const kTicked[] = {&g_useFirmware, &g_useVoice,
                                                         &g_useDatabase, &g_useRadar, &g_useWifi};
    static CString* const kNames[] = {&g_fwName, &g_voiceName, &g_dbName, &g_radarName,
                                      &g_wifiName};
    static CString* const kPaths[] = {&g_fwPath, &g_voicePath, &g_dbPath, &g_radarPath,
                                      &g_wifiPath};
    {
        std::lock_guard<std::mutex> lock(g_textLock);
        for (int kind = 0; kind < kKindCount; ++kind) {
            const auto& choice = scenario_.kinds[std::size_t(kind)];
            *kTicked[kind] = choice.ticked ? 1 : 0;
            // A name of two letters stands for no file chosen, and the path is emptied so that
            // none is left from an earlier run in the same process.
            if (choice.file < 0) {
                *kNames[kind] = _T("ab");
                kPaths[kind]->Empty();
            } else {
                const auto& path = pool_.files()[std::size_t(choice.file)].path;
                *kPaths[kind] = CString::FromUtf8(path);
                *kNames[kind] = CString::FromUtf8(path.substr(path.rfind('/') + 1));
            }
        }
        g_statusText.Empty();
    }
    g_hostIs64Bit = scenario_.hostIs64Bit ? 1 : 0;
    g_bootloaderSeen = 1;
    // Starts at 1 when a request is still unanswered, so its banner can arrive in the middle of
    // the run; otherwise the link counts as identified.
    g_linkState = scenario_.keepAliveOutstanding ? 1 : 2;
    g_progressPos = 0;
    g_transferMode = 0;
    // A value left from the run before could hide a geometry that the worker failed to read.
    g_blockSize = g_blockCount = g_totalBytes = g_packetSize = 0;

    // The first tick comes at its drawn phase, and each tick then schedules the next one a second
    // later.
    schedule(scenario_.firstTickNs, EventType::Tick);
    if (scenario_.exitAtNs) {
        schedule(*scenario_.exitAtNs, EventType::Exit);
    }
    if (scenario_.keepAliveOutstanding) {
        constexpr std::uint8_t kIdentify[] = {'i', 0x00, 0x0D};
        // Due at time 0 and scheduled before the worker starts, so the device gets the request
        // ahead of anything the worker writes.
        schedule(0, EventType::DeviceReceives, kIdentify);
    }

    // The press: DOWNLOAD disabled, the status emptied, the scan told to keep off.
    g_downloading = 1;
    DownloadRun run(*this);
    // The whole run happens inside this call. The worker's calls to the link drive the events, and
    // nothing is processed after it returns.
    run.Execute();

    if (runEnds_ != 1) {
        violation("the run ended " + std::to_string(runEnds_) + " times");
    }
    if (g_downloading != 0) {
        violation("g_downloading is not 0 after the run");
    }
    // Looks at the outcome told at the run's end, while the check in MessageBox looks at the box.
    // Either could be wrong alone.
    if (report_.outcome == RunOutcome::Succeeded) {
        // Success is only told after every ticked kind is whole on the device.
        for (int kind = 0; kind < kKindCount; ++kind) {
            if (scenario_.kinds[std::size_t(kind)].ticked && !KindArrivedWhole(kind)) {
                violation("a run told as a success with kind " + std::to_string(kind) +
                          " not whole");
            }
        }
    }
    CheckDevice();
    CheckPauses();
    report_.packetsAccepted = packetsAccepted_;
    report_.virtualNs = now_;
    // Moves the report out, trace and violations included, so a world can be run only once.
    return std::move(report_);
}

} // namespace

RunReport RunWorld(const Scenario& scenario, const UpdatePool& pool, bool withTrace) {
    // A new world for each call, so counters, plans and the random source start afresh.
    World world(scenario, pool, withTrace);
    return world.Run();
}

} // namespace fwworld
