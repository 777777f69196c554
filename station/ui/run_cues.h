// The cues at each run's end: a desktop notification (org.freedesktop.Notifications on the
// session bus), whose "sound-name" hint lets the notification server play the sound, and the
// system's beep. The bus is spoken to on a thread of its own with a deadline of two seconds:
// a missing bus or service, or one that does not answer, never holds up the window.
#pragma once

#include <QObject>
#include <QVariantList>
#include <memory>

#include "station/core/device_run_state.h"

namespace station {

class RunCues : public QObject {
    Q_OBJECT
public:
    static constexpr int BUS_DEADLINE_MS = 2000;

    explicit RunCues(QObject* parent = nullptr);
    ~RunCues() override;

    void RunEnded(const DeviceRunState& state);

    // The Notify call's arguments for a run's end.
    static QVariantList NotifyArguments(const DeviceRunState& state);

private:
    struct Queue;
    // Under the queue's lock: the next notification goes to the bus, when there is one.
    static void SendNext(const std::shared_ptr<Queue>& queue);

    std::shared_ptr<Queue> m_queue; // shared with the bus's threads, which may outlive us
};

} // namespace station
