// The profile's files checked as `fwload --check` checks them, by fwload itself with
// `--files-only`: no port is opened, so the devices being updated are left alone. A set is
// checked whole (its signature, and each of its files against it) with `--set`.
#pragma once

#include <QObject>
#include <QStringList>

#include "station/core/bench_policy.h"
#include "station/core/profile.h"

namespace station {

class FilesCheck : public QObject {
    Q_OBJECT
public:
    // deadlineMs: a check still running this long is stopped, and fails saying so. Under a
    // policy that requires signed sets, only a set passes, and fwload is told to require one.
    FilesCheck(QString fwloadProgram, int deadlineMs, BenchPolicy policy = {},
               QObject* parent = nullptr);
    // Answers with `checked` once, always (also when fwload cannot be started or hangs).
    void Run(const Profile& profile);

signals:
    void checked(bool ok, const QStringList& problems);

private:
    QString m_fwloadProgram;
    int m_deadlineMs;
    BenchPolicy m_policy;
};

} // namespace station
