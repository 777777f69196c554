#include "device/reply_handoff.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstring>

namespace {

constexpr char BANNER[] = "BOOTLOADER";
constexpr int BANNER_LENGTH = 10;
// The banner, five more characters and the ten of the model name.
constexpr int BANNER_BLOCK_LENGTH = 25;

// How far g_rxText may hold anything but zeros. Only a publication stores other bytes
// there, so past its last block all is zero already: clearing the whole text for every
// one-byte reply would only cost time.
int g_rxTextDirty = RX_TEXT_SIZE;

std::atomic<std::uint32_t> g_workerWake{0};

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

} // namespace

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
        bannerEnd = std::min(taken, lastB + BANNER_BLOCK_LENGTH);
        while (bannerEnd < taken && (block[bannerEnd] == '\r' || block[bannerEnd] == '\n')) {
            ++bannerEnd;
        }
    }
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
    g_workerWake.fetch_add(1);
    g_workerWake.notify_all();
}

void AwaitWorkerWake(std::uint32_t seen, unsigned spinMicroseconds) {
    const auto spinUntil =
        std::chrono::steady_clock::now() + std::chrono::microseconds(spinMicroseconds);
    while (g_workerWake.load() == seen) {
        if (std::chrono::steady_clock::now() >= spinUntil) {
            g_workerWake.wait(seen);
            return;
        }
        // Gives the core to a thread that is ready to run, such as the receive thread that
        // brings the awaited reply, or another device's updater; costs a system call when
        // none is.
        std::this_thread::yield();
    }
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
    g_rxReplyBytes = 0;
    g_rxCount = 0;
    g_rxArrived = 0;
    g_tickCount = 0;
}
