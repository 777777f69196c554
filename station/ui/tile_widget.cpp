#include "station/ui/tile_widget.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "station/core/kind_words.h"

namespace station {
namespace {

// A tile is a group a screen reader enters, busy while its run goes on.
class TileAccessible : public QAccessibleWidget {
public:
    explicit TileAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Grouping) {}

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.busy = static_cast<const TileWidget*>(widget())->Running();
        return state;
    }
};

QAccessibleInterface* TileAccessibleFactory(const QString& className, QObject* object) {
    if (className == QLatin1String(TileWidget::staticMetaObject.className()) && object != nullptr &&
        object->isWidgetType()) {
        return new TileAccessible(static_cast<QWidget*>(object));
    }
    return nullptr;
}

void SetTextIfChanged(QLabel* label, const QString& text) {
    if (label->text() != text) {
        label->setText(text);
    }
}

QColor PhaseColour(RunPhase phase) {
    switch (phase) {
    case RunPhase::Passed:
        return QColor(0xc8, 0xe6, 0xc9);
    case RunPhase::Failed:
        return QColor(0xff, 0xcd, 0xd2);
    case RunPhase::Refused:
        return QColor(0xff, 0xe0, 0xb2);
    default:
        return {};
    }
}

QString KindLine(const DeviceRunState& state) {
    const std::optional<Kind> kind = KindOfEventName(state.kind);
    if (!kind) {
        return {};
    }
    QString line = (state.phase == RunPhase::Sending ? QObject::tr("Sending %1")
                                                     : QObject::tr("Last kind: %1"))
                       .arg(KindCaption(*kind));
    if (state.kinds.size() > 1 && state.KindNumber() > 0) {
        line += QObject::tr(" (%1 of %2)").arg(state.KindNumber()).arg(state.kinds.size());
    }
    return line;
}

int ProgressOf(const DeviceRunState& state) {
    if (state.phase == RunPhase::Passed) {
        return 100;
    }
    return state.kinds.isEmpty() ? std::clamp(state.percent, 0, 100) : state.OverallPercent();
}

} // namespace

TileWidget::TileWidget(QWidget* parent) : QFrame(parent) {
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(TileAccessibleFactory);
        return true;
    }();
    (void)factoryInstalled;

    setFrameShape(QFrame::StyledPanel);
    setFixedSize(WIDTH, HEIGHT);
    setAutoFillBackground(true);

    m_slot = new QLabel(this);
    QFont bold = m_slot->font();
    bold.setBold(true);
    m_slot->setFont(bold);
    m_elapsed = new QLabel(this);
    m_elapsed->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_port = new QLabel(this);
    m_run = new QLabel(this);
    m_run->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_model = new QLabel(this);
    m_serial = new QLabel(this);
    m_set = new QLabel(this);
    m_set->setVisible(false);
    // A warning, not a refusal: the run goes on. In words, and in the colour of one.
    m_siteWarning = new QLabel(this);
    m_siteWarning->setVisible(false);
    QPalette warning = m_siteWarning->palette();
    warning.setColor(QPalette::WindowText, QColor(0x8a, 0x4b, 0x00));
    m_siteWarning->setPalette(warning);
    m_kind = new QLabel(this);
    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_outcome = new QLabel(this);
    m_outcome->setWordWrap(true);
    m_outcome->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    m_retry = new QPushButton(tr("Retry"), this);
    m_retry->setVisible(false);
    m_name = new QPushButton(tr("Name..."), this);
    m_name->setToolTip(tr("Call this slot what the bench calls it"));
    for (QLabel* label : {m_slot, m_elapsed, m_port, m_run, m_model, m_serial, m_set, m_siteWarning,
                          m_kind, m_outcome}) {
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    }
    m_outcome->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);

    auto* grid = new QGridLayout(this);
    grid->addWidget(m_slot, 0, 0);
    grid->addWidget(m_elapsed, 0, 1);
    grid->addWidget(m_port, 1, 0);
    grid->addWidget(m_run, 1, 1);
    grid->addWidget(m_model, 2, 0);
    grid->addWidget(m_serial, 2, 1);
    grid->addWidget(m_set, 3, 0, 1, 2);
    grid->addWidget(m_siteWarning, 4, 0, 1, 2);
    grid->addWidget(m_kind, 5, 0, 1, 2);
    grid->addWidget(m_progress, 6, 0, 1, 2);
    grid->addWidget(m_outcome, 7, 0, 1, 2);
    grid->addWidget(m_name, 8, 0, Qt::AlignLeft);
    grid->addWidget(m_retry, 8, 1, Qt::AlignRight);
    grid->setColumnStretch(0, 3);
    grid->setColumnStretch(1, 2);
    grid->setRowStretch(7, 1);

    connect(m_retry, &QPushButton::clicked, this, [this] { emit retryPressed(m_state.slot); });
    connect(m_name, &QPushButton::clicked, this, [this] { emit nameRequested(m_state.slot); });
}

QString TileWidget::Details(const DeviceRunState& state) {
    QStringList parts;
    if (state.phase != RunPhase::Empty) {
        parts << (state.model.isEmpty() ? tr("model not known yet")
                                        : tr("model %1").arg(state.model));
    }
    if (!state.serial.isEmpty()) {
        parts << tr("serial number %1").arg(state.serial);
    }
    if (!state.set.isEmpty()) {
        parts << tr("set %1").arg(state.set);
    }
    if (!state.siteWarning.isEmpty()) {
        parts << tr("warning: %1").arg(state.siteWarning);
    }
    if (!state.kind.isEmpty()) {
        parts << (state.phase == RunPhase::Sending ? tr("sending %1").arg(state.kind)
                                                   : tr("last kind %1").arg(state.kind));
    }
    if (!state.reason.isEmpty()) {
        parts << tr("reason: %1").arg(state.reason);
    }
    if (state.runNumber > 1) {
        parts << tr("run %1 in this slot").arg(state.runNumber);
    }
    return parts.join(QStringLiteral(", "));
}

