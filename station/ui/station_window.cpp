#include "station/ui/station_window.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include "station/core/kind_words.h"
#include "station/core/slot_watch.h"
#include "station/ui/history_dialog.h"
#include "station/ui/profile_panel.h"
#include "station/ui/run_cues.h"
#include "station/ui/tiles_area.h"

namespace station {
namespace {

constexpr int CLOCK_MS = 1000; // the elapsed times show seconds

// "Firmware PX41DN.EFM; Voice PX41DN.VOI": the ticked kinds and their files' names, after
// "Set NAME VERSION: " when they are a set's.
QString ProfileLine(const Profile& profile, const QString& set) {
    QStringList parts;
    for (int index = 0; index < KIND_COUNT; ++index) {
        const ProfileEntry& entry = profile.entries[index];
        if (entry.ticked) {
            const QByteArray name = entry.path.mid(entry.path.lastIndexOf('/') + 1);
            parts << KindCaption(static_cast<Kind>(index)) + QLatin1Char(' ') +
                         QString::fromUtf8(name);
        }
    }
    const QString files = parts.join(QStringLiteral("; "));
    return set.isEmpty() ? files : QObject::tr("Set %1: %2").arg(set, files);
}

// What the window says of the bench's policy; empty when there is nothing to say.
QString PolicyInWords(const BenchPolicy& policy) {
    QString words = policy.requireSigned
                        ? QObject::tr("Policy: this bench requires signed sets; only a set "
                                      "loaded from a trusted signer can be armed.")
                        : QString();
    if (!policy.warnings.isEmpty()) {
        words += (words.isEmpty() ? QObject::tr("Policy: ") : QStringLiteral(" ")) +
                 policy.warnings.join(QStringLiteral("; ")) + QLatin1Char('.');
    }
    return words;
}

QString StopQuestion(int running) {
    return running == 1
               ? QObject::tr("1 device is being updated. Stop its update and exit?")
               : QObject::tr("%1 devices are being updated. Stop them and exit?").arg(running);
}

} // namespace

StationWindow::StationWindow(const StationOptions& options, const QString& profileFile,
                             QWidget* parent)
    : QMainWindow(parent), m_options(options), m_profileFile(profileFile),
      m_controller(new StationController(options, this)), m_cues(new RunCues(this)) {
    setWindowTitle(tr("fwload station"));
    setAccessibleName(tr("fwload station"));

    auto* central = new QWidget(this);
    m_policy = new QLabel(PolicyInWords(m_controller->Policy()), central);
    m_policy->setWordWrap(true);
    m_policy->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_policy->setVisible(!m_policy->text().isEmpty());
    m_profile = new ProfilePanel(central);

    m_arm = new QPushButton(tr("Arm"), central);
    m_arm->setToolTip(tr("Check the files, then update each device that is plugged in"));
    m_status = new QLabel(central);
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* armRow = new QHBoxLayout;
    armRow->addWidget(m_arm);
    armRow->addWidget(m_status, 1);

    m_armedWith = new QLabel(central);
    m_armedWith->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_armedWith->setVisible(false);

    m_tiles = new TilesArea(central);

    m_lastProblem = new QLabel(central);
    m_lastProblem->setWordWrap(true);
    m_lastProblem->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_problemRead = new QPushButton(tr("Read"), central);
    m_problemRead->setAccessibleName(tr("Mark the last problem read"));
    auto* problemRow = new QHBoxLayout;
    problemRow->addWidget(m_lastProblem, 1);
    problemRow->addWidget(m_problemRead);
    m_lastProblem->setVisible(false);
    m_problemRead->setVisible(false);

    m_passed = new QLabel(central);
    m_failed = new QLabel(central);
    m_refused = new QLabel(central);
    m_inProgress = new QLabel(central);
    m_clear = new QPushButton(tr("Clear"), central);
    m_clear->setToolTip(tr("Empty the tiles of finished runs whose devices were unplugged"));
    m_history = new QPushButton(tr("History"), central);
    m_exit = new QPushButton(tr("EXIT"), central);
    auto* bottomRow = new QHBoxLayout;
    for (QLabel* count : {m_passed, m_failed, m_refused, m_inProgress}) {
        bottomRow->addWidget(count);
    }
    bottomRow->addStretch(1);
    bottomRow->addWidget(m_clear);
    bottomRow->addWidget(m_history);
    bottomRow->addWidget(m_exit);

    auto* layout = new QVBoxLayout(central);
    layout->addWidget(m_policy);
    layout->addWidget(m_profile);
    layout->addWidget(m_armedWith);
    layout->addLayout(armRow);
    layout->addWidget(m_tiles, 1);
    layout->addLayout(problemRow);
    layout->addLayout(bottomRow);
    setCentralWidget(central);
    m_site = new QLabel(this);
    m_site->setTextInteractionFlags(Qt::TextSelectableByMouse);
    statusBar()->addWidget(m_site, 1);
    statusBar()->setSizeGripEnabled(false);
    // Only a bench with a site has a status bar: the tiles keep the room otherwise.
    statusBar()->setVisible(false);
    resize(920, 640);

    m_clock = new QTimer(this);
    m_clock->setInterval(CLOCK_MS);
    connect(m_clock, &QTimer::timeout, m_tiles, &TilesArea::Tick);
    m_clock->start();
    m_stopDeadline = new QTimer(this);
    m_stopDeadline->setSingleShot(true);
    connect(m_stopDeadline, &QTimer::timeout, this, &StationWindow::FinishClosing);

    connect(m_controller, &StationController::runChanged, m_tiles, &TilesArea::Show);
    connect(m_controller, &StationController::runEnded, this, &StationWindow::RunEnded);
    connect(m_controller, &StationController::totalsChanged, this, &StationWindow::ShowTotals);
    connect(m_tiles, &TilesArea::retryPressed, this, &StationWindow::RetryPressed);
    connect(m_tiles, &TilesArea::nameRequested, this, &StationWindow::NameRequested);
    connect(m_clear, &QPushButton::clicked, m_controller, &StationController::ClearFinished);
    connect(m_problemRead, &QPushButton::clicked, this, [this] {
        m_lastProblem->setVisible(false);
        m_problemRead->setVisible(false);
    });
    connect(m_controller, &StationController::filesChecked, this, &StationWindow::FilesChecked);
    connect(m_controller, &StationController::siteSynced, this, &StationWindow::ShowSite);
    connect(m_controller, &StationController::allStopped, this, [this] {
        if (m_stopping) {
            FinishClosing();
        }
    });
    connect(m_profile, &ProfilePanel::profileEdited, this, &StationWindow::WriteProfile);
    connect(m_arm, &QPushButton::clicked, this, &StationWindow::ArmPressed);
    connect(m_history, &QPushButton::clicked, this, &StationWindow::ShowHistory);
    connect(m_exit, &QPushButton::clicked, this, &QWidget::close);

    ShowTotals();
    // The slots the controller found before it was listened to.
    for (const DeviceRunState& state : m_controller->Runs()) {
        m_tiles->Show(state);
    }
    ReadProfile();
    ShowArmed();
}

StationWindow::~StationWindow() = default;

void StationWindow::ReadProfile() {
    m_profile->SetProfile(m_profileStore.Open(m_profileFile));
    m_controller->NameSlots(m_profile->CurrentProfile().slotNames);
    if (!m_profileStore.Note().isEmpty()) {
        Say(m_profileStore.Note());
    }
}

void StationWindow::WriteProfile() {
    // What was said of the profile before it changed (why it was not armed) is no more so.
    Say(QString());
    QString error;
    if (!m_profileStore.Save(m_profile->CurrentProfile(), &error)) {
        Say(tr("The profile could not be saved: %1").arg(error));
    } else if (!m_profileStore.Note().isEmpty()) {
        // Told again with each change: it went beside the profile that could not be read.
        Say(m_profileStore.Note());
    }
}

void StationWindow::ArmPressed() {
    if (m_stopping || m_checking) {
        return;
    }
    if (m_controller->Armed()) {
        m_controller->Disarm();
        ShowArmed();
        Say(tr("Disarmed: devices plugged in now are left alone; updates under way go on."));
        return;
    }
    if (const std::optional<QString> problem =
            PolicyProblem(m_controller->Policy(), m_profile->CurrentProfile())) {
        Say(tr("Not armed: %1").arg(*problem));
        return;
    }
    m_checkedSet.clear();
    if (!m_profile->CurrentProfile().set.isEmpty()) {
        // Verified again: the set may have changed, or its key gone, since it was loaded.
        QString why;
        const std::optional<StationSet> set = m_profile->VerifySet(&why);
        if (!set) {
            Say(tr("Not armed: the set was refused: %1").arg(why));
            return;
        }
        m_checkedSet = set->title;
    }
    if (!m_profile->CurrentProfile().AnyTicked()) {
        Say(tr("Not armed: tick at least one kind and choose its file."));
        return;
    }
    m_checking = true;
    m_checkedProfile = m_profile->CurrentProfile();
    ShowArmed();
    Say(tr("Checking the files..."));
    m_controller->CheckProfile(m_checkedProfile);
}

void StationWindow::FilesChecked(bool ok, const QStringList& problems) {
    if (!m_checking) {
        return;
    }
    m_checking = false;
    if (ok && !m_stopping) {
        if (m_controller->Arm(m_checkedProfile, m_checkedSet)) {
            Say(tr("Armed: each device plugged in is updated once."));
        } else if (const std::optional<QString> problem =
                       PolicyProblem(m_controller->Policy(), m_checkedProfile)) {
            Say(tr("Not armed: %1").arg(*problem));
        }
    } else if (!ok) {
        Say(tr("Not armed: %1")
                .arg(problems.isEmpty() ? tr("the files were refused.")
                                        : problems.join(QStringLiteral("; "))));
    }
    ShowArmed();
}

void StationWindow::ShowArmed() {
    const bool armed = m_controller->Armed();
    m_arm->setText(armed ? tr("Disarm") : tr("Arm"));
    m_arm->setEnabled(!m_checking && !m_stopping);
    // The files of an armed station are those it checked: locked, and folded to one line so
    // that the tiles get the room.
    m_profile->setEnabled(!armed && !m_checking && !m_stopping);
    m_profile->setVisible(!armed);
    m_armedWith->setText(
        armed ? tr("Armed with: %1").arg(ProfileLine(m_checkedProfile, m_checkedSet)) : QString());
    m_armedWith->setVisible(armed);
    m_tiles->OfferRetry(armed);
}

void StationWindow::ShowTotals() {
    m_passed->setText(tr("Passed: %1").arg(m_controller->PassedCount()));
    m_failed->setText(tr("Failed: %1").arg(m_controller->FailedCount()));
    m_refused->setText(tr("Refused: %1").arg(m_controller->RefusedCount()));
    m_inProgress->setText(tr("In progress: %1").arg(m_controller->InProgressCount()));
}

void StationWindow::RunEnded(const DeviceRunState& state) {
    m_cues->RunEnded(state);
    if (state.phase == RunPhase::Failed || state.phase == RunPhase::Refused) {
        // Stays until the operator has read it: a tile's reason may scroll out of sight.
        const QString where = state.portText.isEmpty()
                                  ? state.slotLabel
                                  : state.slotLabel + QStringLiteral(", ") + state.portText;
        m_lastProblem->setText(tr("Last problem: %1: %2").arg(where, StateInWords(state)));
        m_lastProblem->setVisible(true);
        m_problemRead->setVisible(true);
    }
    if (m_historyDialog != nullptr && m_historyDialog->isVisible()) {
        m_historyDialog->Reload();
    }
}

void StationWindow::NameRequested(const QString& slot) {
    QString label = DefaultSlotLabel(slot);
    for (const DeviceRunState& run : m_controller->Runs()) {
        if (run.slot == slot) {
            label = run.slotLabel;
        }
    }
    // Opened, not executed: the tiles go on updating while it is up.
    auto* dialog = new QInputDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(tr("Name the slot"));
    dialog->setAccessibleName(tr("Name the slot"));
    dialog->setLabelText(
        tr("What the bench calls this slot (empty: %1):").arg(DefaultSlotLabel(slot)));
    dialog->setTextValue(label);
    connect(dialog, &QInputDialog::textValueSelected, this, [this, slot](const QString& name) {
        m_profile->NameSlot(slot, name);
        m_controller->NameSlots(m_profile->CurrentProfile().slotNames);
    });
    dialog->open();
}

void StationWindow::ShowSite(const SiteState& state) {
    // Why runs wait, or why the state is not known, for the eye and a screen reader alike.
    m_site->setText(state.words);
    m_site->setToolTip(state.details);
    m_site->setAccessibleDescription(state.details);
    statusBar()->setVisible(!state.words.isEmpty());
}

void StationWindow::RetryPressed(const QString& slot) {
    if (!m_controller->Retry(slot)) {
        Say(tr("Not retried: the device must still be plugged in and the station armed."));
    }
}

void StationWindow::closeEvent(QCloseEvent* event) {
    if (m_mayClose) {
        if (m_historyDialog != nullptr) {
            m_historyDialog->close();
        }
        event->accept();
        return;
    }
    event->ignore();
    if (m_stopping || m_stopQuestion != nullptr) {
        return; // asked once; the answer is being carried out
    }
    const int running = m_controller->InProgressCount();
    if (running == 0) {
        if (m_controller->Armed()) {
            m_controller->Disarm();
        }
        m_mayClose = true;
        if (m_historyDialog != nullptr) {
            m_historyDialog->close();
        }
        event->accept();
        return;
    }
    AskToStop(running);
}

void StationWindow::AskToStop(int running) {
    // Opened, not executed: the tiles go on updating while the question is up.
    auto* box = new QMessageBox(QMessageBox::Question, windowTitle(), StopQuestion(running),
                                QMessageBox::Yes | QMessageBox::No, this);
    box->setDefaultButton(QMessageBox::No);
    box->setAttribute(Qt::WA_DeleteOnClose);
    m_stopQuestion = box;
    connect(box, &QMessageBox::finished, this, [this, box](int) {
        if (box->clickedButton() == box->button(QMessageBox::Yes)) {
            StopAndClose();
        }
    });
    box->open();
}

void StationWindow::StopAndClose() {
    m_stopping = true;
    if (m_controller->Armed()) {
        m_controller->Disarm();
    }
    ShowArmed();
    m_exit->setEnabled(false);
    Say(tr("Stopping the updates..."));
    m_controller->StopAll();
    if (!m_controller->AnyRunning()) {
        FinishClosing();
        return;
    }
    // A child that does not end is killed by the controller's deadline; this one is the
    // window's own, so that nothing keeps it open.
    m_stopDeadline->start(m_options.stopDeadlineMs + EXIT_GRACE_MS);
}

void StationWindow::FinishClosing() {
    if (m_mayClose) {
        return;
    }
    m_stopDeadline->stop();
    m_mayClose = true;
    close();
}

void StationWindow::ShowHistory() {
    if (m_historyDialog == nullptr) {
        m_historyDialog =
            new HistoryDialog(m_options.fwloadProgram, m_options.childSilenceDeadlineMs, this);
        m_historyDialog->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_historyDialog->show();
    m_historyDialog->raise();
    m_historyDialog->activateWindow();
    m_historyDialog->Reload();
}

void StationWindow::Say(const QString& text) {
    m_status->setText(text);
}

} // namespace station
