// The bench's slots: the physical USB ports its devices are plugged into, and the device in
// each now. A slot is named by its USB topology path (what /dev/serial/by-path is named
// after), so it stays the same whatever tty name the kernel gives a device there; a port
// without one (a simulated device) is its line of the serial-port map. udev's plug events
// bring a fresh look at once, and a timer looks again in between; a different device in a
// slot (another serial number, another plug-in, another tty) is told as the old one leaving
// and the new one coming, even when both happened between two looks.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>

class QSocketNotifier;

namespace fwlinux {
class TtyMonitor;
}

namespace station {

struct SlotDevice {
    QString slot;      // "usb:pci-0000:00:14.0-usb-0:1.4.2:1.0", "map:\Device\USBSER000"
    QString slotLabel; // what the slot is called when the profile does not name it
    QByteArray port;   // the device's path, exact bytes
    QString serial;    // its USB serial number; empty when it has none
    QString plugToken; // differs between any two devices, or two plug-ins of one
};

// The label of a slot nobody named: "USB 1.4.2" for a topology path, the map value's name
// without its folder ("USBSER000") for a map line.
QString DefaultSlotLabel(const QString& slot);

class SlotWatch : public QObject {
    Q_OBJECT
public:
    explicit SlotWatch(int scanIntervalMs, QObject* parent = nullptr);
    ~SlotWatch() override;
    // Looks at once, then at every plug event and every interval.
    void Start();
    // The devices as the last look found them, in the map's order.
    const QList<SlotDevice>& Devices() const { return m_devices; }

signals:
    void arrived(const station::SlotDevice& device);
    void left(const QString& slot);

private:
    void Scan();

    QTimer m_timer;
    std::unique_ptr<fwlinux::TtyMonitor> m_monitor;
    std::unique_ptr<QSocketNotifier> m_monitorNotifier;
    QList<SlotDevice> m_devices;
};

} // namespace station
