#include "device/reply_handoff.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>

namespace {

constexpr char BANNER[] = "BOOTLOADER";
constexpr int BANNER_LENGTH = 10;

// How far g_rxText may hold anything but zeros. Only a publication stores other bytes
// there, so past its last block all is zero already: clearing the whole text for every
// one-byte reply would only cost time.
int g_rxTextDirty = RX_TEXT_SIZE;

// Raised under its lock, so that a waiter that read it under the lock cannot miss a raise.
std::atomic<std::uint32_t> g_workerWake{0};
std::mutex g_workerWakeLock;
std::condition_variable g_workerWoken;

// The answer to the last identification request (under g_rxLock): its first 25 bytes from
// the banner's block on, and how many of the banner's 25 characters are still to come.
BannerAnswer g_bannerAnswer;
int g_bannerRest = 0;
// Read by the worker without the lock.
std::atomic<bool> g_bannerRestAwaited{false};

} // namespace

namespace {

int LastB(const char* block, int count) {
    int lastB = 0;
    for (int i = 0; i < count; ++i) {
        if (block[i] == 'B') {
            lastB = i;
        }
    }
    return lastB;
}

bool BannerAt(const char* block, int count, int position) {
    return position + BANNER_LENGTH <= count &&
           std::memcmp(block + position, BANNER, BANNER_LENGTH) == 0;
}

bool IsLineEnd(char c) {
    return c == '\r' || c == '\n';
}

void KeepAnswerBytes(const char* bytes, int count) {
    const int kept = std::min(count, BANNER_BLOCK_LENGTH - g_bannerAnswer.length);
    std::memcpy(g_bannerAnswer.bytes + g_bannerAnswer.length, bytes, kept);
    g_bannerAnswer.length += kept;
}

// A block that holds the banner begins a new answer. Returns the end of the bytes set
// aside from the reply bytes: the banner, its model name and the line end after them (from
// lastB on).
int BeginBannerAnswer(const char* block, int taken, int lastB) {
    ForgetBannerAnswer();
    KeepAnswerBytes(block, taken);
    const int bodyEnd = lastB + BANNER_BLOCK_LENGTH;
    const bool lineEnded = std::any_of(block + lastB + BANNER_LENGTH, block + taken, IsLineEnd);
    g_bannerRest = lineEnded ? 0 : std::max(0, bodyEnd - taken);
    int end = std::min(taken, bodyEnd);
    while (end < taken && IsLineEnd(block[end])) {
        ++end;
    }
    return end;
}

// A delivery without a banner, after one whose rest is still to come: its first bytes
// continue the answer, up to the banner's 25th character or a line end. They still count
// as reply bytes: only a banner in one piece is told from a reply by its place, and a rest
// that lands in an exchange leaves that exchange unsafe, as any other byte besides its
// reply does.
void ContinueBannerAnswer(const char* block, int taken) {
    int end = 0;
    while (end < taken && end < g_bannerRest && !IsLineEnd(block[end])) {
        ++end;
    }
    KeepAnswerBytes(block, end);
    g_bannerRest = end < taken ? 0 : g_bannerRest - end;
}

} // namespace

void ForgetBannerAnswer() {
    g_bannerAnswer = BannerAnswer{};
    g_bannerRest = 0;
    g_bannerRestAwaited.store(false, std::memory_order_relaxed);
}

BannerAnswer CurrentBannerAnswer() {
    std::lock_guard delivery(g_rxLock);
    return g_bannerAnswer;
}

bool BannerAnswerTellsModel() {
    std::lock_guard delivery(g_rxLock);
    return g_bannerAnswer.length >= MODEL_TOLD_LENGTH;
}

bool BannerRestAwaited() {
    return g_bannerRestAwaited.load(std::memory_order_acquire);
}

bool BlockHoldsBanner(const char* block, int count) {
    return BannerAt(block, count, LastB(block, count));
}

void PublishDelivery(const char* block, int taken) {
    for (int i = 0; i < taken; ++i) {
        g_rxText[i].store(block[i], std::memory_order_relaxed);
    }
    for (int i = taken; i < g_rxTextDirty; ++i) {
        g_rxText[i].store(0, std::memory_order_relaxed);
    }
    g_rxTextDirty = taken;
    // A keep-alive answer that lands during a run is no reply to anything the worker
    // asked: the banner, its model name and the line end after them are set aside, and
    // only the bytes around them count as reply bytes.
    int bannerStart = taken;
    int bannerEnd = taken;
    if (const int lastB = LastB(block, taken); BannerAt(block, taken, lastB)) {
        bannerStart = lastB;
        bannerEnd = BeginBannerAnswer(block, taken, lastB);
    } else if (g_bannerRest > 0) {
        ContinueBannerAnswer(block, taken);
    }
    g_bannerRestAwaited.store(g_bannerRest > 0, std::memory_order_release);
    int replyBytes = g_rxReplyBytes.load(std::memory_order_relaxed);
    for (int i = 0; i < taken; ++i) {
        if (i >= bannerStart && i < bannerEnd) {
            continue;
        }
        if (replyBytes < RX_HEAD_SIZE) {
            g_rxHead[replyBytes].store(block[i], std::memory_order_relaxed);
        }
        ++replyBytes;
    }
    g_rxReplyBytes.store(replyBytes, std::memory_order_relaxed);
    g_rxArrived.store(1, std::memory_order_release);
    g_rxCount.fetch_add(taken, std::memory_order_release);
    WakeWorker();
}

std::uint32_t WorkerWakeCount() {
    return g_workerWake.load();
}

void WakeWorker() {
    {
        std::lock_guard lock(g_workerWakeLock);
        g_workerWake.fetch_add(1);
    }
    g_workerWoken.notify_all();
}

void AwaitWorkerWake(std::uint32_t seen) {
    std::unique_lock lock(g_workerWakeLock);
    g_workerWoken.wait(lock, [seen] { return g_workerWake.load() != seen; });
}

void AwaitWorkerWakeUntil(std::uint32_t seen, std::int64_t deadlineNs) {
    // The library waits on the monotonic clock itself (pthread_cond_clockwait), to the
    // nanosecond that the timers allow.
    const std::chrono::steady_clock::time_point deadline{std::chrono::nanoseconds(deadlineNs)};
    std::unique_lock lock(g_workerWakeLock);
    g_workerWoken.wait_until(lock, deadline, [seen] { return g_workerWake.load() != seen; });
}

void AdvanceTick() {
    g_tickCount.fetch_add(1);
    WakeWorker();
}

void ResetReplyHandoff() {
    for (int i = 0; i < g_rxTextDirty; ++i) {
        g_rxText[i].store(0, std::memory_order_relaxed);
    }
    for (auto& byte : g_rxHead) {
        byte.store(0, std::memory_order_relaxed);
    }
    g_rxTextDirty = 0;
    ForgetBannerAnswer();
    g_rxReplyBytes = 0;
    g_rxCount = 0;
    g_rxArrived = 0;
    g_tickCount = 0;
}
