#include "station/core/child_process.h"

#include <QFile>
#include <QStandardPaths>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace station {
namespace {

constexpr int ERROR_TAIL_LINES = 20;
constexpr qsizetype READ_CHUNK = 65536;

int OpenPidfd(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// In the child, between fork and exec: async-signal-safe calls only.
[[noreturn]] void ExecChild(const char* path, char* const* argv, int out, int err, int report,
                            pid_t parent) {
    // A station that dies stops its children as SIGTERM stops fwload.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) {
        ::_exit(127);
    }
    // What the station ignores or blocks is no business of the child: SIGTERM must stop it.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD}) {
        ::sigaction(signal, &defaults, nullptr);
    }
    const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (devNull < 0 || ::dup2(devNull, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) {
        const int code = errno;
        (void)!::write(report, &code, sizeof code);
        ::_exit(127);
    }
    // Only the three standard descriptors go on; the report pipe closes at exec too.
    ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execve(path, argv, environ);
    const int code = errno;
    (void)!::write(report, &code, sizeof code);
    ::_exit(127);
}

// Reads all the pipe holds now and passes on each whole line, without its line feed; what
// follows the last line feed stays pending, cleared when it grows past keepAtMost (0: never).
// True once the pipe has ended.
template <typename OnLine>
bool ReadLines(int fd, QByteArray& pending, qsizetype keepAtMost, OnLine onLine) {
    char buffer[READ_CHUNK];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            pending.append(buffer, got);
            qsizetype start = 0;
            for (qsizetype end; (end = pending.indexOf('\n', start)) >= 0; start = end + 1) {
                onLine(pending.mid(start, end - start));
            }
            pending.remove(0, start);
            if (keepAtMost > 0 && pending.size() > keepAtMost) {
                pending.clear();
            }
            continue;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        return got == 0;
    }
}

// Waits for the child's end and reaps it.
void ReapNow(pid_t pid) {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED) != 0 && errno == EINTR) {
    }
}

QByteArray ResolveProgram(const QByteArray& program) {
    if (program.contains('/')) {
        return program;
    }
    const QString found = QStandardPaths::findExecutable(QFile::decodeName(program));
    return found.isEmpty() ? QByteArray() : QFile::encodeName(found);
}

} // namespace

QString SignalDescription(int signal) {
    const char* text = ::sigdescr_np(signal);
    return text != nullptr ? QString::fromUtf8(text) : QStringLiteral("unknown signal");
}

QString StoppedAtDeadline(const QString& command, int deadlineMs) {
    return QStringLiteral("%1 did not end within %2 s and was stopped")
        .arg(command)
        .arg(deadlineMs / 1000.0, 0, 'g', 3);
}

ChildProcess::ChildProcess(QObject* parent) : QObject(parent) {
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        if (Running()) {
            m_timedOut = true;
            Kill();
        }
    });
}

ChildProcess::~ChildProcess() {
    if (m_pid > 0) {
        SendSignal(SIGKILL);
        ReapNow(m_pid);
        m_pid = -1;
    }
    CloseAll();
}

bool ChildProcess::Start(const QByteArray& program, const QList<QByteArray>& arguments,
                         QString* error) {
    const QByteArray path = ResolveProgram(program);
    if (path.isEmpty()) {
        *error = QStringLiteral("cannot start %1: not found").arg(QFile::decodeName(program));
        return false;
    }
    // Everything the child needs is made before fork: it only calls what is safe there.
    std::vector<QByteArray> storage{program};
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (QByteArray& argument : storage) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    int outPipe[2], errPipe[2], reportPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0) {
        *error = QStringLiteral("cannot start fwload: %1").arg(QString::fromUtf8(strerror(errno)));
        return false;
    }
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        *error = QStringLiteral("cannot start fwload: %1").arg(QString::fromUtf8(strerror(errno)));
        return false;
    }
    if (::pipe2(reportPipe, O_CLOEXEC) != 0) {
        for (const int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) {
            ::close(fd);
        }
        *error = QStringLiteral("cannot start fwload: %1").arg(QString::fromUtf8(strerror(errno)));
        return false;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ExecChild(path.constData(), argv.data(), outPipe[1], errPipe[1], reportPipe[1], parent);
    }
    for (const int fd : {outPipe[1], errPipe[1], reportPipe[1]}) {
        ::close(fd);
    }
    if (pid < 0) {
        const int code = errno;
        for (const int fd : {outPipe[0], errPipe[0], reportPipe[0]}) {
            ::close(fd);
        }
        *error = QStringLiteral("cannot start fwload: %1").arg(QString::fromUtf8(strerror(code)));
        return false;
    }
    // The report pipe closes at exec, or carries exec's errno. It is read when it becomes
    // readable, not waited for here: with several children starting on a busy machine, the
    // wait for each to reach exec held the window up for tens of milliseconds.
    m_pid = pid;
    m_out = outPipe[0];
    m_err = errPipe[0];
    m_report = reportPipe[0];
    m_path = path;
    m_pidfd = OpenPidfd(pid);
    if (m_pidfd < 0) {
        const int failure = errno;
        Kill();
        ReapNow(pid);
        m_pid = -1;
        CloseAll();
        *error =
            QStringLiteral("cannot follow fwload: %1").arg(QString::fromUtf8(strerror(failure)));
        return false;
    }
    for (const int fd : {m_out, m_err, m_report}) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    m_reportNotifier = std::make_unique<QSocketNotifier>(m_report, QSocketNotifier::Read);
    connect(m_reportNotifier.get(), &QSocketNotifier::activated, this,
            &ChildProcess::ReadExecReport);
    m_outNotifier = std::make_unique<QSocketNotifier>(m_out, QSocketNotifier::Read);
    m_errNotifier = std::make_unique<QSocketNotifier>(m_err, QSocketNotifier::Read);
    m_exitNotifier = std::make_unique<QSocketNotifier>(m_pidfd, QSocketNotifier::Read);
    connect(m_outNotifier.get(), &QSocketNotifier::activated, this, &ChildProcess::ReadOutput);
    connect(m_errNotifier.get(), &QSocketNotifier::activated, this, &ChildProcess::ReadErrors);
    connect(m_exitNotifier.get(), &QSocketNotifier::activated, this, &ChildProcess::Reap);
    return true;
}

