#include "station/ui/run_cues.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "station/ui/tile_widget.h"

namespace station {
namespace {

const QString APP_ID = QStringLiteral("org.example.fwload.station");

void Notify(const QVariantList& arguments) {
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return; // no session bus: no notification, nothing else changes
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    call.setArguments(arguments);
    bus.call(call, QDBus::Block, RunCues::BUS_DEADLINE_MS);
}

} // namespace

// The notifications waiting for the bus thread, under one mutex.
struct RunCues::Queue {
    std::mutex lock;
    std::condition_variable wake;
    std::condition_variable finished;
    std::deque<QVariantList> pending;
    bool stop = false;
    bool done = false;
};

RunCues::RunCues(QObject* parent) : QObject(parent), m_queue(std::make_shared<Queue>()) {
    // The thread blocks on the bus, never the window: a blocking call there holds up no one.
    std::thread([queue = m_queue] {
        std::unique_lock<std::mutex> hold(queue->lock);
        for (;;) {
            queue->wake.wait(hold, [&] { return queue->stop || !queue->pending.empty(); });
            if (queue->stop) {
                break;
            }
            const QVariantList arguments = std::move(queue->pending.front());
            queue->pending.pop_front();
            hold.unlock();
            Notify(arguments);
            hold.lock();
        }
        queue->done = true;
        queue->finished.notify_all();
    }).detach();
}

RunCues::~RunCues() {
    std::unique_lock<std::mutex> hold(m_queue->lock);
    m_queue->stop = true;
    m_queue->pending.clear();
    m_queue->wake.notify_all();
    // A call under way ends by its deadline. A bus that hangs even its connection is left to
    // the process's end rather than keep the window from closing: the thread holds its own
    // share of the queue.
    m_queue->finished.wait_for(hold, std::chrono::milliseconds(BUS_DEADLINE_MS + 500),
                               [&] { return m_queue->done; });
}

QVariantList RunCues::NotifyArguments(const DeviceRunState& state) {
    const bool passed = state.phase == RunPhase::Passed;
    QVariantMap hints;
    hints.insert(QStringLiteral("sound-name"),
                 passed ? QStringLiteral("complete") : QStringLiteral("dialog-error"));
    hints.insert(QStringLiteral("desktop-entry"), APP_ID);
    hints.insert(QStringLiteral("category"),
                 passed ? QStringLiteral("transfer.complete") : QStringLiteral("transfer.error"));
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(1));
    return {QStringLiteral("fwload-station"),
            QVariant::fromValue<uint>(0),
            APP_ID,
            AccessibleSummary(state),
            TileWidget::Details(state),
            QStringList(),
            hints,
            QVariant::fromValue<int>(-1)};
}

void RunCues::RunEnded(const DeviceRunState& state) {
    QApplication::beep();
    const std::lock_guard<std::mutex> hold(m_queue->lock);
    m_queue->pending.push_back(NotifyArguments(state));
    m_queue->wake.notify_one();
}

} // namespace station
