#include "platform/linux/bus/login_manager_bus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>

#include <fcntl.h>

#include "platform/linux/sleep_inhibitor.h"

namespace fwlinux {

int InhibitSleepOnSystemBus() {
    const QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        return -1;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    // Suspend, shutdown and the idle action wait until the descriptor is closed; "delay"
    // would only postpone them for a few seconds.
    call.setArguments({QStringLiteral("sleep:shutdown:idle"), QStringLiteral("fwload"),
                       QStringLiteral("Updating a device"), QStringLiteral("block")});
    // An answer later than this is of no use to the transfer; Qt closes what it brings.
    const int timeoutMs = static_cast<int>(SleepInhibitDeadline().count());
    const QDBusMessage reply = bus.call(call, QDBus::Block, timeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return -1;
    }
    const auto inhibitor = reply.arguments().constFirst().value<QDBusUnixFileDescriptor>();
    if (!inhibitor.isValid()) {
        return -1;
    }
    // Qt closes its own copy with the reply; ours stays, and no child process inherits it.
    return ::fcntl(inhibitor.fileDescriptor(), F_DUPFD_CLOEXEC, 0);
}

void InstallSleepInhibitCall() {
    SetSleepInhibitCall(InhibitSleepOnSystemBus);
}

} // namespace fwlinux
