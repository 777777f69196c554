// Communications devices on a real pseudo-terminal: the test holds the master.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/win32/win32.h"
#include "tests/platform/win32_pseudo_terminal.h"

namespace {

using namespace std::chrono_literals;

// Share mode 0 asks for the port alone. On failure the result is INVALID_HANDLE_VALUE, and the
// tests then read GetLastError and Win32LastOpenErrno before any other open. The caller closes the
// handle.
HANDLE OpenPort(const std::u16string& name) {
    return CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
}

// The three read fields (MAXDWORD, 0, 0) make a read return at once with whatever is queued. The
// write limit is a constant for the whole call, not per byte. A failed ASSERT here leaves only
// this helper, so the calling test goes on.
void SetWriteLimit(HANDLE port, DWORD milliseconds) {
    COMMTIMEOUTS timeouts{MAXDWORD, 0, 0, 0, milliseconds};
    ASSERT_TRUE(SetCommTimeouts(port, &timeouts));
}

// Each test starts with an open port whose peer is the master in pty. The member port holds either
// an open handle or INVALID_HANDLE_VALUE; a test that closes it must reopen or reset it, since
// TearDown closes whatever is left, even after a failed SetUp.
class CommPort : public ::testing::Test {
protected:
    void SetUp() override {
        port = OpenPort(pty.DeviceName());
        ASSERT_NE(port, INVALID_HANDLE_VALUE) << "errno " << Win32LastOpenErrno();
    }
    void TearDown() override {
        if (port != INVALID_HANDLE_VALUE) {
            CloseHandle(port);
        }
    }

