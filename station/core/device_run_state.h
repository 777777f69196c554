// What the station knows of one slot of the bench and the run of the device in it, as that
// device's fwload child reports it: the state a tile shows and a screen reader says.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include "station/core/profile.h"

namespace station {

enum class RunPhase {
    Empty,     // no device in the slot, and no result to show
    Waiting,   // a device is plugged in; the station is not armed
    Starting,  // the child runs; the device has not answered yet
    Connected, // the device answered; its files are being checked
    Sending,   // a kind is being sent
    Passed,    // every ticked kind was sent
    Failed,    // the transfer failed, or the child crashed, hung or ended otherwise
    Refused,   // nothing was sent: the model does not take a kind, or a file was refused
};

struct DeviceRunState {
    QString slot;         // the physical place: the same for every device plugged in there
    QString slotLabel;    // how the operator knows it: "Slot 1", "Left hub 3", "USB 1.4.2"
    bool present = false; // a device is in the slot now (false: unplugged, or never one)
    QByteArray port;      // the device's path, exact bytes
    QString portText;     // the same for showing: a byte that is not UTF-8 as U+FFFD
    QString model;        // as the device names itself ("PX30"); empty until it answered
    QString serial;       // the port's USB serial number; empty when it has none
    RunPhase phase = RunPhase::Empty;
    QString set;       // the signed set the run sends, "NAME VERSION"; empty: files by hand
    QList<Kind> kinds; // the run's ticked kinds, in the order they are sent
    QList<Kind> taken; // the kinds the device takes, once it answered
    QString kind;      // the kind being sent, or the last one: "firmware", "voice", ...
    int percent = 0;   // of that kind
    qint64 bytes = 0;  // the device has accepted, of that kind's total
    qint64 total = 0;
    QList<qint64> kindBytes;    // each ticked kind's size: its file's until its transfer tells
    qint64 elapsedMs = 0;       // since the run started; stops at its end
    qint64 sendingSinceMs = -1; // when the first kind's transfer started, in elapsedMs's time
    QString reason;             // why it failed or was refused
    // The site's word on the device: "updated at bench-3 on 2 Jan with these files" when
    // the site holds a success of this serial number with the armed files; empty otherwise.
    QString siteWarning;
    int runNumber = 0; // the runs in this slot this session, from 1

    bool Ended() const {
        return phase == RunPhase::Passed || phase == RunPhase::Failed || phase == RunPhase::Refused;
    }
    bool Running() const {
        return phase == RunPhase::Starting || phase == RunPhase::Connected ||
               phase == RunPhase::Sending;
    }
    // The kind being sent among the ticked ones, from 1; 0 when none is.
    int KindNumber() const;
    // Of all the run's ticked kinds, 0 to 100.
    int OverallPercent() const;
    // How long the rest should take at the rate so far; -1 while that cannot be told.
    qint64 LeftMs() const;
};

// The phase in words: "empty, waiting for a device", "plugged in, not armed",
// "identifying", "checking files", "sending", "passed", "failed", "refused". Colour is
// never the only sign of a state.
QString PhaseInWords(RunPhase phase);

// The state in words, as a tile's outcome line and a screen reader say it: "passed",
// "sending voice (kind 2 of 3), 41%, 67% in all, about 0:35 left", "failed while sending voice
// (kind 2 of 3) at 41%: <reason>", "unplugged; last: passed".
QString StateInWords(const DeviceRunState& state);

// What a screen reader says of a tile: "<slot>, <port>: <state in words>", or
// "<slot>: empty, waiting for a device".
QString AccessibleSummary(const DeviceRunState& state);

// "1:05": minutes and seconds.
QString MinutesSeconds(qint64 ms);

} // namespace station
