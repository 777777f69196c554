// One slot of the bench and the run of the device in it: the slot's name, the port, the run's
// number, the model and USB serial number, the signed set it sends, the kind being sent among the
// ticked ones with the progress across them all, the elapsed time and the end, in words as well as
// in colour; and a warning when the site has updated this device with these very files before. A
// device unplugged leaves its last result, dimmed, until the next comes. A failed run has a Retry
// button, and Name lets the operator call the slot what the bench calls it. A screen reader hears
// the tile's name (AccessibleSummary) change, and the progress bar's value.
#pragma once

#include <QElapsedTimer>
#include <QFrame>

#include "station/core/device_run_state.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace station {

class TileWidget : public QFrame {
    Q_OBJECT
public:
    static constexpr int WIDTH = 300;
    static constexpr int HEIGHT = 234; // a row more than before, for the site's warning

    explicit TileWidget(QWidget* parent = nullptr);

    // Brings the tile up to the slot's state; only what changed is redrawn.
    void Show(const DeviceRunState& state);
    // Advances the elapsed time of a run that goes on between its events.
    void Tick();
    // Whether Retry is offered: the station is armed, so a retried run can start.
    void OfferRetry(bool armed);
    bool Running() const { return m_shown && m_state.Running(); }
    const DeviceRunState& State() const { return m_state; }

    // The details a screen reader gives after the name: model, serial, set, the site's
    // warning, kind, reason, run.
    static QString Details(const DeviceRunState& state);

signals:
    void retryPressed(const QString& slot);
    void nameRequested(const QString& slot);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void ShowPhase(const DeviceRunState& state);
    void ShowElapsed(qint64 ms);
    void ShowPort();
    void ShowRetry();

    DeviceRunState m_state;
    bool m_shown = false;
    bool m_armed = false;
    QElapsedTimer m_sinceState; // time since the state's elapsedMs was taken
    QLabel* m_slot;
    QLabel* m_elapsed;
    QLabel* m_port;
    QLabel* m_run;
    QLabel* m_model;
    QLabel* m_serial;
    QLabel* m_set;
    QLabel* m_siteWarning;
    QLabel* m_kind;
    QProgressBar* m_progress;
    QLabel* m_outcome;
    QPushButton* m_retry;
    QPushButton* m_name;
};

} // namespace station
