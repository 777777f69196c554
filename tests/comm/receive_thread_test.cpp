// The receive thread and the read-out of the receive buffer, on a real pseudo-terminal
// with a real owner window.
#include <cstring>
#include <ctime>
#include <gtest/gtest.h>
#include <string>
#include <thread>

#include "platform/afx/automation_test.h"
#include "platform/win32/win32.h"
#include "tests/comm/port_owner_dialog.h"
#include "tests/platform/win32_pseudo_terminal.h"

namespace {

char PatternByte(int index) {
    return static_cast<char>(index % 251 + 1);
}

std::string Pattern(int length, int from = 0) {
    std::string bytes;
    for (int i = 0; i < length; ++i) {
        bytes += PatternByte(from + i);
    }
    return bytes;
}

std::string Held(CMycomm& comm) {
    std::lock_guard guard(comm.m_rxLock);
    return std::string(comm.m_rxBuffer, static_cast<std::size_t>(comm.m_rxLength));
}

TEST(ReadOut, Contract) {
    struct Case {
        const char* what;
        int held;   // bytes in the buffer before
        int length; // length asked for
        int result;
        int heldAfter;
    } cases[] = {
        {"length 0 refused", 10, 0, -1, 10},
        {"negative length refused", 10, -1, -1, 10},
        {"longer than a chunk refused", 10, RX_CHUNK_SIZE + 1, -1, 10},
        {"empty buffer", 0, 5, 0, 0},
        {"all of a short buffer", 10, RX_CHUNK_SIZE, 10, 0},
        {"exactly what is held", 7, 7, 7, 0},
        {"part of the buffer", 7, 2, 2, 5},
        {"more than a chunk held", 60000, 60000, -1, 60000},
        {"a chunk of a big buffer", 60000, RX_CHUNK_SIZE, RX_CHUNK_SIZE, 10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto* comm = new CMycomm(u"\\\\.\\unused", u"", u"", u"", u"");
        const std::string before = Pattern(c.held);
        std::memcpy(comm->m_rxBuffer, before.data(), before.size());
        comm->m_rxLength = c.held;
        std::string destination(RX_BUFFER_SIZE, '\x7f');

        EXPECT_EQ(comm->ReadOut(destination.data(), c.length), c.result);
        EXPECT_EQ(comm->m_rxLength, c.heldAfter);
        if (c.result > 0) {
            EXPECT_EQ(destination.substr(0, c.result), before.substr(0, c.result));
            EXPECT_EQ(destination[c.result], '\x7f') << "wrote past what it copied";
        }
        if (c.result == 0) {
            EXPECT_EQ(destination[0], '\0');
        }
        const std::string expectedRest = c.result > 0 ? before.substr(c.result) : before;
        EXPECT_EQ(Held(*comm), expectedRest);
        if (c.heldAfter == 0) {
            const std::string zeros(RX_BUFFER_SIZE, '\0');
            EXPECT_EQ(std::memcmp(comm->m_rxBuffer, zeros.data(), RX_BUFFER_SIZE), 0);
        }
        delete comm;
    }
}

class ReceiveThread : public ::testing::Test {
protected:
    void SetUp() override {
        comm = new CMycomm(CString(pty.DeviceName().c_str()), u"10000000", u"None", u"8 Bit",
                           u"1 Bit");
        ASSERT_TRUE(comm->Open(owner.GetSafeHwnd()));
    }
    void TearDown() override {
        if (owner.Count(WM_PORT_CLOSED) == 0) {
            comm->Close();
            EXPECT_TRUE(owner.WaitForClosed());
        }
    }

    PseudoTerminal pty;
    PortOwnerDialog owner;
    CMycomm* comm = nullptr;
};

TEST_F(ReceiveThread, HandsOverEveryArrivalReadOutByTheOwner) {
    const std::string bytes = Pattern(3000);
    pty.Send(bytes);
    ASSERT_TRUE(automation::RunUntil([&] { return owner.received.size() >= bytes.size(); }, 20000));
    EXPECT_EQ(owner.received, bytes);
    for (const PortOwnerDialog::Notice& notice : owner.notices) {
        EXPECT_EQ(notice.lParam, reinterpret_cast<LPARAM>(comm));
    }
}

TEST_F(ReceiveThread, AnArrivalAnnouncesAllBytesHeldNotJustTheNewOnes) {
    owner.readOut = false;
    pty.Send("abc");
    ASSERT_TRUE(owner.WaitForHeld(3));
    pty.Send("defg");
    ASSERT_TRUE(owner.WaitForHeld(7));
    char destination[8] = {};
    EXPECT_EQ(comm->ReadOut(destination, 7), 7);
    EXPECT_EQ(std::string(destination, 7), "abcdefg");
}

TEST_F(ReceiveThread, AFullBufferKeepsWhatFitsAndDropsTheRest) {
    owner.readOut = false;
    // More than the line holds at once: fed from another thread while this one pumps
    // the notices that make room.
    std::thread peer([&] { pty.Send(Pattern(99990)); });
    const bool held = owner.WaitForHeld(99990);
    peer.join();
    ASSERT_TRUE(held);
    pty.Send(Pattern(20, 99990));
    ASSERT_TRUE(owner.WaitForHeld(RX_BUFFER_SIZE));
    EXPECT_EQ(Held(*comm), Pattern(RX_BUFFER_SIZE));
}

TEST_F(ReceiveThread, CloseWhileWaitingEndsWithOneClosedNoticeAndNoData) {
    pty.Send("x");
    ASSERT_TRUE(owner.WaitForHeld(1));
    const int dataNotices = owner.Count(WM_PORT_DATA);
    comm->Close();
    ASSERT_TRUE(owner.WaitForClosed());
    automation::RunFor(300);
    EXPECT_EQ(owner.Count(WM_PORT_CLOSED), 1);
    EXPECT_EQ(owner.Count(WM_PORT_DATA), dataNotices);
    EXPECT_EQ(owner.notices.back().message, static_cast<UINT>(WM_PORT_CLOSED));
    EXPECT_EQ(owner.notices.back().wParam, 0u);
}

double CpuSeconds(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

TEST_F(ReceiveThread, APeerThatHangsUpDoesNotKeepTheThreadBusy) {
    pty.CloseMaster();
    // CPU time of every thread but this one, which pumps the events meanwhile.
    const double processBefore = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const double selfBefore = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    automation::RunFor(1000);
    const double others = (CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processBefore) -
                          (CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - selfBefore);
    EXPECT_LT(others, 0.3) << "CPU seconds used by other threads over one second";

    comm->Close();
    ASSERT_TRUE(owner.WaitForClosed());
    EXPECT_EQ(owner.Count(WM_PORT_CLOSED), 1);
}

TEST(ReceiveThreadOwnerGone, TheThreadReleasesTheObjectItself) {
    PseudoTerminal pty;
    auto owner = std::make_unique<PortOwnerDialog>();
    auto* comm =
        new CMycomm(CString(pty.DeviceName().c_str()), u"10000000", u"None", u"8 Bit", u"1 Bit");
    ASSERT_TRUE(comm->Open(owner->GetSafeHwnd()));
    owner.reset();
    comm->Close();
    // The port is free again once the thread has released the object's handles.
    HANDLE reopened = INVALID_HANDLE_VALUE;
    automation::RunUntil(
        [&] {
            reopened = CreateFileW(pty.DeviceName().c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
            return reopened != INVALID_HANDLE_VALUE;
        },
        20000);
    EXPECT_NE(reopened, INVALID_HANDLE_VALUE);
    CloseHandle(reopened);
}

} // namespace
