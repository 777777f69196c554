#include "station/ui/run_cues.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QThread>
#include <QVariantMap>

#include "station/ui/tile_widget.h"

namespace station {
namespace {

const QString APP_ID = QStringLiteral("org.example.fwload.station");

// Lives on the bus thread: a blocking call there blocks no one else.
class NotificationSender : public QObject {
public:
    void Send(const QVariantList& arguments) {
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
};

} // namespace

RunCues::RunCues(QObject* parent) : QObject(parent), m_thread(new QThread) {
    m_thread->setObjectName(QStringLiteral("notifications"));
    auto* sender = new NotificationSender;
    sender->moveToThread(m_thread);
    connect(this, &RunCues::notify, sender, &NotificationSender::Send);
    connect(m_thread, &QThread::finished, sender, &QObject::deleteLater);
    m_thread->start();
}

RunCues::~RunCues() {
    m_thread->quit();
    // A call under way ends by its deadline. A bus that hangs even its connection is left
    // to the process's end rather than keep the window from closing.
    if (m_thread->wait(BUS_DEADLINE_MS + 500)) {
        delete m_thread;
    }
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
    emit notify(NotifyArguments(state));
}

} // namespace station
