#include "platform/linux/bus/modem_manager_bus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>

#include <optional>

#include "platform/linux/modem_manager_check.h"

namespace fwlinux {
namespace {

// A bus that does not answer promptly must not hold up the port scan for long.
constexpr int BUS_TIMEOUT_MS = 1000;

std::optional<QVariant> Call(const QDBusConnection& bus, const QString& service,
                             const QString& path, const QString& interface, const QString& method,
                             const QVariantList& arguments) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, method);
    call.setArguments(arguments);
    const QDBusMessage reply = bus.call(call, QDBus::Block, BUS_TIMEOUT_MS);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return std::nullopt;
    }
    return reply.arguments().constFirst();
}

// nullopt: the bus did not answer.
std::optional<bool> NameHasOwner(const QDBusConnection& bus) {
    const auto owned =
        Call(bus, QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
             QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"),
             {QStringLiteral("org.freedesktop.ModemManager1")});
    if (!owned) {
        return std::nullopt;
    }
    return owned->toBool();
}

bool UnitActive(const QDBusConnection& bus) {
    const QString systemd = QStringLiteral("org.freedesktop.systemd1");
    const auto unit = Call(bus, systemd, QStringLiteral("/org/freedesktop/systemd1"),
                           QStringLiteral("org.freedesktop.systemd1.Manager"),
                           QStringLiteral("GetUnit"), {QStringLiteral("ModemManager.service")});
    if (!unit) {
        return false;
    }
    const auto state =
        Call(bus, systemd, unit->value<QDBusObjectPath>().path(),
             QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
             {QStringLiteral("org.freedesktop.systemd1.Unit"), QStringLiteral("ActiveState")});
    return state && state->value<QDBusVariant>().variant().toString() == QStringLiteral("active");
}

} // namespace

void InstallModemManagerQuery() {
    SetModemManagerQuery([] {
        const QDBusConnection bus = QDBusConnection::systemBus();
        if (!bus.isConnected()) {
            return ModemManagerState::NoBus;
        }
        const std::optional<bool> owned = NameHasOwner(bus);
        if (owned == true || UnitActive(bus)) {
            return ModemManagerState::Running;
        }
        return owned ? ModemManagerState::NotRunning : ModemManagerState::NoAnswer;
    });
}

} // namespace fwlinux
