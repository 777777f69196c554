// The USB CDC ports of the serial-port map, looked at on a timer: which came and which
// went since the last look.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTimer>

namespace station {

class PortWatch : public QObject {
    Q_OBJECT
public:
    PortWatch(int scanIntervalMs, QObject* parent = nullptr);
    // Looks at once, then every interval.
    void Start();
    // The ports as the last look found them, in the map's order; exact bytes.
    const QList<QByteArray>& Ports() const { return m_ports; }

signals:
    void appeared(const QByteArray& port);
    void left(const QByteArray& port);

private:
    void Scan();

    QTimer m_timer;
    QList<QByteArray> m_ports;
};

} // namespace station
