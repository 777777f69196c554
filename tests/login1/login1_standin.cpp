// A stand-in for logind on a private bus: it owns org.freedesktop.login1 and answers
// Manager.Inhibit with the write end of a pipe, keeping the read end to see when the caller
// lets go (the pipe hangs up once every copy of the write end is closed). Each call, its
// answer and its release is recorded on a line of its own, with how far the device had got
// at that moment (from the simulator's traffic log).
//
//   fwload-test-login1 --address ADDRESS --record FILE [--device-log FILE]
//                      [--answer-after-ms MS | --silent]
//
// Prints "READY" once the name is owned. Record lines:
//   inhibit N starts=S packets=P args=WHAT|WHO|WHY|MODE
//   answer N starts=S packets=P
//   release N starts=S packets=P
// S counts the device's "start data" events (one per file whose data phase began), P its
// accepted packets.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

struct Options {
    QString address;
    std::string recordPath;
    std::string deviceLog;
    int answerAfterMs = 0;
    bool silent = false;
};

class Record {
public:
    Record(const std::string& path, std::string deviceLog)
        : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644)),
          deviceLog_(std::move(deviceLog)) {}

    bool ok() const { return fd_ >= 0; }

    void Write(const std::string& event, int number, const std::string& rest = {}) {
        std::lock_guard guard(lock_);
        std::string line = event + " " + std::to_string(number) + " " + DeviceProgress();
        if (!rest.empty()) {
            line += " " + rest;
        }
        line += '\n';
        // One write per line: the test reads the file while it grows.
        if (::write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            std::perror("record");
        }
    }

private:
    std::string DeviceProgress() const {
        int starts = 0;
        int packets = 0;
        if (!deviceLog_.empty()) {
            std::ifstream log(deviceLog_);
            std::string line;
            while (std::getline(log, line)) {
                if (log.eof()) {
                    break; // a line still being written
                }
                if (line == "EV start data") {
                    ++starts;
                } else if (line.starts_with("EV packet ") && line.ends_with(" ok")) {
                    ++packets;
                }
            }
        }
        return "starts=" + std::to_string(starts) + " packets=" + std::to_string(packets);
    }

    int fd_;
    std::string deviceLog_;
    std::mutex lock_;
};

class Login1Manager final : public QDBusVirtualObject {
public:
    Login1Manager(const Options& options, Record& record, QDBusConnection bus)
        : options_(options), record_(record), bus_(std::move(bus)) {}

    QString introspect(const QString&) const override {
        return QStringLiteral("<interface name=\"org.freedesktop.login1.Manager\">"
                              "<method name=\"Inhibit\">"
                              "<arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
                              "<arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
                              "<arg type=\"h\" direction=\"out\"/></method></interface>");
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
        if (message.interface() != QStringLiteral("org.freedesktop.login1.Manager") ||
            message.member() != QStringLiteral("Inhibit")) {
            return false;
        }
        const int number = ++calls_;
        std::string arguments;
        for (const QVariant& argument : message.arguments()) {
            arguments += (arguments.empty() ? "" : "|") + argument.toString().toStdString();
        }
        record_.Write("inhibit", number, "args=" + arguments);
        message.setDelayedReply(true);
        if (options_.silent) {
            return true;
        }
        QTimer::singleShot(options_.answerAfterMs,
                           [this, message, number] { Answer(message, number); });
        return true;
    }

private:
    void Answer(const QDBusMessage& call, int number) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            std::perror("pipe2");
            std::exit(1);
        }
        record_.Write("answer", number);
        {
            // The descriptor is copied into the reply; ours is closed at once, so that the
            // caller's copy is the last one.
            const QDBusMessage reply =
                call.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(ends[1])));
            ::close(ends[1]);
            bus_.send(reply);
        }
        std::thread([this, readEnd = ends[0], number] {
            pollfd hangUp{readEnd, POLLIN, 0};
            while (::poll(&hangUp, 1, -1) < 0) {
            }
            record_.Write("release", number);
            ::close(readEnd);
        }).detach();
    }

    const Options& options_;
    Record& record_;
    QDBusConnection bus_;
    int calls_ = 0;
};

bool Parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        const bool hasValue = i + 1 < argc;
        if (flag == "--address" && hasValue) {
            options.address = QString::fromLocal8Bit(argv[++i]);
        } else if (flag == "--record" && hasValue) {
            options.recordPath = argv[++i];
        } else if (flag == "--device-log" && hasValue) {
            options.deviceLog = argv[++i];
        } else if (flag == "--answer-after-ms" && hasValue) {
            options.answerAfterMs = std::atoi(argv[++i]);
        } else if (flag == "--silent") {
            options.silent = true;
        } else {
            return false;
        }
    }
    return !options.address.isEmpty() && !options.recordPath.empty();
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!Parse(argc, argv, options)) {
        std::fprintf(stderr, "usage: fwload-test-login1 --address ADDRESS --record FILE "
                             "[--device-log FILE] [--answer-after-ms MS | --silent]\n");
        return 2;
    }
    QCoreApplication application(argc, argv);
    Record record(options.recordPath, options.deviceLog);
    if (!record.ok()) {
        std::perror(options.recordPath.c_str());
        return 1;
    }
    QDBusConnection bus = QDBusConnection::connectToBus(options.address, QStringLiteral("login1"));
    Login1Manager manager(options, record, bus);
    if (!bus.isConnected() ||
        !bus.registerVirtualObject(QStringLiteral("/org/freedesktop/login1"), &manager) ||
        !bus.registerService(QStringLiteral("org.freedesktop.login1"))) {
        std::fprintf(stderr, "fwload-test-login1: cannot serve on %s\n",
                     qPrintable(options.address));
        return 1;
    }
    std::printf("READY\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}
