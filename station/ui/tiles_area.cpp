#include "station/ui/tiles_area.h"

#include <QGridLayout>
#include <QResizeEvent>

#include "station/ui/tile_widget.h"

namespace station {

TilesArea::TilesArea(QWidget* parent)
    : QScrollArea(parent), m_canvas(new QWidget), m_grid(new QGridLayout(m_canvas)) {
    setAccessibleName(tr("Devices"));
    m_canvas->setAccessibleName(tr("Device tiles"));
    m_grid->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    setWidget(m_canvas);
    setWidgetResizable(true);
    setMinimumHeight(180);
}

void TilesArea::Show(const DeviceRunState& state) {
    const qsizetype at = m_slots.indexOf(state.slot);
    if (at >= 0) {
        m_tiles[at]->Show(state);
        return;
    }
    auto* tile = new TileWidget(m_canvas);
    tile->OfferRetry(m_armed);
    tile->Show(state);
    connect(tile, &TileWidget::retryPressed, this, &TilesArea::retryPressed);
    connect(tile, &TileWidget::nameRequested, this, &TilesArea::nameRequested);
    m_slots.append(state.slot);
    m_tiles.append(tile);
    const int columns = Columns();
    const int index = static_cast<int>(m_tiles.size()) - 1;
    if (columns != m_placedColumns) {
        PlaceTiles();
    } else {
        m_grid->addWidget(tile, index / columns, index % columns);
    }
}

void TilesArea::OfferRetry(bool armed) {
    m_armed = armed;
    for (TileWidget* tile : m_tiles) {
        tile->OfferRetry(armed);
    }
}

void TilesArea::Tick() {
    for (TileWidget* tile : m_tiles) {
        tile->Tick();
    }
}

bool TilesArea::AnyRunning() const {
    return std::any_of(m_tiles.begin(), m_tiles.end(),
                       [](const TileWidget* tile) { return tile->Running(); });
}

int TilesArea::Columns() const {
    const int tileWidth = TileWidget::WIDTH + m_grid->horizontalSpacing();
    return std::max(1, viewport()->width() / std::max(1, tileWidth));
}

void TilesArea::PlaceTiles() {
    const int columns = Columns();
    for (TileWidget* tile : m_tiles) {
        m_grid->removeWidget(tile);
    }
    for (int index = 0; index < m_tiles.size(); ++index) {
        m_grid->addWidget(m_tiles[index], index / columns, index % columns);
    }
    m_placedColumns = columns;
}

void TilesArea::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    if (Columns() != m_placedColumns) {
        PlaceTiles();
    }
}

} // namespace station