    PseudoTerminal pty;
    HANDLE port = INVALID_HANDLE_VALUE;
};

TEST_F(CommPort, SecondOpenFailsInThisAndAnotherProcessUntilReleased) {
    EXPECT_EQ(OpenPort(pty.DeviceName()), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // Win32LastOpenErrno gives the system's reason behind the coarser Win32 error; a successful
    // open sets it back to 0, as the end of this test checks.
    EXPECT_EQ(Win32LastOpenErrno(), EWOULDBLOCK);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves by _exit, so it runs neither the fixture's TearDown nor the rest of the
    // test run, and it doesn't flush output buffers copied from the parent. Its exit code carries
    // the result: 0 means the open was refused.
    if (child == 0) {
        ::_exit(OpenPort(pty.DeviceName()) == INVALID_HANDLE_VALUE ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process got in";

    ASSERT_TRUE(CloseHandle(port));
    port = OpenPort(pty.DeviceName());
    EXPECT_NE(port, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Win32LastOpenErrno(), 0);
}

TEST_F(CommPort, ReleaseLeavesTheTtyOpenToOthers) {
    // Root ignores the exclusive mark, so look at the mark itself.
    const int observer = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(observer, 0);
    int exclusive = 0;
    ASSERT_EQ(::ioctl(observer, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);
    CloseHandle(port);
    port = INVALID_HANDLE_VALUE;
    // The observer's descriptor stays open across the close, so the terminal lives on and a mark
    // left behind would still show here.
    ASSERT_EQ(::ioctl(observer, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    ::close(observer);
}

TEST(CommOpen, MissingAndNonTtyDevicesFail) {
    const std::filesystem::path plainFile =
        std::filesystem::temp_directory_path() / ("win32_comm_plain_" + std::to_string(::getpid()));
    std::ofstream(plainFile) << "not a tty";
    const std::string plainPath = plainFile.string();
    // All three cases give the same Win32 error; only the errno tells a missing device (ENOENT)
    // from a file that exists but is no terminal (ENOTTY).
    struct Case {
        std::u16string name;
        DWORD error;
        int openErrno;
    } cases[] = {
        {u"\\\\.\\ttyFWLOADMISSING", ERROR_FILE_NOT_FOUND, ENOENT},
        {u"\\\\.\\/dev/pts/999999", ERROR_FILE_NOT_FOUND, ENOENT},
        {u"\\\\.\\" + std::u16string(plainPath.begin(), plainPath.end()), ERROR_FILE_NOT_FOUND,
         ENOTTY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
        EXPECT_EQ(OpenPort(c.name), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(Win32LastOpenErrno(), c.openErrno);
    }
    std::filesystem::remove(plainFile);
}

// The 256 values include control characters such as 0x03, 0x0D and 0x13, which a terminal not in
// raw mode would act on or translate instead of passing through.
TEST_F(CommPort, CarriesEveryByteValueUnchangedBothWays) {
    std::string all;
    for (int value = 0; value < 256; ++value) {
        all += static_cast<char>(value);
    }
    SetWriteLimit(port, 1000);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(port, all.data(), 256, &written, nullptr));
    EXPECT_EQ(written, 256u);
    EXPECT_EQ(pty.Receive(256), all);

    pty.Send(all);
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // A read that finds nothing queued succeeds with 0 bytes, so the loop gathers pieces until all
    // 256 are in or the deadline passes.
    while (received.size() < all.size() && std::chrono::steady_clock::now() < deadline) {
        char buffer[512];
        DWORD got = 0;
        ASSERT_TRUE(ReadFile(port, buffer, sizeof buffer, &got, nullptr));
        received.append(buffer, got);
    }
    EXPECT_EQ(received, all);
}

TEST_F(CommPort, ReadReturnsAtOnceWithWhatIsQueuedAndCompletesTheRecord) {
    OVERLAPPED record{};
    record.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    char buffer[64];
    // Starting from 99 shows that the read itself stored the 0; errors starts from 1 below for the
    // same reason.
    DWORD got = 99;
    ASSERT_TRUE(ReadFile(port, buffer, sizeof buffer, &got, &record));
    EXPECT_EQ(got, 0u);

    pty.Send("abc");
    COMSTAT status{};
    DWORD errors = 1;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (status.cbInQue < 3 && std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(ClearCommError(port, &errors, &status));
    }
    EXPECT_EQ(status.cbInQue, 3u);
    EXPECT_EQ(errors, 0u);

    ASSERT_TRUE(ReadFile(port, buffer, sizeof buffer, &got, &record));
    EXPECT_EQ(std::string(buffer, got), "abc");
    // A wait of 0 ms only looks at the event: the read must have signalled it before returning.
    // The event is manual-reset, so looking does not clear it.
    EXPECT_EQ(WaitForSingleObject(record.hEvent, 0), WAIT_OBJECT_0);
    DWORD transferred = 0;
    EXPECT_TRUE(GetOverlappedResult(port, &record, &transferred, FALSE));
    EXPECT_EQ(transferred, 3u);
    CloseHandle(record.hEvent);
}

TEST_F(CommPort, ReadFromAHungUpPortFails) {
    pty.CloseMaster();
    char buffer[16];
    DWORD got = 0;
    EXPECT_FALSE(ReadFile(port, buffer, sizeof buffer, &got, nullptr));
    // A pending result would send the caller off to wait for data that can't come once the master
    // is closed.
    EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    EXPECT_EQ(got, 0u);
}

DCB CurrentState(HANDLE port) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    // EXPECT, because ASSERT can't be used in a function that returns a value; on failure the
    // caller gets a DCB that is zero but for its length.
    EXPECT_TRUE(GetCommState(port, &dcb));
    return dcb;
}

// A pseudo-terminal carries every rate and stop-bit setting (parity and byte size it
// fixes at 8 bits without parity).
TEST_F(CommPort, StateReadsBackWhatWasSet) {
    // Rates such as 1075, 14400 and 256000 have no termios speed constant, so they test arbitrary
    // rates. Termios also knows only one or two stop bits, so ONE5STOPBITS can't be read back from
    // its flag alone.
    struct Case {
        DWORD baud;
        BYTE stopBits;
        bool ctsFlow, outX, inX;
    } cases[] = {
        {9600, ONESTOPBIT, false, false, false},  {115200, TWOSTOPBITS, true, false, false},
        {300, ONESTOPBIT, false, true, true},     {1075, ONE5STOPBITS, false, false, false},
        {56000, TWOSTOPBITS, false, false, true}, {14400, ONESTOPBIT, false, true, false},
        {256000, ONESTOPBIT, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.baud);
        DCB dcb = CurrentState(port);
        dcb.BaudRate = c.baud;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = c.stopBits;
        dcb.fOutxCtsFlow = c.ctsFlow;
        dcb.fOutX = c.outX;
        dcb.fInX = c.inX;
        // These differ from the customary 0x11 and 0x13, so defaults read back would not pass.
        dcb.XonChar = 0x21;
        dcb.XoffChar = 0x22;
        EXPECT_TRUE(SetCommState(port, &dcb));

        const DCB read = CurrentState(port);
        EXPECT_EQ(read.DCBlength, sizeof(DCB));
        EXPECT_EQ(read.BaudRate, c.baud);
        EXPECT_EQ(read.StopBits, c.stopBits);
        EXPECT_EQ(read.fOutxCtsFlow, c.ctsFlow);
        EXPECT_EQ(read.fOutX, c.outX);
        EXPECT_EQ(read.fInX, c.inX);
        EXPECT_EQ(read.XonChar, 0x21);
        EXPECT_EQ(read.XoffChar, 0x22);
    }
}

TEST_F(CommPort, FormatTheDriverDoesNotKeepIsReportedRefusedAndThePortStillWorks) {
    DCB dcb = CurrentState(port);
    dcb.BaudRate = 4800;
    dcb.ByteSize = 7;
    dcb.Parity = EVENPARITY;
    // The refusal is not a rollback: the driver keeps 8 bits without parity, but the new rate of
    // 4800 stays in force, as the read-back below shows.
    EXPECT_FALSE(SetCommState(port, &dcb));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    const DCB read = CurrentState(port);
    EXPECT_EQ(read.ByteSize, 8);
    EXPECT_EQ(read.Parity, NOPARITY);
    EXPECT_EQ(read.BaudRate, 4800u);

    SetWriteLimit(port, 1000);
    DWORD written = 0;
    // Both bytes have the top bit set; a port really at 7 bits would lose it, turning 0xff into
    // 0x7f.
    ASSERT_TRUE(WriteFile(port, "\xff\x80", 2, &written, nullptr));
    EXPECT_EQ(pty.Receive(2), "\xff\x80");
}

// Unlike a format the driver drops, a byte size of 9 is refused before anything is applied, so the
// valid rate of 4800 sent with it must not take effect either.
TEST_F(CommPort, InvalidStateIsRefusedAndChangesNothing) {
    DCB before{};
    ASSERT_TRUE(GetCommState(port, &before));
    DCB dcb = before;
    dcb.ByteSize = 9;
    dcb.BaudRate = 4800;
    EXPECT_FALSE(SetCommState(port, &dcb));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    DCB after{};
    ASSERT_TRUE(GetCommState(port, &after));
    EXPECT_EQ(after.BaudRate, before.BaudRate);
    EXPECT_EQ(after.ByteSize, before.ByteSize);
}

// A pseudo-terminal has no DTR or RTS lines to read back, so only success is checked: code that
// sets them must not fail on such a port.
TEST_F(CommPort, ModemLineRequestsSucceedOnAPseudoTerminal) {
    for (DWORD function : {SETDTR, SETRTS, CLRRTS, CLRDTR}) {
        EXPECT_TRUE(EscapeCommFunction(port, function)) << function;
    }
}

TEST_F(CommPort, WriteThePeerNeverDrainsTimesOutAndThePortStaysUsable) {
    SetWriteLimit(port, 1000);
    // 4 MiB is far more than the terminal buffers, so the write stalls with part of the data
    // accepted.
    const std::string flood(4 * 1024 * 1024, 'x');
    DWORD written = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(
        WriteFile(port, flood.data(), static_cast<DWORD>(flood.size()), &written, nullptr));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
    EXPECT_LT(written, flood.size());

    // The count must be exact even after a timeout. Reading that many bytes empties the line, and
    // "ok" arriving next shows that no further 'x' was sent beyond the count.
    EXPECT_EQ(pty.Receive(written), std::string(written, 'x'));
    ASSERT_TRUE(WriteFile(port, "ok", 2, &written, nullptr));
    EXPECT_EQ(pty.Receive(2), "ok");
}

// A completed write must be out of reach of the next purge: the peer sees every byte.
TEST_F(CommPort, PurgeAfterEachWriteLosesNothing) {
    SetWriteLimit(port, 1000);
    constexpr int ROUNDS = 5000;
    constexpr int CHUNK = 7;
    std::string expected;
    for (int round = 0; round < ROUNDS; ++round) {
        for (int i = 0; i < CHUNK; ++i) {
            // The pattern repeats every 251 bytes, which 7 does not divide, so a lost chunk shifts
            // what follows: round 36 starts at byte 252, value 1, not at 0 again.
            expected += static_cast<char>((round * CHUNK + i) % 251);
        }
    }
    std::string received;
    // The peer reads while the writes and purges go on, so the 35000 bytes don't fill the
    // terminal's buffer. The main thread touches received only after the join.
    std::thread reader([&] { received = pty.Receive(expected.size()); });
    int failedWrites = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        DWORD written = 0;
        // Failures are counted, not asserted: an ASSERT would return with the reader still
        // joinable, and destroying such a thread ends the process.
        if (!WriteFile(port, expected.data() + round * CHUNK, CHUNK, &written, nullptr)) {
            ++failedWrites;
        }
        PurgeComm(port, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    }
    reader.join();
    EXPECT_EQ(failedWrites, 0);
    ASSERT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected) << "bytes lost or reordered";
}

TEST_F(CommPort, PurgeDiscardsUnreadInput) {
    pty.Send("stale");
    COMSTAT status{};
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // A purge can discard only what has arrived, so all five bytes must be queued first; a late
    // one would otherwise turn up after it.
    while (status.cbInQue < 5 && std::chrono::steady_clock::now() < deadline) {
        ClearCommError(port, nullptr, &status);
    }
    ASSERT_EQ(status.cbInQue, 5u);
    ASSERT_TRUE(PurgeComm(port, PURGE_RXABORT | PURGE_RXCLEAR));
    ASSERT_TRUE(ClearCommError(port, nullptr, &status));
    EXPECT_EQ(status.cbInQue, 0u);
}

TEST_F(CommPort, WaitReportsArrivingCharacters) {
    ASSERT_TRUE(SetCommMask(port, EV_RXCHAR));
    pty.Send("z");
    DWORD mask = 0;
    // The mask change itself may release one wait; a later one sees the character.
    for (int attempt = 0; attempt < 2 && mask != EV_RXCHAR; ++attempt) {
        // A wait released by a mask change succeeds with mask 0, which sends the loop round once
        // more.
        ASSERT_TRUE(WaitCommEvent(port, &mask, nullptr));
    }
    EXPECT_EQ(mask, EV_RXCHAR);
}

TEST_F(CommPort, WaitWithoutAMaskFailsAtOnce) {
    ASSERT_TRUE(SetCommMask(port, 0));
    DWORD mask = 123;
    EXPECT_FALSE(WaitCommEvent(port, &mask, nullptr));
    EXPECT_EQ(mask, 0u);
}

// True once the thread sleeps in the kernel (state S in /proc), i.e. it is blocked
// in its wait and not running.
bool IsBlocked(pid_t thread) {
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The thread's name stands in parentheses and may itself hold spaces or a ')', so the last one
    // is sought: in "12 (a) b) S 1" the state is two characters after it. A thread that is gone
    // gives an empty line and false.
    const std::size_t nameEnd = line.rfind(')');
    return nameEnd != std::string::npos && line.size() > nameEnd + 2 && line[nameEnd + 2] == 'S';
}

TEST_F(CommPort, MaskChangeReleasesAPendingWaitAlsoOnAHungUpPort) {
    // The connected round comes first, because closing the master can't be undone for this
    // fixture's terminal.
    for (bool hungUp : {false, true}) {
        SCOPED_TRACE(hungUp ? "hung up" : "connected");
        ASSERT_TRUE(SetCommMask(port, EV_RXCHAR));
        if (hungUp) {
            // The first wait tells of the hang-up at once, as a removed device's does; the
            // next one waits without spinning until the mask changes.
            pty.CloseMaster();
            DWORD removedMask = 123;
            // Clearing the error first proves that the code read below comes from this wait.
            SetLastError(0);
            EXPECT_FALSE(WaitCommEvent(port, &removedMask, nullptr));
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_REMOVED));
            EXPECT_EQ(removedMask, 0u);
        }
        std::atomic<pid_t> waiterId{0};
        DWORD mask = 123;
        BOOL result = FALSE;
        std::thread waiter([&] {
            waiterId = ::gettid();
            result = WaitCommEvent(port, &mask, nullptr);
        });
        bool blocked = false;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!blocked && std::chrono::steady_clock::now() < deadline) {
            // The mask may change only once the waiter sleeps; changed earlier, the wait would
            // start without a mask and fail at once. An id of 0 means the thread has not started.
            blocked = waiterId != 0 && IsBlocked(waiterId);
        }
        // EXPECT lets the test go on to the mask change and the join even when the waiter never
        // blocked.
        EXPECT_TRUE(blocked) << "the wait does not block";
        SetCommMask(port, 0);
        waiter.join();
        // The released wait succeeds with mask 0, whereas the report of the hang-up fails with
        // mask 0; the return value tells them apart.
        EXPECT_TRUE(result);
        EXPECT_EQ(mask, 0u);
    }
}

} // namespace
