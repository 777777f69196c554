#include "station/ui/profile_panel.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "station/ui/kind_captions.h"
#include "station/ui/picked_path.h"

namespace station {
namespace {

// A set's manifest, named in any letter case.
const QString SET_FILTER = QStringLiteral("Signed set (*.json)");

// A refusal, with the key files that were not trusted: one of them may be why.
QString WithWarnings(const QString& why, const QStringList& warnings) {
    return warnings.isEmpty() ? why
                              : why + QStringLiteral(" (") + warnings.join(QStringLiteral("; ")) +
                                    QStringLiteral(")");
}

bool SameFiles(const Profile& a, const Profile& b) {
    for (int index = 0; index < KIND_COUNT; ++index) {
        if (a.entries[index].ticked != b.entries[index].ticked ||
            a.entries[index].path != b.entries[index].path) {
            return false;
        }
    }
    return a.set == b.set;
}

} // namespace

ProfilePanel::ProfilePanel(QWidget* parent) : QGroupBox(tr("Profile"), parent) {
    auto* grid = new QGridLayout(this);
    for (int index = 0; index < KIND_COUNT; ++index) {
        const auto kind = static_cast<Kind>(index);
        Row& row = m_rows[index];
        row.tick = new QCheckBox(KindCaption(kind), this);
        row.path = new QLineEdit(this);
        row.path->setReadOnly(true);
        row.path->setAccessibleName(tr("%1 file").arg(KindCaption(kind)));
        row.browse = new QPushButton(QStringLiteral("..."), this);
        row.browse->setAccessibleName(tr("Choose the %1 file").arg(KindCaption(kind)));
        row.browse->setToolTip(row.browse->accessibleName());
        row.browse->setFixedWidth(
            row.browse->fontMetrics().horizontalAdvance(QStringLiteral("...")) + 24);
        grid->addWidget(row.tick, index, 0);
        grid->addWidget(row.path, index, 1);
        grid->addWidget(row.browse, index, 2);
        connect(row.tick, &QCheckBox::toggled, this, [this, kind](bool ticked) {
            if (m_profile[kind].ticked != ticked) {
                m_profile[kind].ticked = ticked;
                emit profileEdited();
            }
        });
        connect(row.browse, &QPushButton::clicked, this, [this, kind] { Pick(kind); });
    }
    m_loadSet = new QPushButton(tr("Load set..."), this);
    m_loadSet->setToolTip(tr("Take the files from a signed set, once its signature is checked"));
    m_clearSet = new QPushButton(tr("Clear set"), this);
    m_clearSet->setToolTip(tr("Drop the set and choose the files by hand"));
    m_setLine = new QLabel(this);
    m_setLine->setWordWrap(true);
    m_setLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_setRefused = new QLabel(this);
    m_setRefused->setWordWrap(true);
    m_setRefused->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ShowRefusal({});
    auto* setRow = new QHBoxLayout;
    setRow->addWidget(m_loadSet);
    setRow->addWidget(m_clearSet);
    setRow->addWidget(m_setLine, 1);
    grid->addLayout(setRow, KIND_COUNT, 0, 1, 3);
    grid->addWidget(m_setRefused, KIND_COUNT + 1, 0, 1, 3);
    grid->setColumnStretch(1, 1);
    connect(m_loadSet, &QPushButton::clicked, this, &ProfilePanel::PickSet);
    connect(m_clearSet, &QPushButton::clicked, this, &ProfilePanel::ClearSet);
    ShowSet();
}

void ProfilePanel::NameSlot(const QString& slot, const QString& name) {
    const QString kept = name.trimmed();
    if (m_profile.slotNames.value(slot) == kept) {
        return;
    }
    if (kept.isEmpty()) {
        m_profile.slotNames.remove(slot);
    } else {
        m_profile.slotNames.insert(slot, kept);
    }
    emit profileEdited();
}

void ProfilePanel::SetProfile(const Profile& profile) {
    m_profile = profile;
    m_set.reset();
    m_setProblem.clear();
    ShowRefusal({});
    if (!m_profile.set.isEmpty()) {
        TakeSet(LoadStationSet(m_profile.set));
    }
    ShowSet();
}

std::optional<StationSet> ProfilePanel::VerifySet(QString* why) {
    const Profile before = m_profile;
    const bool verified = TakeSet(LoadStationSet(m_profile.set));
    ShowSet();
    if (!SameFiles(before, m_profile)) {
        emit profileEdited();
    }
    if (!verified) {
        *why = m_setProblem;
        return std::nullopt;
    }
    return m_set;
}

bool ProfilePanel::TakeSet(const SetLoad& load) {
    if (!load.set) {
        // Kept in the profile: the operator chose it, and a key or a file may be mended.
        m_set.reset();
        m_setProblem = WithWarnings(load.why, load.warnings);
        return false;
    }
    m_set = load.set;
    m_setProblem.clear();
    m_profile = ProfileWithSet(m_profile, *load.set);
    return true;
}

void ProfilePanel::LoadSet(const QByteArray& manifest) {
    const SetLoad load = LoadStationSet(manifest);
    if (!load.set) {
        // A set refused is not loaded: the profile stays as it was.
        ShowRefusal(tr("Set not loaded: %1: %2")
                        .arg(QFile::decodeName(manifest), WithWarnings(load.why, load.warnings)));
        return;
    }
    ShowRefusal({});
    TakeSet(load);
    ShowSet();
    emit profileEdited();
}

void ProfilePanel::ClearSet() {
    // The set's files stay in the rows, to be kept or changed by hand.
    m_profile.set.clear();
    m_set.reset();
    m_setProblem.clear();
    ShowRefusal({});
    ShowSet();
    emit profileEdited();
}

void ProfilePanel::ShowRefusal(const QString& text) {
    m_setRefused->setText(text);
    m_setRefused->setVisible(!text.isEmpty());
}

void ProfilePanel::ShowSet() {
    const bool hasSet = !m_profile.set.isEmpty();
    for (int index = 0; index < KIND_COUNT; ++index) {
        // A set's files are the set's: sent whole, none ticked off or changed.
        m_rows[index].tick->setEnabled(!hasSet);
        m_rows[index].browse->setEnabled(!hasSet);
        ShowRow(static_cast<Kind>(index));
    }
    m_clearSet->setEnabled(hasSet);
    m_setLine->setText(
        !hasSet ? QString()
        : m_set ? SetInWords(*m_set)
                : tr("Set refused: %1: %2").arg(QFile::decodeName(m_profile.set), m_setProblem));
}

void ProfilePanel::ShowRow(Kind kind) {
    const Row& row = m_rows[static_cast<int>(kind)];
    const QSignalBlocker quiet(row.tick);
    row.tick->setChecked(m_profile[kind].ticked);
    // Shown as text; the profile keeps the exact bytes.
    row.path->setText(QFile::decodeName(m_profile[kind].path));
    row.path->setCursorPosition(0);
}

void ProfilePanel::Pick(Kind kind) {
    OpenPicker(KindNameFilter(kind), m_profile[kind].path, [this, kind](const QByteArray& picked) {
        m_profile[kind].path = picked;
        ShowRow(kind);
        emit profileEdited();
    });
}

void ProfilePanel::PickSet() {
    OpenPicker(SET_FILTER, m_profile.set, [this](const QByteArray& picked) { LoadSet(picked); });
}

void ProfilePanel::OpenPicker(const QString& filter, const QByteArray& current,
                              std::function<void(const QByteArray& picked)> picked) {
    // Opened, not executed: the tiles go on updating while the picker is up.
    auto* picker = new QFileDialog(this, tr("Open"));
    picker->setAttribute(Qt::WA_DeleteOnClose);
    picker->setOption(QFileDialog::DontUseNativeDialog);
    picker->setOption(QFileDialog::HideNameFilterDetails);
    picker->setAcceptMode(QFileDialog::AcceptOpen);
    picker->setFileMode(QFileDialog::ExistingFile);
    picker->setNameFilter(filter);
    // File names match in any letter case: fw.efm shows under *.EFM.
    picker->setFilter(picker->filter() & ~QDir::CaseSensitive);
    if (!current.isEmpty()) {
        picker->setDirectory(QFileInfo(QFile::decodeName(current)).absolutePath());
    }
    connect(picker, &QFileDialog::fileSelected, this,
            [this, picked = std::move(picked)](const QString& file) {
                if (file.isEmpty()) {
                    return;
                }
                const PickedPath path = ExactPathBytes(QFileInfo(file).absoluteFilePath());
                if (!path.bytes) {
                    auto* box = new QMessageBox(QMessageBox::Warning, tr("Open"), path.why,
                                                QMessageBox::Ok, this);
                    box->setAttribute(Qt::WA_DeleteOnClose);
                    box->open();
                    return;
                }
                picked(*path.bytes);
            });
    picker->open();
}

} // namespace station
