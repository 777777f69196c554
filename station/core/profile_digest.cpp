#include "station/core/profile_digest.h"

#include <QCryptographicHash>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace station {
namespace {

constexpr qsizetype CHUNK = 1 << 16;
// How often the outcome is looked for while a digest is under way: soon enough for a tile.
constexpr int POLL_MS = 50;

// What the digest's thread is given and gives back holds no Qt container: their data,
// shared behind a reference count, stays on the object's thread.
struct Wanted {
    std::string kind;
    std::string path; // exact bytes
};

// The whole file's SHA-256 in lower-case hex; empty when it could not be read, or the
// digest was given up.
std::string FileSha256(const std::string& path, const std::atomic<bool>& cancel) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return {};
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::vector<char> buffer(CHUNK);
    bool whole = false;
    while (!cancel.load(std::memory_order_relaxed)) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            whole = got == 0;
            break;
        }
        hash.addData(QByteArrayView(buffer.data(), got));
    }
    ::close(fd);
    return whole ? hash.result().toHex().toStdString() : std::string();
}

} // namespace

ProfileDigest::ProfileDigest(QObject* parent) : QObject(parent) {
    m_poll.setInterval(POLL_MS);
    connect(&m_poll, &QTimer::timeout, this, &ProfileDigest::Deliver);
}

ProfileDigest::~ProfileDigest() {
    Cancel();
}

void ProfileDigest::Cancel() {
    m_poll.stop();
    ++m_generation;
    m_cancel = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
    m_cancel = false;
}

void ProfileDigest::Start(const Profile& profile) {
    Cancel();
    {
        // One the digest given up left just before its end.
        const std::lock_guard<std::mutex> hold(m_lock);
        m_outcome.reset();
    }
    std::vector<Wanted> wanted;
    for (int index = 0; index < KIND_COUNT; ++index) {
        if (profile.entries[index].ticked) {
            const QByteArray path = profile.entries[index].path;
            wanted.push_back(
                {KindName(static_cast<Kind>(index)).toStdString(),
                 std::string(path.constData(), static_cast<std::size_t>(path.size()))});
        }
    }
    const quint64 generation = m_generation;
    m_thread = std::thread([this, wanted, generation] {
        std::vector<std::pair<std::string, std::string>> digests;
        bool ok = true;
        for (const Wanted& one : wanted) {
            std::string sha256 = FileSha256(one.path, m_cancel);
            if (sha256.empty()) {
                ok = false;
                break;
            }
            digests.emplace_back(one.kind, std::move(sha256));
        }
        if (m_cancel) {
            return;
        }
        {
            const std::lock_guard<std::mutex> hold(m_lock);
            m_outcome = Outcome{generation, ok, ok ? std::move(digests) : decltype(digests){}};
        }
    });
    // The object's own thread looks for the outcome: the digest's thread touches no Qt
    // object, and its hand-over is the standard mutex alone.
    m_poll.start();
}

void ProfileDigest::Deliver() {
    std::optional<Outcome> outcome;
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        outcome.swap(m_outcome);
    }
    // A digest given up meanwhile is not told.
    if (!outcome || outcome->generation != m_generation) {
        return;
    }
    m_poll.stop();
    QList<KindDigest> digests;
    for (const auto& [kind, sha256] : outcome->digests) {
        digests.append({QString::fromStdString(kind), QString::fromStdString(sha256)});
    }
    emit digested(outcome->ok, digests);
}

} // namespace station