void ChildProcess::SendSignal(int signal) {
    if (m_pid <= 0) {
        return;
    }
    // Through the pidfd where there is one: it can never reach another process.
    if (m_pidfd >= 0) {
        ::syscall(SYS_pidfd_send_signal, m_pidfd, signal, nullptr, 0U);
    } else {
        ::kill(m_pid, signal);
    }
}

void ChildProcess::Terminate() {
    SendSignal(SIGTERM);
}

void ChildProcess::Kill() {
    SendSignal(SIGKILL);
}

void ChildProcess::KillAfter(int ms) {
    m_deadline.start(ms);
}

void ChildProcess::ReadExecReport() {
    if (m_report < 0) {
        return;
    }
    int code = 0;
    ssize_t got;
    while ((got = ::read(m_report, &code, sizeof code)) < 0 && errno == EINTR) {
    }
    if (got < 0 && errno == EAGAIN) {
        return;
    }
    m_reportNotifier.reset();
    ::close(m_report);
    m_report = -1;
    // The child ends with status 127; its end then says why.
    if (got == static_cast<ssize_t>(sizeof code)) {
        m_errorTail.append(QStringLiteral("cannot start %1: %2")
                               .arg(QFile::decodeName(m_path), QString::fromUtf8(strerror(code))));
    }
}

void ChildProcess::ReadOutput() {
    if (m_out < 0 || !ReadLines(m_out, m_outPending, 0,
                                [this](const QByteArray& line) { emit lineRead(line); })) {
        return;
    }
    // The end of its output: a last line without its line feed still counts.
    m_outNotifier.reset();
    ::close(m_out);
    m_out = -1;
    if (!m_outPending.isEmpty()) {
        emit lineRead(std::exchange(m_outPending, {}));
    }
}

void ChildProcess::ReadErrors() {
    // A line without end is not kept whole past a chunk.
    if (m_err < 0 || !ReadLines(m_err, m_errPending, READ_CHUNK, [this](const QByteArray& line) {
            m_errorTail.append(QString::fromUtf8(line));
            if (m_errorTail.size() > ERROR_TAIL_LINES) {
                m_errorTail.removeFirst();
            }
        })) {
        return;
    }
    m_errNotifier.reset();
    ::close(m_err);
    m_err = -1;
    if (!m_errPending.isEmpty()) {
        m_errorTail.append(QString::fromUtf8(std::exchange(m_errPending, {})));
    }
}

void ChildProcess::Reap() {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG) != 0 ||
        info.si_pid == 0) {
        return;
    }
    m_pid = -1;
    m_exitNotifier.reset();
    // What it wrote before it ended is read before its end is told.
    ReadExecReport();
    ReadOutput();
    ReadErrors();
    CloseAll();
    if (!m_outPending.isEmpty()) {
        emit lineRead(std::exchange(m_outPending, {}));
    }
    if (info.si_code == CLD_EXITED) {
        emit finished(info.si_status, 0);
    } else {
        emit finished(-1, info.si_status);
    }
}

void ChildProcess::CloseAll() {
    m_exitNotifier.reset();
    m_outNotifier.reset();
    m_errNotifier.reset();
    m_reportNotifier.reset();
    for (int* fd : {&m_pidfd, &m_out, &m_err, &m_report}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
}

} // namespace station
