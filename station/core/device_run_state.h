// What the station knows of one device's run, as that device's fwload child reports it:
// the state a tile shows and a screen reader says.
#pragma once

#include <QByteArray>
#include <QString>

namespace station {

enum class RunPhase {
    Starting,  // the child runs; the device has not answered yet
    Connected, // the device answered; its files are being checked
    Sending,   // a kind is being sent
    Passed,    // every ticked kind was sent
    Failed,    // the transfer failed, or the child crashed, hung or ended otherwise
    Refused,   // nothing was sent: the model does not take a kind, or a file was refused
};

struct DeviceRunState {
    QByteArray port;  // the device's path, exact bytes
    QString portText; // the same for showing: a byte that is not UTF-8 as U+FFFD
    QString model;    // empty until the device answered
    QString serial;   // the port's USB serial number; empty when it has none
    RunPhase phase = RunPhase::Starting;
    QString kind;     // the kind being sent, or the last one: "firmware", "voice", ...
    int percent = 0;  // of that kind
    qint64 bytes = 0; // the device has accepted, of that kind's total
    qint64 total = 0;
    qint64 elapsedMs = 0; // since the run started; stops at its end
    QString reason;       // why it failed or was refused
    int runNumber = 0;    // the runs on this port this session, from 1: a replug is a new run

    bool Ended() const {
        return phase == RunPhase::Passed || phase == RunPhase::Failed || phase == RunPhase::Refused;
    }
};

// The phase in words: "waiting for the device", "checking files", "sending", "passed",
// "failed", "refused". Colour is never the only sign of a state.
QString PhaseInWords(RunPhase phase);

// What a screen reader says of a tile: "/dev/ttyACM1: passed",
// "/dev/ttyACM1: sending firmware, 41%", "/dev/ttyACM1: failed: <reason>".
QString AccessibleSummary(const DeviceRunState& state);

} // namespace station
