// The profile's files checked as `fwload --check` checks them, by fwload itself with
// `--files-only`: no port is opened, so the devices being updated are left alone.
#pragma once

#include <QObject>
#include <QStringList>

#include "station/core/profile.h"

namespace station {

class FilesCheck : public QObject {
    Q_OBJECT
public:
    // deadlineMs: a check still running this long is stopped, and fails saying so.
    FilesCheck(QString fwloadProgram, int deadlineMs, QObject* parent = nullptr);
    // Answers with `checked` once, always (also when fwload cannot be started or hangs).
    void Run(const Profile& profile);

signals:
    void checked(bool ok, const QStringList& problems);

private:
    QString m_fwloadProgram;
    int m_deadlineMs;
};

} // namespace station
