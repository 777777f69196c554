// The profile: one row per kind, in the order the updater sends them: a check box, the
// chosen file's path (read-only, as in the main window) and a "..." button that opens the
// picker with the kind's filter. Below them, "Load set..." fills the rows from a signed
// set, verified at once; while a set is loaded its files are the rows', locked, until
// "Clear set" lets the files be chosen by hand again.
#pragma once

#include <QGroupBox>
#include <array>
#include <functional>
#include <optional>

#include "station/core/profile.h"
#include "station/core/station_set.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace station {

class ProfilePanel : public QGroupBox {
    Q_OBJECT
public:
    explicit ProfilePanel(QWidget* parent = nullptr);

    // Shows the profile; a set it names is verified, and its files shown as the set has them.
    void SetProfile(const Profile& profile);
    // Names a slot of the bench, or takes its name away (an empty name).
    void NameSlot(const QString& slot, const QString& name);
    const Profile& CurrentProfile() const { return m_profile; }

    // Verifies the profile's set again, as before arming: the set may have changed since it
    // was loaded. Its files are then those it names now. The set as verified; nothing, and
    // the panel says why, when it is refused (`why` is set then).
    std::optional<StationSet> VerifySet(QString* why);

signals:
    // The operator ticked, unticked or picked a file, or loaded or cleared a set.
    void profileEdited();

private:
    struct Row {
        QCheckBox* tick = nullptr;
        QLineEdit* path = nullptr;
        QPushButton* browse = nullptr;
    };

    void Pick(Kind kind);
    void PickSet();
    // Opens a picker of existing files with this filter, in the folder of `current`;
    // `picked` gets the exact bytes of the file chosen.
    void OpenPicker(const QString& filter, const QByteArray& current,
                    std::function<void(const QByteArray& picked)> picked);
    void LoadSet(const QByteArray& manifest);
    void ClearSet();
    // The profile's set verified; the rows filled from it, or the panel says why not.
    bool TakeSet(const SetLoad& load);
    void ShowRow(Kind kind);
    void ShowSet();
    // The set last picked that was not loaded, and why; empty: none.
    void ShowRefusal(const QString& text);

    Profile m_profile;
    std::array<Row, KIND_COUNT> m_rows{};
    QPushButton* m_loadSet = nullptr;
    QPushButton* m_clearSet = nullptr;
    QLabel* m_setLine = nullptr;     // the profile's set: what it is, or why it is refused
    QLabel* m_setRefused = nullptr;  // the set last picked that was not loaded, and why
    std::optional<StationSet> m_set; // the profile's set, as last verified
    QString m_setProblem;            // why the profile's set was refused when last verified
};

} // namespace station
