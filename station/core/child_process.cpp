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
#include <utility>
#include <vector>

extern char** environ;

namespace station {
namespace {

constexpr int ERROR_TAIL_LINES = 20;
// One read a turn of the event loop: a child that writes without pause gets one of these per
// turn, and every other child and timer has its turn too.
constexpr qsizetype READ_CHUNK = 65536;
// A line of standard error is kept up to a chunk: the tail only has to say why a child ended.
constexpr qsizetype LONGEST_ERROR_LINE = READ_CHUNK;
// Once the child has ended, its pipes hold what it wrote and no more: at most 1 MiB, the most
// an unprivileged process can make a pipe hold (/proc/sys/fs/pipe-max-size). That much is
// read before its end is told; a process it left behind that still writes is not followed.
constexpr int READS_AFTER_END = (qsizetype{1} << 20) / READ_CHUNK;
// A child that gives half a chunk in one read writes far faster than fwload does (a line per
// percent of each kind): its next read waits a moment, so that following it costs the station
// little of a core (a chunk of short lines takes about 2 ms to follow), and the child waits
// on its full pipe meanwhile.
constexpr qsizetype FLOOD_READ = READ_CHUNK / 2;
constexpr int PAUSE_AFTER_FLOOD_MS = 20;

// The station's environment as a child gets it: PGPASSWORD stays out. libpq would take it
// as the site's password in every fwload, where only libpq's own files (~/.pgpass,
// PGPASSFILE, a service file) may give one; the rest, PGPASSFILE with it, goes on.
std::vector<char*> ChildEnvironment() {
    static constexpr char DROPPED[] = "PGPASSWORD=";
    std::vector<char*> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, DROPPED, sizeof DROPPED - 1) != 0) {
            environment.push_back(*entry);
        }
    }
    environment.push_back(nullptr);
    return environment;
}

int OpenPidfd(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// In the child, between fork and exec: async-signal-safe calls only.
[[noreturn]] void ExecChild(const char* path, char* const* argv, char* const* envp, int out,
                            int err, int report, pid_t parent) {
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
    ::execve(path, argv, envp);
    const int code = errno;
    (void)!::write(report, &code, sizeof code);
    ::_exit(127);
}

enum class ReadOutcome { Flood, Read, Empty, Ended };

// Reads once, at most a chunk, and passes on each whole line without its line feed. A line
// longer than `longest` is told to onTooLong and dropped up to its line feed (`dropping` says
// so across reads); what follows the last line feed stays pending, so that never more than
// `longest` is kept.
template <typename OnLine, typename OnTooLong>
ReadOutcome ReadLines(int fd, QByteArray& pending, bool& dropping, qsizetype longest, OnLine onLine,
                      OnTooLong onTooLong) {
    char buffer[READ_CHUNK];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) < 0 && errno == EINTR) {
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return ReadOutcome::Empty;
    }
    if (got <= 0) {
        return ReadOutcome::Ended; // its end, or an error after which nothing more comes
    }
    const char* rest = buffer;
    qsizetype left = got;
    while (left > 0) {
        const auto* feed =
            static_cast<const char*>(std::memchr(rest, '\n', static_cast<std::size_t>(left)));
        const qsizetype length = feed != nullptr ? feed - rest : left;
        if (dropping) {
            if (feed == nullptr) {
                break;
            }
            dropping = false;
        } else if (pending.size() + length > longest) {
            pending.clear();
            dropping = true;
            onTooLong();
            continue;
        } else if (feed == nullptr) {
            pending.append(rest, length);
            break;
        } else {
            pending.append(rest, length);
            onLine(std::exchange(pending, {}));
        }
        rest += length + 1;
        left -= length + 1;
    }
    return got >= FLOOD_READ ? ReadOutcome::Flood : ReadOutcome::Read;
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
    // execve would end the argument at the NUL: the child would be given another argument
    // than the one asked for (another file's path).
    for (const QByteArray& argument : arguments) {
        if (argument.contains('\0')) {
            *error = QStringLiteral("cannot start %1: an argument holds a NUL byte")
                         .arg(QFile::decodeName(program));
            return false;
        }
    }
    // Everything the child needs is made before fork: it only calls what is safe there.
    std::vector<QByteArray> storage{program};
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (QByteArray& argument : storage) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    const std::vector<char*> envp = ChildEnvironment();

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
        ExecChild(path.constData(), argv.data(), envp.data(), outPipe[1], errPipe[1], reportPipe[1],
                  parent);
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

bool ChildProcess::ReadOutput() {
    if (m_out < 0) {
        return false;
    }
    const ReadOutcome outcome = ReadLines(
        m_out, m_outPending.text, m_outPending.dropping, LONGEST_OUTPUT_LINE,
        [this](const QByteArray& line) { emit lineRead(line); }, [this] { emit lineTooLong(); });
    if (outcome == ReadOutcome::Ended) {
        // The end of its output: a last line without its line feed still counts.
        m_outNotifier.reset();
        ::close(m_out);
        m_out = -1;
        if (!m_outPending.text.isEmpty()) {
            emit lineRead(std::exchange(m_outPending.text, {}));
        }
    } else if (outcome == ReadOutcome::Flood) {
        PauseReading(m_outNotifier);
    }
    return outcome == ReadOutcome::Flood || outcome == ReadOutcome::Read;
}

bool ChildProcess::ReadErrors() {
    if (m_err < 0) {
        return false;
    }
    const ReadOutcome outcome = ReadLines(
        m_err, m_errPending.text, m_errPending.dropping, LONGEST_ERROR_LINE,
        [this](const QByteArray& line) { AddErrorLine(line); }, [] {});
    if (outcome == ReadOutcome::Ended) {
        m_errNotifier.reset();
        ::close(m_err);
        m_err = -1;
        if (!m_errPending.text.isEmpty()) {
            AddErrorLine(std::exchange(m_errPending.text, {}));
        }
    } else if (outcome == ReadOutcome::Flood) {
        PauseReading(m_errNotifier);
    }
    return outcome == ReadOutcome::Flood || outcome == ReadOutcome::Read;
}

void ChildProcess::PauseReading(std::unique_ptr<QSocketNotifier>& notifier) {
    if (!notifier || !notifier->isEnabled()) {
        return;
    }
    notifier->setEnabled(false);
    // The member outlives the timer, which ends with this object; the notifier may not.
    QTimer::singleShot(PAUSE_AFTER_FLOOD_MS, this, [&notifier] {
        if (notifier) {
            notifier->setEnabled(true);
        }
    });
}

void ChildProcess::AddErrorLine(const QByteArray& line) {
    m_errorTail.append(QString::fromUtf8(line));
    if (m_errorTail.size() > ERROR_TAIL_LINES) {
        m_errorTail.removeFirst();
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
    for (int read = 0; read < READS_AFTER_END && ReadOutput(); ++read) {
    }
    for (int read = 0; read < READS_AFTER_END && ReadErrors(); ++read) {
    }
    CloseAll();
    if (!m_outPending.text.isEmpty()) {
        emit lineRead(std::exchange(m_outPending.text, {}));
    }
    if (!m_errPending.text.isEmpty()) {
        AddErrorLine(std::exchange(m_errPending.text, {}));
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
