// One device's run: the port, the model, the USB serial number, the kind being sent with its
// progress, the elapsed time and the end, in words as well as in colour. A screen reader
// hears the tile's name (AccessibleSummary) change, and the progress bar's value.
#pragma once

#include <QElapsedTimer>
#include <QFrame>

#include "station/core/device_run_state.h"

class QLabel;
class QProgressBar;

namespace station {

class TileWidget : public QFrame {
    Q_OBJECT
public:
    static constexpr int WIDTH = 280;
    static constexpr int HEIGHT = 150;

    explicit TileWidget(QWidget* parent = nullptr);

    // Brings the tile up to the run's state; only what changed is redrawn.
    void Show(const DeviceRunState& state);
    // Advances the elapsed time of a run that goes on between its events.
    void Tick();
    bool Running() const { return m_shown && !m_state.Ended(); }
    const DeviceRunState& State() const { return m_state; }

    // The details a screen reader gives after the name: model, serial, kind, reason.
    static QString Details(const DeviceRunState& state);
    // "1:05": minutes and seconds.
    static QString ElapsedText(qint64 ms);

private:
    void ShowPhase(RunPhase phase);
    void ShowElapsed(qint64 ms);

    DeviceRunState m_state;
    bool m_shown = false;
    QElapsedTimer m_sinceState; // time since the state's elapsedMs was taken
    QLabel* m_port;
    QLabel* m_model;
    QLabel* m_serial;
    QLabel* m_kind;
    QProgressBar* m_progress;
    QLabel* m_elapsed;
    QLabel* m_outcome;
};

} // namespace station
