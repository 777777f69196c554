// The tiles, one per slot seen this session, in the order they were first seen, in as many
// columns as the window's width holds.
#pragma once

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

    // The slot's tile brought up to its state; a slot seen for the first time adds its tile.
    void Show(const DeviceRunState& state);
    // Whether the failed tiles offer Retry.
    void OfferRetry(bool armed);
    // Advances the elapsed time of the tiles whose runs go on.
    void Tick();
    bool AnyRunning() const;

signals:
    void retryPressed(const QString& slot);
    void nameRequested(const QString& slot);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void PlaceTiles();
    int Columns() const;

    QWidget* m_canvas;
    QGridLayout* m_grid;
    QList<QString> m_slots;
    bool m_armed = false;
    QList<TileWidget*> m_tiles;
    int m_placedColumns = 0;
};

} // namespace station