void TileWidget::Show(const DeviceRunState& state) {
    const bool looksChanged =
        !m_shown || state.phase != m_state.phase || state.present != m_state.present;
    const bool firstShow = !m_shown;
    const bool portChanged = firstShow || state.portText != m_state.portText;
    m_state = state;
    m_shown = true;
    m_sinceState.start();

    SetTextIfChanged(m_slot, state.slotLabel);
    if (portChanged) {
        ShowPort();
    }
    SetTextIfChanged(m_run, state.runNumber > 0 ? tr("Run %1").arg(state.runNumber) : QString());
    const bool hasDevice = state.phase != RunPhase::Empty;
    SetTextIfChanged(m_model, !hasDevice              ? QString()
                              : state.model.isEmpty() ? tr("Model: ?")
                                                      : tr("Model: %1").arg(state.model));
    SetTextIfChanged(m_serial,
                     state.serial.isEmpty() ? QString() : tr("Serial: %1").arg(state.serial));
    SetTextIfChanged(m_set, state.set.isEmpty() ? QString() : tr("Set %1").arg(state.set));
    if (m_set->isVisibleTo(this) != !state.set.isEmpty()) {
        m_set->setVisible(!state.set.isEmpty());
    }
    if (m_siteWarning->text() != state.siteWarning) {
        m_siteWarning->setText(state.siteWarning);
        m_siteWarning->setToolTip(state.siteWarning.isEmpty()
                                      ? QString()
                                      : tr("The site's history says this device was %1. "
                                           "This is a warning only: the device is not "
                                           "refused.")
                                            .arg(state.siteWarning));
        m_siteWarning->setVisible(!state.siteWarning.isEmpty());
    }
    SetTextIfChanged(m_kind, KindLine(state));
    const QString outcome = StateInWords(state);
    if (m_outcome->text() != outcome) {
        m_outcome->setText(outcome);
        m_outcome->setToolTip(outcome); // a long reason in full
    }
    // Named after the slot, which the operator may rename.
    if (const QString bar = tr("%1 progress").arg(state.slotLabel);
        m_progress->accessibleName() != bar) {
        m_progress->setAccessibleName(bar);
    }
    m_progress->setValue(ProgressOf(state));
    ShowElapsed(state.elapsedMs);
    if (looksChanged) {
        ShowPhase(state);
    }
    ShowRetry();

    // Qt tells the accessibility bus of a changed name or description itself.
    const QString summary = AccessibleSummary(state);
    if (accessibleName() != summary) {
        setAccessibleName(summary);
    }
    const QString details = Details(state);
    if (accessibleDescription() != details) {
        setAccessibleDescription(details);
    }
    if (looksChanged && !firstShow) {
        QAccessible::State changed;
        changed.busy = true;
        QAccessibleStateChangeEvent event(this, changed);
        QAccessible::updateAccessibility(&event);
    }
}

void TileWidget::OfferRetry(bool armed) {
    m_armed = armed;
    ShowRetry();
}

void TileWidget::ShowRetry() {
    const bool offered = m_armed && m_state.present &&
                         (m_state.phase == RunPhase::Failed || m_state.phase == RunPhase::Refused);
    if (m_retry->isVisible() != offered) {
        m_retry->setVisible(offered);
    }
    const QString name = tr("Retry %1").arg(m_state.slotLabel);
    if (m_retry->accessibleName() != name) {
        m_retry->setAccessibleName(name);
        m_name->setAccessibleName(tr("Name slot %1").arg(m_state.slotLabel));
    }
}

void TileWidget::Tick() {
    if (Running()) {
        ShowElapsed(m_state.elapsedMs + m_sinceState.elapsed());
    }
}

void TileWidget::ShowElapsed(qint64 ms) {
    SetTextIfChanged(m_elapsed,
                     m_state.phase == RunPhase::Empty || m_state.phase == RunPhase::Waiting
                         ? QString()
                         : MinutesSeconds(ms));
}

void TileWidget::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    ShowPort();
}

void TileWidget::ShowPort() {
    // A long name (/dev/serial/by-path/...) is cut in its middle, where its parts are least
    // telling, and shown whole in its tooltip.
    const QString whole = m_state.phase == RunPhase::Empty ? QString() : m_state.portText;
    const int room = std::max(m_port->width(), WIDTH / 2);
    SetTextIfChanged(m_port, m_port->fontMetrics().elidedText(whole, Qt::ElideMiddle, room));
    if (m_port->toolTip() != whole) {
        m_port->setToolTip(whole);
    }
}

void TileWidget::ShowPhase(const DeviceRunState& state) {
    const QColor colour = PhaseColour(state.phase);
    QPalette palette = parentWidget() != nullptr ? parentWidget()->palette() : QPalette();
    if (colour.isValid()) {
        palette.setColor(QPalette::Window, state.present ? colour : colour.lighter(110));
        palette.setColor(QPalette::WindowText, Qt::black);
    }
    if (!state.present && state.phase != RunPhase::Empty) {
        // Unplugged: the last result stays readable, dimmed, until the next device comes.
        palette.setColor(QPalette::WindowText, palette.color(QPalette::Disabled, QPalette::Text));
    }
    setPalette(palette);
    QFont font = m_outcome->font();
    font.setBold(state.Ended());
    m_outcome->setFont(font);
}

} // namespace station
