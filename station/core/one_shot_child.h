// The station's short-lived fwload children, whose whole output is their answer (the files'
// check before arming, the history read): started with exact argument bytes, stopped at a
// deadline, and their end told once, always, in one wording.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>

namespace station {

class ChildProcess;

struct OneShotCommand {
    QString name;       // as a message names it: "fwload --history"
    QByteArray program; // a path, or a name looked for on PATH
    QList<QByteArray> arguments;
    int deadlineMs = 0; // a child still running this long is stopped
};

struct OneShotEnd {
    // Empty when the child exited with status 0. Otherwise how it ended, in words: "NAME
    // did not end within 30 s and was stopped", "NAME ended by signal 9 (Killed)" or "NAME
    // exited with status 2", the last two followed by ": " and the last lines it wrote to
    // standard error, when it wrote any; or why it could not be started.
    QString why;
    bool stopped = false; // at its deadline
    int exitStatus = -1;  // as it exited; -1 when it did not (a signal, or never started)
};

// Starts the command as a child of `owner`: each line of its standard output goes to
// onLine, and onEnd is called once, always, also when the command could not be started
// (then after the caller has returned). Returns the child, which deletes itself once ended;
// deleting it first gives the command up: it is stopped, and onEnd is not called.
ChildProcess* RunOneShot(QObject* owner, const OneShotCommand& command,
                         std::function<void(const QByteArray& line)> onLine,
                         std::function<void(const OneShotEnd& end)> onEnd);

} // namespace station
