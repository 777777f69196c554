#include "station/ui/profile_panel.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "station/ui/kind_captions.h"
#include "station/ui/picked_path.h"

namespace station {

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
    grid->setColumnStretch(1, 1);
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
    for (int index = 0; index < KIND_COUNT; ++index) {
        ShowRow(static_cast<Kind>(index));
    }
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
    // Opened, not executed: the tiles go on updating while the picker is up.
    auto* picker = new QFileDialog(this, tr("Open"));
    picker->setAttribute(Qt::WA_DeleteOnClose);
    picker->setOption(QFileDialog::DontUseNativeDialog);
    picker->setOption(QFileDialog::HideNameFilterDetails);
    picker->setAcceptMode(QFileDialog::AcceptOpen);
    picker->setFileMode(QFileDialog::ExistingFile);
    picker->setNameFilter(KindNameFilter(kind));
    // File names match in any letter case: fw.efm shows under *.EFM.
    picker->setFilter(picker->filter() & ~QDir::CaseSensitive);
    const QByteArray current = m_profile[kind].path;
    if (!current.isEmpty()) {
        picker->setDirectory(QFileInfo(QFile::decodeName(current)).absolutePath());
    }
    connect(picker, &QFileDialog::fileSelected, this, [this, kind](const QString& file) {
        if (file.isEmpty()) {
            return;
        }
        const PickedPath picked = ExactPathBytes(QFileInfo(file).absoluteFilePath());
        if (!picked.bytes) {
            auto* box = new QMessageBox(QMessageBox::Warning, tr("Open"), picked.why,
                                        QMessageBox::Ok, this);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open();
            return;
        }
        m_profile[kind].path = *picked.bytes;
        ShowRow(kind);
        emit profileEdited();
    });
    picker->open();
}

} // namespace station
