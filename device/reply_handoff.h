// The hand-off of the device's replies from the reply handler to the download worker:
// a delivery's publication, the reset a Purge makes, and the worker's wake-ups. The
// dialog and the simulator of whole updates both go through these functions.
#pragma once

#include <cstdint>
#include <mutex>

#include "app/shared_state.h"

// Stores one delivery for the worker: g_rxText holds it from index 0 with zeros after it;
// its bytes, a keep-alive banner among them aside, join the reply bytes since the last
// Purge (g_rxHead, g_rxReplyBytes); then g_rxArrived and g_rxCount are raised and the
// worker is woken. Called under g_rxLock.
void PublishDelivery(const char* block, int taken);

// The banner, five more characters and the ten of the model name: characters 0 to 24 of
// the bootloader's answer to an identification request.
constexpr int BANNER_BLOCK_LENGTH = 25;
// The answer's characters that tell the model: its place, from 15, holds "PX41DN" or not.
constexpr int MODEL_TOLD_LENGTH = 21;

// The device's answer to the last identification request as far as it has come, from the
// first byte of the block that held its banner: the model's place is at 15 to 24. On USB
// an answer can come in pieces; the deliveries after the banner's block continue it until
// the banner's 25 characters are in, a line end closes it, or a Purge begins the next
// exchange. Empty when no banner came since the last Purge.
struct BannerAnswer {
    char bytes[BANNER_BLOCK_LENGTH] = {};
    int length = 0;
};
BannerAnswer CurrentBannerAnswer();
// The answer holds what tells the model: the dialog reads it just after the delivery that
// brought it.
bool BannerAnswerTellsModel();
// A banner came whose rest is still to come: a run waits for it before its first Purge,
// or the rest would be taken for a reply to the run's first command.
bool BannerRestAwaited();
// The next exchange begins: the banner's answer is over. Called under g_rxLock.
void ForgetBannerAnswer();

// Reads a delivery out of the port with readOut(block, count) (bytes copied; 0 when none,
// -1 when refused) and publishes it, as one step against a Purge: a Purge comes wholly
// before it, and the bytes it discarded are not there to take, or wholly after.
template <typename ReadOut> int HandOffDelivery(ReadOut&& readOut, char* block, int count) {
    std::lock_guard delivery(g_rxLock);
    const int taken = readOut(block, count);
    if (taken > 0) {
        PublishDelivery(block, taken);
    }
    return taken;
}

// The reset of a Purge, as one step against a delivery: emptyPort() discards what the
// port object holds and returns how many bytes that was. g_rxCount, g_rxArrived, the
// reply bytes and the banner's answer go to 0; g_rxText is left as it is. Returns the bytes
// that came since the previous Purge, keep-alive banners aside, those just discarded
// included: more than the reply the worker took means that something else spoke on the
// line.
template <typename EmptyPort> int ResetOnPurge(EmptyPort&& emptyPort) {
    std::lock_guard delivery(g_rxLock);
    const int discarded = emptyPort();
    const int received = g_rxReplyBytes.load(std::memory_order_relaxed) + discarded;
    g_rxCount = 0;
    g_rxArrived = 0;
    g_rxReplyBytes = 0;
    ForgetBannerAnswer();
    return received;
}

// True when the block holds the bootloader's banner: the ten characters from its last
// 'B' read "BOOTLOADER".
bool BlockHoldsBanner(const char* block, int count);

// Everything a reply, a tick, a stop request or a lost port changes wakes the worker. A
// waiter reads the count first, then tests its condition, then waits for the count to
// move on: a wake-up between the test and the wait is never lost. A waiter sleeps: it
// costs no processor until it is woken.
std::uint32_t WorkerWakeCount();
void WakeWorker();
// Returns once the count differs from `seen`.
void AwaitWorkerWake(std::uint32_t seen);
// The same, or once the monotonic clock (std::chrono::steady_clock) reaches `deadlineNs`.
void AwaitWorkerWakeUntil(std::uint32_t seen, std::int64_t deadlineNs);

// Timer 1's tick: g_tickCount goes up by one (wrapping) and the worker is woken.
void AdvanceTick();

// Back to a fresh process's state, for the simulator's next world.
void ResetReplyHandoff();
