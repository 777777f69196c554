// The tiles, one per port that had a run, in order of first run, in as many columns as the
// window's width holds.
#pragma once

#include <QByteArray>
#include <QList>
#include <QScrollArea>

#include "station/core/device_run_state.h"

class QGridLayout;

namespace station {

class TileWidget;

class TilesArea : public QScrollArea {
    Q_OBJECT
public:
    explicit TilesArea(QWidget* parent = nullptr);

    // The port's tile brought up to its state; a port's first run adds its tile.
    void Show(const DeviceRunState& state);
    // Advances the elapsed time of the tiles whose runs go on.
    void Tick();
    bool AnyRunning() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void PlaceTiles();
    int Columns() const;

    QWidget* m_canvas;
    QGridLayout* m_grid;
    QList<QByteArray> m_ports;
    QList<TileWidget*> m_tiles;
    int m_placedColumns = 0;
};

} // namespace station
