#include "station/core/slot_watch.h"

#include <QSocketNotifier>

#include "platform/linux/serialcomm_map.h"
#include "platform/linux/tty_monitor.h"
#include "platform/linux/usb_cdc_ports.h"
#include "platform/linux/usb_identity.h"

namespace station {
namespace {

const QString USB_SLOT = QStringLiteral("usb:");
const QString MAP_SLOT = QStringLiteral("map:");

QString Text(const std::string& bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Nothing while udev has not yet taken the device in: its slot is not known until then, and
// a device taken for a map line first would seem to move to its USB slot a moment later.
std::optional<SlotDevice> DeviceOf(const fwlinux::SerialCommValue& value) {
    const std::string path = fwlinux::DevicePathOfValue(value);
    const auto record = fwlinux::UdevPropertiesOf(path);
    if (record && !record->contains("USEC_INITIALIZED")) {
        return std::nullopt;
    }
    SlotDevice device;
    device.port = QByteArray(path.data(), static_cast<qsizetype>(path.size()));
    const auto usb = record ? fwlinux::UsbIdentityOfRecord(*record) : std::nullopt;
    device.slot = usb && usb->topologyPath ? USB_SLOT + Text(*usb->topologyPath)
                                           : MAP_SLOT + Text(value.name);
    device.slotLabel = DefaultSlotLabel(device.slot);
    device.serial = usb && usb->serial ? Text(*usb->serial) : QString();
    // The port's bytes hex-encoded: a tty name need not be UTF-8, and two must never merge.
    device.plugToken = QString::fromLatin1(device.port.toHex()) + QLatin1Char('|') + device.serial +
                       QLatin1Char('|') + (usb && usb->plugTime ? Text(*usb->plugTime) : QString());
    return device;
}

const SlotDevice* Find(const QList<SlotDevice>& devices, const QString& slot) {
    for (const SlotDevice& device : devices) {
        if (device.slot == slot) {
            return &device;
        }
    }
    return nullptr;
}

} // namespace

QString DefaultSlotLabel(const QString& slot) {
    if (slot.startsWith(USB_SLOT)) {
        // "pci-0000:00:14.0-usb-0:1.4.2:1.0": bus 0's port 1, its hub's port 4, and so on,
        // then the interface.
        const QString path = slot.mid(USB_SLOT.size());
        const qsizetype usb = path.lastIndexOf(QStringLiteral("-usb-"));
        if (usb >= 0) {
            const QStringList parts = path.mid(usb + 5).split(QLatin1Char(':'));
            if (parts.size() >= 2 && !parts[1].isEmpty()) {
                return QStringLiteral("USB ") + parts[1];
            }
        }
        return path;
    }
    const QString name = slot.mid(MAP_SLOT.size());
    return name.mid(name.lastIndexOf(QLatin1Char('\\')) + 1);
}

SlotWatch::SlotWatch(int scanIntervalMs, QObject* parent)
    : QObject(parent), m_monitor(std::make_unique<fwlinux::TtyMonitor>()) {
    m_timer.setInterval(scanIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &SlotWatch::Scan);
    if (m_monitor->Listening()) {
        m_monitorNotifier =
            std::make_unique<QSocketNotifier>(m_monitor->Fd(), QSocketNotifier::Read);
        connect(m_monitorNotifier.get(), &QSocketNotifier::activated, this, [this] {
            if (m_monitor->TakeEvents()) {
                Scan();
            }
        });
    }
}

SlotWatch::~SlotWatch() = default;

void SlotWatch::Start() {
    Scan();
    m_timer.start();
}

void SlotWatch::Scan() {
    QList<SlotDevice> now;
    for (const fwlinux::SerialCommValue& value :
         fwlinux::UsbCdcValues(fwlinux::UnfilteredSerialCommMap())) {
        std::optional<SlotDevice> device = DeviceOf(value);
        // One device a slot: a second port in it (a second interface) is not another device.
        if (device && Find(now, device->slot) == nullptr) {
            now.append(std::move(*device));
        }
    }
    const QList<SlotDevice> before = std::exchange(m_devices, now);
    for (const SlotDevice& device : before) {
        const SlotDevice* still = Find(now, device.slot);
        if (still == nullptr || still->plugToken != device.plugToken) {
            emit left(device.slot);
        }
    }
    for (const SlotDevice& device : now) {
        const SlotDevice* was = Find(before, device.slot);
        if (was == nullptr || was->plugToken != device.plugToken) {
            emit arrived(device);
        }
    }
}

} // namespace station
