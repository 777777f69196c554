// The profile: one row per kind, in the order the updater sends them: a check box, the
// chosen file's path (read-only, as in the main window) and a "..." button that opens the
// picker with the kind's filter.
#pragma once

#include <QGroupBox>
#include <array>

#include "station/core/profile.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace station {

class ProfilePanel : public QGroupBox {
    Q_OBJECT
public:
    explicit ProfilePanel(QWidget* parent = nullptr);

    void SetProfile(const Profile& profile);
    // Names a slot of the bench, or takes its name away (an empty name).
    void NameSlot(const QString& slot, const QString& name);
    const Profile& CurrentProfile() const { return m_profile; }

signals:
    // The operator ticked, unticked or picked a file.
    void profileEdited();

private:
    struct Row {
        QCheckBox* tick = nullptr;
        QLineEdit* path = nullptr;
        QPushButton* browse = nullptr;
    };

    void Pick(Kind kind);
    void ShowRow(Kind kind);

    Profile m_profile;
    std::array<Row, KIND_COUNT> m_rows{};
};

} // namespace station
