// What one fwload child's JSON events make of its device's run: each line read updates
// the run's state; the child's end without a result is a failure with the reason in words.
#pragma once

#include <QByteArray>
#include <QString>

#include "station/core/device_run_state.h"

namespace station {

class ChildEvents {
public:
    // Applies one line of the child's standard output; whether the state changed. A line
    // that is not JSON, an event not known here, or anything after the result changes
    // nothing.
    bool Apply(const QByteArray& line, DeviceRunState& state);
    // The child ended: a run without a result failed, and the reason says how it ended.
    // exitStatus when it exited (signal 0), else the signal that ended it; `lastSaid`: the
    // last line of its standard error, told when no error event said why.
    void ApplyEnd(int exitStatus, int signal, const QString& lastSaid, DeviceRunState& state) const;

private:
    QString m_lastError;     // the latest `error` event: why a failure came
    bool m_modelTold = true; // the device's banner told its model
};

} // namespace station
