// Events, threads, handles and the per-thread last error.
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

#include "platform/win32/win32.h"

namespace {

TEST(Win32Events, ManualAndAutomaticReset) {
    struct Case {
        const char* what;
        BOOL manualReset;
        BOOL initialState;
        DWORD firstWait, secondWait;
    } cases[] = {
        {"manual, set", TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0},
        {"automatic, set", FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT},
        {"manual, clear", TRUE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
        {"automatic, clear", FALSE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HANDLE event = CreateEventW(nullptr, c.manualReset, c.initialState, nullptr);
        ASSERT_NE(event, nullptr);
        EXPECT_EQ(WaitForSingleObject(event, 0), c.firstWait);
        EXPECT_EQ(WaitForSingleObject(event, 0), c.secondWait);
        ASSERT_TRUE(SetEvent(event));
        ASSERT_TRUE(ResetEvent(event));
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
        EXPECT_TRUE(CloseHandle(event));
    }
}

TEST(Win32Events, SetFromAnotherThreadReleasesAnEndlessWait) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread setter([event] { SetEvent(event); });
    EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
    setter.join();
    CloseHandle(event);
}

struct ThreadRecord {
    HANDLE release = nullptr;
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
};

DWORD RecordAndWait(LPVOID parameter) {
    auto* record = static_cast<ThreadRecord*>(parameter);
    record->started = true;
    WaitForSingleObject(record->release, INFINITE);
    record->finished = true;
    return 42;
}

TEST(Win32Threads, HandleIsSignalledWhenTheRoutineHasReturned) {
    for (DWORD flags : {0u, static_cast<DWORD>(CREATE_SUSPENDED)}) {
        SCOPED_TRACE(flags);
        ThreadRecord record;
        record.release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        DWORD id = 0;
        HANDLE thread = CreateThread(nullptr, 0, RecordAndWait, &record, flags, &id);
        ASSERT_NE(thread, nullptr);
        if (flags & CREATE_SUSPENDED) {
            EXPECT_EQ(ResumeThread(thread), 1u);
            EXPECT_EQ(ResumeThread(thread), 0u);
        }
        EXPECT_TRUE(SetThreadPriority(thread, THREAD_PRIORITY_NORMAL));

        EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);

        SetEvent(record.release);
        EXPECT_EQ(WaitForSingleObject(thread, 20000), WAIT_OBJECT_0);
        EXPECT_TRUE(record.started);
        EXPECT_TRUE(record.finished);
        CloseHandle(thread);
        CloseHandle(record.release);
    }
}

TEST(Win32Threads, ClosingTheHandleLeavesTheThreadRunning) {
    ThreadRecord record;
    record.release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, RecordAndWait, &record, 0, nullptr);
    ASSERT_TRUE(CloseHandle(thread));
    SetEvent(record.release);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!record.finished && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    EXPECT_TRUE(record.finished) << "the thread did not outlive its handle";
    CloseHandle(record.release);
}

TEST(Win32Handles, UnknownOrClosedHandlesAreRefused) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(CloseHandle(event));
    for (HANDLE handle : {event, INVALID_HANDLE_VALUE, static_cast<HANDLE>(nullptr)}) {
        SetLastError(0);
        EXPECT_FALSE(CloseHandle(handle));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_FAILED);
        EXPECT_FALSE(SetEvent(handle));
    }
}

TEST(Win32LastError, IsKeptPerThread) {
    SetLastError(ERROR_ACCESS_DENIED);
    DWORD seenByOther = 1;
    std::thread other([&] {
        seenByOther = GetLastError();
        SetLastError(ERROR_TIMEOUT);
    });
    other.join();
    EXPECT_EQ(seenByOther, 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

} // namespace
