#include "station/ui/run_cues.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>
#include <deque>
#include <mutex>

#include "platform/linux/bus_question.h"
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

// The notifications waiting for the bus, under one mutex: one at a time, in order.
struct RunCues::Queue {
    std::mutex lock;
    std::deque<QVariantList> pending;
    // The notification under way, if any.
    std::shared_ptr<fwlinux::BusQuestion> sending;
    bool stop = false;
};

RunCues::RunCues(QObject* parent) : QObject(parent), m_queue(std::make_shared<Queue>()) {}

RunCues::~RunCues() {
    std::shared_ptr<fwlinux::BusQuestion> sending;
    {
        const std::lock_guard<std::mutex> hold(m_queue->lock);
        m_queue->stop = true;
        m_queue->pending.clear();
        sending = m_queue->sending;
    }
    // A call under way ends by its deadline. A bus that hangs even its connection is left to
    // the process's end rather than keep the window from closing: the question's thread
    // holds its own share of the queue.
    if (sending) {
        sending->Await();
    }
}

void RunCues::SendNext(const std::shared_ptr<Queue>& queue) {
    if (queue->stop || queue->pending.empty()) {
        queue->sending = nullptr;
        return;
    }
    QVariantList arguments = std::move(queue->pending.front());
    queue->pending.pop_front();
    // Blocked on the bus is the question's thread, never the window. It is given the call's
    // own deadline and a moment to come back.
    const auto deadline =
        fwlinux::BusQuestion::Clock::now() + std::chrono::milliseconds(BUS_DEADLINE_MS + 500);
    queue->sending = fwlinux::BusQuestion::Ask(deadline, [queue, arguments = std::move(arguments)] {
        Notify(arguments);
        const std::lock_guard<std::mutex> hold(queue->lock);
        SendNext(queue);
    });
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
    if (!m_queue->sending) {
        SendNext(m_queue);
    }
}

} // namespace station
