// The station's window: the bench's policy when it requires signed sets, the profile
// (folded to one line while armed), Arm, a tile per slot of the bench, the session's counts,
// the last problem until it is read, Clear, the history and EXIT, and the site's state in
// its status bar. It only listens to the engine (StationController) and never reads a
// widget's text to decide anything.
#pragma once

#include <QMainWindow>
#include <QPointer>

#include "station/core/profile_store.h"
#include "station/core/station_controller.h"

class QLabel;
class QMessageBox;
class QPushButton;
class QTimer;

namespace station {

class HistoryDialog;
class ProfilePanel;
class RunCues;
class TilesArea;

class StationWindow : public QMainWindow {
    Q_OBJECT
public:
    // profileFile: where the profile is loaded from and saved to (DefaultProfileFile()).
    StationWindow(const StationOptions& options, const QString& profileFile,
                  QWidget* parent = nullptr);
    ~StationWindow() override;

    StationController& Controller() { return *m_controller; }

    // How long EXIT waits for the children once they were told to stop, beyond the
    // controller's own deadline for killing them.
    static constexpr int EXIT_GRACE_MS = 2000;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void ReadProfile();
    void WriteProfile();
    void ArmPressed();
    void FilesChecked(bool ok, const QStringList& problems);
    void ShowArmed();
    void AskToStop(int running);
    void StopAndClose();
    void FinishClosing();
    void ShowHistory();
    void Say(const QString& text);
    void ShowTotals();
    void RunEnded(const DeviceRunState& state);
    void RetryPressed(const QString& slot);
    void NameRequested(const QString& slot);
    void ShowSite(const SiteState& state);

    StationOptions m_options;
    QString m_profileFile;
    StationController* m_controller;
    RunCues* m_cues;
    ProfilePanel* m_profile;
    QPushButton* m_arm;
    QLabel* m_status;
    QLabel* m_policy;    // the bench's policy, when it requires signed sets or was mistyped
    QLabel* m_armedWith; // the locked profile, on one line, while armed
    TilesArea* m_tiles;
    QLabel* m_passed;
    QLabel* m_failed;
    QLabel* m_refused;
    QLabel* m_inProgress;
    QLabel* m_lastProblem;
    QLabel* m_site; // in the status bar, shown only when a site is configured
    QPushButton* m_problemRead;
    QPushButton* m_clear;
    QPushButton* m_history;
    QPushButton* m_exit;
    QTimer* m_clock;
    QTimer* m_stopDeadline;
    QPointer<HistoryDialog> m_historyDialog;
    QPointer<QMessageBox> m_stopQuestion;
    Profile m_checkedProfile;
    QString m_checkedSet; // "NAME VERSION" of the checked profile's set; empty: none
    bool m_checking = false;
    bool m_stopping = false;
    bool m_mayClose = false;
    ProfileStore m_profileStore; // where the profile is read from and where changes go
};

} // namespace station
