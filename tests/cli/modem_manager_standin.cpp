// A stand-in for ModemManager on a private system bus: it owns org.freedesktop.ModemManager1,
// the name fwload asks the bus about, until it is stopped.
//
//   fwload-test-modemmanager --address ADDRESS
//
// Prints "READY" once the name is owned.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const qsizetype at = args.indexOf(QStringLiteral("--address"));
    if (args.size() != 3 || at != 1) {
        std::fputs("usage: fwload-test-modemmanager --address ADDRESS\n", stderr);
        return 2;
    }
    QDBusConnection bus = QDBusConnection::connectToBus(args[2], QStringLiteral("system"));
    if (!bus.isConnected()) {
        std::fprintf(stderr, "no bus at %s: %s\n", qPrintable(args[2]),
                     qPrintable(bus.lastError().message()));
        return 1;
    }
    if (!bus.registerService(QStringLiteral("org.freedesktop.ModemManager1"))) {
        std::fprintf(stderr, "the name is not ours: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    std::puts("READY");
    std::fflush(stdout);
    return QCoreApplication::exec();
}
