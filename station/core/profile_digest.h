// The SHA-256 of each ticked kind's file, over the whole file as the history records it,
// worked out on a thread of its own: a database of hundreds of megabytes holds neither the
// window nor a run up. The station compares it with what the site's history holds of a
// device.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "station/core/profile.h"

namespace station {

struct KindDigest {
    QString kind;   // "firmware", ..., as the history names it
    QString sha256; // lower-case hex

    bool operator==(const KindDigest&) const = default;
};

class ProfileDigest : public QObject {
    Q_OBJECT
public:
    explicit ProfileDigest(QObject* parent = nullptr);
    ~ProfileDigest() override; // a digest under way is given up, its thread joined

    // Digests the profile's ticked files; one under way is given up, and only this one's
    // end is told.
    void Start(const Profile& profile);
    // Gives up the digest under way; nothing is told of it.
    void Cancel();

signals:
    // Each ticked kind's digest, in the order they are sent; ok is false when a file could
    // not be read whole (then the digests are none).
    void digested(bool ok, const QList<station::KindDigest>& digests);

private:
    struct Outcome {
        quint64 generation;
        bool ok;
        std::vector<std::pair<std::string, std::string>> digests; // kind, sha256
    };

    // On the object's own thread: tells the outcome the digest's thread left, if any yet.
    void Deliver();

    std::thread m_thread;
    std::atomic<bool> m_cancel{false};
    quint64 m_generation = 0; // of the digest whose end is told
    std::mutex m_lock;        // the outcome is handed over under it
    std::optional<Outcome> m_outcome;
    QTimer m_poll; // runs while a digest is under way
};

} // namespace station
