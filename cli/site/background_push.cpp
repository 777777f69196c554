#include "cli/site/background_push.h"

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <sys/eventfd.h>
#include <unistd.h>

namespace fwcli {
namespace {

// One push gives up after this: a site this slow is as good as down for a bench, and the
// runs wait for the next try.
constexpr std::chrono::seconds PUSH_LIMIT{30};
// After the stop, how long the thread may take to notice it before it is left behind.
constexpr std::chrono::milliseconds STOP_LIMIT{500};

} // namespace

// What the thread and its owner share. The thread holds it too, so that a thread left
// behind at the end touches nothing that has gone.
struct BackgroundPush::Shared {
    fwsite::SiteConfig site;
    std::filesystem::path history;
    int stopFd = -1; // an eventfd: signalled, the push under way stops at once

    std::mutex lock;
    std::condition_variable changed;
    std::function<void(const SyncReport&)> onReport; // empty once Finish has returned
    bool kicked = false;
    bool finishing = false;
    bool finished = false; // Finish has returned
    bool stopped = false;  // its grace ran out: the push under way was stopped
    std::chrono::milliseconds grace{0};
    bool ended = false; // the thread's loop has ended

    ~Shared() {
        if (stopFd >= 0) {
            ::close(stopFd);
        }
    }

    std::string GraceInWords() const {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(grace).count();
        return seconds >= 1 ? std::to_string(seconds) + (seconds == 1 ? " second" : " seconds")
                            : std::to_string(grace.count()) + " ms";
    }

    void Run() {
        std::unique_lock held(lock);
        while (true) {
            changed.wait(held, [this] { return kicked || finishing; });
            if (!kicked) {
                break;
            }
            kicked = false;
            held.unlock();
            SyncReport report = SyncOutbox(site, history, true,
                                           {std::chrono::steady_clock::now() + PUSH_LIMIT, stopFd});
            held.lock();
            if (stopped && report.error) {
                // Said as what happened: the site took longer than fwload waits at its end.
                report.error =
                    "the site had not answered " + GraceInWords() + " after the last run";
            }
            if (onReport) {
                onReport(report);
            }
        }
        ended = true;
        changed.notify_all();
    }
};

BackgroundPush::BackgroundPush(fwsite::SiteConfig site, std::filesystem::path history,
                               std::function<void(const SyncReport&)> onReport)
    : shared_(std::make_shared<Shared>()) {
    shared_->site = std::move(site);
    shared_->history = std::move(history);
    shared_->onReport = std::move(onReport);
    shared_->stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([shared = shared_] { shared->Run(); });
}

BackgroundPush::~BackgroundPush() {
    Finish(std::chrono::milliseconds(0));
}

void BackgroundPush::Kick() {
    const std::lock_guard held(shared_->lock);
    if (!shared_->finishing) {
        shared_->kicked = true;
        shared_->changed.notify_all();
    }
}

void BackgroundPush::Finish(std::chrono::milliseconds grace) {
    std::unique_lock held(shared_->lock);
    if (shared_->finishing) { // by another call: once it has returned, so may this one
        shared_->changed.wait(held, [this] { return shared_->finished; });
        return;
    }
    shared_->finishing = true;
    shared_->changed.notify_all();
    const auto hasEnded = [this] { return shared_->ended; };
    shared_->grace = grace;
    if (!shared_->changed.wait_for(held, grace, hasEnded)) {
        shared_->stopped = true;
        // Without an eventfd there is nothing to signal: the push ends at its own limit.
        if (shared_->stopFd >= 0) {
            const std::uint64_t one = 1;
            while (::write(shared_->stopFd, &one, sizeof one) < 0 && errno == EINTR) {
            }
        }
        shared_->changed.wait_for(held, STOP_LIMIT, hasEnded);
    }
    // From here on the thread, should it still be under way, tells nobody.
    shared_->onReport = nullptr;
    shared_->finished = true;
    shared_->changed.notify_all();
    const bool ended = shared_->ended;
    held.unlock();
    if (ended) {
        thread_.join();
    } else {
        thread_.detach(); // it holds what it uses, and ends with its push
    }
}

} // namespace fwcli
