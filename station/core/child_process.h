// One child program, started with exact argument bytes (a path need not be UTF-8, which
// QProcess cannot pass): its standard output read in whole lines, the last lines of its
// standard error kept to say why it ended, its end seen through a pidfd. Nothing here
// blocks the event loop or spins, and a child that writes without pause, or a line without
// end, holds neither the loop nor more than a bounded amount of memory.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>
#include <memory>
#include <sys/types.h>

namespace station {

// The longest line of standard output passed on; fwload's longest JSON line is far shorter.
inline constexpr qsizetype LONGEST_OUTPUT_LINE = qsizetype{1} << 20;

class ChildProcess : public QObject {
    Q_OBJECT
public:
    explicit ChildProcess(QObject* parent = nullptr);
    // A child that still runs is killed and reaped: none outlives its owner.
    ~ChildProcess() override;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // `program`: a path, or a name looked for on PATH. False, with the reason, when it could
    // not be started (then `finished` never comes). An exec that fails is told later: the
    // child ends with status 127 and the reason is the last line of ErrorTail.
    bool Start(const QByteArray& program, const QList<QByteArray>& arguments, QString* error);
    bool Running() const { return m_pid > 0; }
    void Terminate(); // SIGTERM
    void Kill();      // SIGKILL
    // Kills the child if it still runs `ms` from now; TimedOut() then tells so.
    void KillAfter(int ms);
    bool TimedOut() const { return m_timedOut; }
    // The last lines of its standard error, oldest first.
    QStringList ErrorTail() const { return m_errorTail; }

signals:
    void lineRead(const QByteArray& line); // without its line feed
    // A line of standard output longer than LONGEST_OUTPUT_LINE: dropped up to its line feed.
    void lineTooLong();
    // exitStatus when it exited (signal 0), else the signal that ended it.
    void finished(int exitStatus, int signal);

private:
    // What follows the last line feed read; a line found too long is dropped to its end.
    struct PendingLine {
        QByteArray text;
        bool dropping = false;
    };

    void ReadExecReport();
    // One read at most, so that a child that writes without pause leaves the event loop its
    // turns (the notifiers fire again while there is more). Whether it read anything.
    bool ReadOutput();
    bool ReadErrors();
    // After a read that brought a flood: the next waits a moment.
    void PauseReading(std::unique_ptr<QSocketNotifier>& notifier);
    void AddErrorLine(const QByteArray& line);
    void Reap();
    void SendSignal(int signal);
    void CloseAll();

    pid_t m_pid = -1;
    int m_pidfd = -1;
    int m_out = -1;
    int m_err = -1;
    int m_report = -1; // closes at exec, or carries exec's errno
    QByteArray m_path;
    PendingLine m_outPending;
    PendingLine m_errPending;
    QStringList m_errorTail;
    std::unique_ptr<QSocketNotifier> m_exitNotifier;
    std::unique_ptr<QSocketNotifier> m_outNotifier;
    std::unique_ptr<QSocketNotifier> m_errNotifier;
    std::unique_ptr<QSocketNotifier> m_reportNotifier;
    QTimer m_deadline;
    bool m_timedOut = false;
};

// "Killed" for 9: the signal's name as the C library says it.
QString SignalDescription(int signal);
// Why a helper that KillAfter stopped failed: "COMMAND did not end within N s and was stopped".
QString StoppedAtDeadline(const QString& command, int deadlineMs);

} // namespace station
