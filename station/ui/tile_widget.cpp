#include "station/ui/tile_widget.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>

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

QString OutcomeText(const DeviceRunState& state) {
    QString text = PhaseInWords(state.phase);
    if (!state.reason.isEmpty() &&
        (state.phase == RunPhase::Failed || state.phase == RunPhase::Refused)) {
        text += QStringLiteral(": ") + state.reason;
    }
    return text;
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

    m_port = new QLabel(this);
    QFont bold = m_port->font();
    bold.setBold(true);
    m_port->setFont(bold);
    m_model = new QLabel(this);
    m_serial = new QLabel(this);
    m_kind = new QLabel(this);
    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_elapsed = new QLabel(this);
    m_elapsed->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_outcome = new QLabel(this);
    m_outcome->setWordWrap(true);
    m_outcome->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    for (QLabel* label : {m_port, m_model, m_serial, m_kind, m_elapsed, m_outcome}) {
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    }
    m_outcome->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);

    auto* grid = new QGridLayout(this);
    grid->addWidget(m_port, 0, 0);
    grid->addWidget(m_elapsed, 0, 1);
    grid->addWidget(m_model, 1, 0);
    grid->addWidget(m_serial, 1, 1);
    grid->addWidget(m_kind, 2, 0, 1, 2);
    grid->addWidget(m_progress, 3, 0, 1, 2);
    grid->addWidget(m_outcome, 4, 0, 1, 2);
    grid->setRowStretch(4, 1);
}

QString TileWidget::Details(const DeviceRunState& state) {
    QStringList parts;
    parts << (state.model.isEmpty() ? tr("model not known yet") : tr("model %1").arg(state.model));
    if (!state.serial.isEmpty()) {
        parts << tr("serial number %1").arg(state.serial);
    }
    if (!state.kind.isEmpty()) {
        parts << (state.phase == RunPhase::Sending ? tr("sending %1").arg(state.kind)
                                                   : tr("last kind %1").arg(state.kind));
    }
    if (!state.reason.isEmpty()) {
        parts << tr("reason: %1").arg(state.reason);
    }
    if (state.runNumber > 1) {
        parts << tr("run %1 on this port").arg(state.runNumber);
    }
    return parts.join(QStringLiteral(", "));
}

QString TileWidget::ElapsedText(qint64 ms) {
    const qint64 seconds = std::max<qint64>(ms, 0) / 1000;
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QChar(u'0'));
}

void TileWidget::Show(const DeviceRunState& state) {
    const bool phaseChanged = !m_shown || state.phase != m_state.phase;
    const bool firstShow = !m_shown;
    m_state = state;
    m_shown = true;
    m_sinceState.start();

    SetTextIfChanged(m_port, state.portText);
    SetTextIfChanged(m_model,
                     state.model.isEmpty() ? tr("Model: ?") : tr("Model: %1").arg(state.model));
    SetTextIfChanged(m_serial,
                     state.serial.isEmpty() ? QString() : tr("Serial: %1").arg(state.serial));
    SetTextIfChanged(m_kind, state.kind.isEmpty() ? QString() : tr("Kind: %1").arg(state.kind));
    const QString outcome = OutcomeText(state);
    if (m_outcome->text() != outcome) {
        m_outcome->setText(outcome);
        m_outcome->setToolTip(outcome); // a long reason in full
    }
    if (firstShow) {
        m_progress->setAccessibleName(tr("%1 progress").arg(state.portText));
    }
    m_progress->setValue(std::clamp(state.percent, 0, 100));
    ShowElapsed(state.elapsedMs);
    if (phaseChanged) {
        ShowPhase(state.phase);
    }

    // Qt tells the accessibility bus of a changed name or description itself.
    const QString summary = AccessibleSummary(state);
    if (accessibleName() != summary) {
        setAccessibleName(summary);
    }
    const QString details = Details(state);
    if (accessibleDescription() != details) {
        setAccessibleDescription(details);
    }
    if (phaseChanged && !firstShow) {
        QAccessible::State changed;
        changed.busy = true;
        QAccessibleStateChangeEvent event(this, changed);
        QAccessible::updateAccessibility(&event);
    }
}

void TileWidget::Tick() {
    if (Running()) {
        ShowElapsed(m_state.elapsedMs + m_sinceState.elapsed());
    }
}

void TileWidget::ShowElapsed(qint64 ms) {
    SetTextIfChanged(m_elapsed, ElapsedText(ms));
}

void TileWidget::ShowPhase(RunPhase phase) {
    const QColor colour = PhaseColour(phase);
    QPalette palette = parentWidget() != nullptr ? parentWidget()->palette() : QPalette();
    if (colour.isValid()) {
        palette.setColor(QPalette::Window, colour);
        palette.setColor(QPalette::WindowText, Qt::black);
    }
    setPalette(palette);
    QFont font = m_outcome->font();
    font.setBold(phase == RunPhase::Passed || phase == RunPhase::Failed ||
                 phase == RunPhase::Refused);
    m_outcome->setFont(font);
}

} // namespace station
