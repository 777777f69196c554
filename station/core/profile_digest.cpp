#include "station/core/profile_digest.h"

#include <QCryptographicHash>
#include <QMetaObject>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace station {
namespace {

constexpr qsizetype CHUNK = 1 << 16;

struct Wanted {
    QString kind;
    QByteArray path; // exact bytes
};

// The whole file's SHA-256 in lower-case hex; empty when it could not be read, or the
// digest was given up.
QString FileSha256(const QByteArray& path, const std::atomic<bool>& cancel) {
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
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
    return whole ? QString::fromLatin1(hash.result().toHex()) : QString();
}

} // namespace

ProfileDigest::ProfileDigest(QObject* parent) : QObject(parent) {}

ProfileDigest::~ProfileDigest() {
    Cancel();
}

void ProfileDigest::Cancel() {
    ++m_generation;
    m_cancel = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
    m_cancel = false;
}

void ProfileDigest::Start(const Profile& profile) {
    Cancel();
    QList<Wanted> wanted;
    for (int index = 0; index < KIND_COUNT; ++index) {
        if (profile.entries[index].ticked) {
            wanted.append({KindName(static_cast<Kind>(index)), profile.entries[index].path});
        }
    }
    const quint64 generation = m_generation;
    m_thread = std::thread([this, wanted, generation] {
        QList<KindDigest> digests;
        bool ok = true;
        for (const Wanted& one : wanted) {
            const QString sha256 = FileSha256(one.path, m_cancel);
            if (sha256.isEmpty()) {
                ok = false;
                break;
            }
            digests.append({one.kind, sha256});
        }
        if (m_cancel) {
            return;
        }
        {
            const std::lock_guard<std::mutex> hold(m_lock);
            m_outcome = Outcome{generation, ok, ok ? digests : QList<KindDigest>{}};
        }
        // Told on the object's own thread, which takes the outcome under the lock.
        QMetaObject::invokeMethod(this, "Deliver", Qt::QueuedConnection);
    });
}

void ProfileDigest::Deliver() {
    std::optional<Outcome> outcome;
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        outcome.swap(m_outcome);
    }
    // A digest given up meanwhile is not told.
    if (outcome && outcome->generation == m_generation) {
        emit digested(outcome->ok, outcome->digests);
    }
}

} // namespace station
