/*
 * Compares each look at the serial-port map with the one before and signals the difference,
 * departures first. The first look happens inside Start, so slots must be connected before it to
 * hear of ports already there.
 */
#include "station/core/port_watch.h"

#include "platform/linux/serialcomm_map.h"
#include "platform/linux/usb_cdc_ports.h"

namespace station {

PortWatch::PortWatch(int scanIntervalMs, QObject* parent) : QObject(parent) {
    m_timer.setInterval(scanIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &PortWatch::Scan);
}

void PortWatch::Start() {
    Scan();
    m_timer.start();
}

void PortWatch::Scan() {
    QList<QByteArray> now;
    for (const fwlinux::SerialCommValue& value :
         fwlinux::UsbCdcValues(fwlinux::UnfilteredSerialCommMap())) {
        const std::string path = fwlinux::DevicePathOfValue(value);
        QByteArray port(path.data(), static_cast<qsizetype>(path.size()));
        // A path given by several values is kept, and so announced, once.
        if (!now.contains(port)) {
            now.append(port);
        }
    }
    // Replaced before any signal goes out, so a slot that calls Ports() gets the new look.
    const QList<QByteArray> before = std::exchange(m_ports, now);
    for (const QByteArray& port : before) {
        if (!now.contains(port)) {
            emit left(port);
        }
    }
    for (const QByteArray& port : now) {
        if (!before.contains(port)) {
            emit appeared(port);
        }
    }
}

} // namespace station
