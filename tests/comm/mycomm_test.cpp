// The port object on a real pseudo-terminal: opening, line settings, purging, writing.
#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "app/shared_state.h"
#include "tests/comm/port_owner_dialog.h"
#include "tests/platform/win32_pseudo_terminal.h"

namespace {

using namespace std::chrono_literals;

CString PortName(const PseudoTerminal& pty) {
    return CString(pty.DeviceName().c_str());
}

// A port object as the port scan makes it.
CMycomm* NewPort(const PseudoTerminal& pty, const CString& baud = u"10000000",
                 const CString& parity = u"None", const CString& dataBits = u"8 Bit",
                 const CString& stopBits = u"1 Bit") {
    // The object lives on the heap because PortOwnerDialog::OnPortClosed deletes it once an opened
    // port has closed. An object whose Open failed stays with the test, which must release and
    // delete it. The default rate text matches no known rate, so the line keeps the rate it
    // already has.
    return new CMycomm(PortName(pty), baud, parity, dataBits, stopBits);
}

// Closes an open port object and waits until its owner has released it.
void CloseAndWait(CMycomm* comm, PortOwnerDialog& owner) {
    // The owner's notices add up over a test, so the count before Close is the mark to pass. With
    // a plain "more than 0", the second port closed in a test would not be waited for.
    const int closedBefore = owner.Count(WM_PORT_CLOSED);
    comm->Close();
    // RunUntil keeps events moving so that the notice can reach the owner. Once it has, the object
    // is deleted and comm must not be used again.
    EXPECT_TRUE(
        automation::RunUntil([&] { return owner.Count(WM_PORT_CLOSED) > closedBefore; }, 20000));
}

// Gives each test its own line and owner window. The fixture does not close ports, so a test that
// opens one has to end with CloseAndWait. Members go in reverse order: the window is destroyed
// before the pseudo-terminal.
class PortObject : public ::testing::Test {
protected:
    PseudoTerminal pty;
    PortOwnerDialog owner;
};

TEST_F(PortObject, SecondOpenOfThePortFailsUntilTheFirstIsReleased) {
    CMycomm* first = NewPort(pty);
    ASSERT_TRUE(first->Open(owner.GetSafeHwnd()));
    EXPECT_TRUE(first->m_isOpen);
    // The std::string on the right makes this compare the characters of the class name, not two
    // pointers.
    EXPECT_EQ(first->GetRuntimeClass()->m_lpszClassName, std::string("CMycomm"));

    // The first object still holds the port here, so this Open must fail and leave neither the
    // open flag nor a handle behind.
    CMycomm* second = NewPort(pty);
    EXPECT_FALSE(second->Open(owner.GetSafeHwnd()));
    EXPECT_FALSE(second->m_isOpen);
    EXPECT_EQ(second->m_portHandle, INVALID_HANDLE_VALUE);
    // How the port scan releases an object that did not open.
    second->Close();
    // The owner gets no closed notice for this object, so nobody else would release and delete it.
    second->ReleaseHandles();
    delete second;

    // The closed handler releases the first object's handles, so the third Open can succeed only
    // after this wait.
    CloseAndWait(first, owner);
    CMycomm* third = NewPort(pty);
    EXPECT_TRUE(third->Open(owner.GetSafeHwnd()));
    CloseAndWait(third, owner);
    // The first and third objects account for the two notices; the second, which never opened,
    // must not have sent one.
    EXPECT_EQ(owner.Count(WM_PORT_CLOSED), 2);
}

// Texts match exactly, including case and spaces: "9600" sets 9600, while "9600 " leaves 12345.
// Each field is decided on its own: the row with "2400" and three empty texts changes the rate and
// keeps space parity, 6 bits and 1.5 stop bits. A known text need not give its own number: "28800"
// and "33600" both set 38400.
TEST(SettingTexts, EachTextSetsItsFieldAndUnknownTextsLeaveIt) {
    struct Case {
        const char16_t* baud;
        const char16_t* parity;
        const char16_t* dataBits;
        const char16_t* stopBits;
        DWORD baudRate;
        BYTE parityValue, byteSize, stopBitsValue;
    };
    // The record starts as the driver reported it: 12345 baud, space parity, 6 bits,
    // 1.5 stop bits; what no row matches stays so.
    const Case cases[] = {
        {u"300", u"None", u"7 Bit", u"1 Bit", 300, NOPARITY, 7, ONESTOPBIT},
        {u"600", u"Even", u"8 Bit", u"2 Bit", 600, EVENPARITY, 8, TWOSTOPBITS},
        {u"1200", u"Odd", u"8 Bit", u"1.5 Bit", 1200, ODDPARITY, 8, ONE5STOPBITS},
        {u"2400", u"", u"", u"", 2400, SPACEPARITY, 6, ONE5STOPBITS},
        {u"4800", u"none", u"8 bit", u"1 bit", 4800, SPACEPARITY, 6, ONE5STOPBITS},
        {u"9600", u"EVEN", u"7 BIT", u"2 bit", 9600, SPACEPARITY, 6, ONE5STOPBITS},
        {u"14400", u"odd", u"7Bit", u"2", 14400, SPACEPARITY, 6, ONE5STOPBITS},
        {u"19200", u" None", u"8 Bit ", u"1.5 bit", 19200, SPACEPARITY, 6, ONE5STOPBITS},
        {u"28800", u"None", u"8 Bit", u"1 Bit", 38400, NOPARITY, 8, ONESTOPBIT},
        {u"33600", u"None", u"8 Bit", u"1 Bit", 38400, NOPARITY, 8, ONESTOPBIT},
        {u"38400", u"None", u"8 Bit", u"1 Bit", 38400, NOPARITY, 8, ONESTOPBIT},
        {u"56000", u"None", u"8 Bit", u"1 Bit", 56000, NOPARITY, 8, ONESTOPBIT},
        {u"57600", u"None", u"8 Bit", u"1 Bit", 57600, NOPARITY, 8, ONESTOPBIT},
        {u"115200", u"None", u"8 Bit", u"1 Bit", 115200, NOPARITY, 8, ONESTOPBIT},
        {u"128000", u"None", u"8 Bit", u"1 Bit", 128000, NOPARITY, 8, ONESTOPBIT},
        {u"256000", u"None", u"8 Bit", u"1 Bit", 256000, NOPARITY, 8, ONESTOPBIT},
        {u"PCI_9600", u"None", u"8 Bit", u"1 Bit", 1075, NOPARITY, 8, ONESTOPBIT},
        {u"PCI_19200", u"None", u"8 Bit", u"1 Bit", 2212, NOPARITY, 8, ONESTOPBIT},
        {u"PCI_38400", u"None", u"8 Bit", u"1 Bit", 4300, NOPARITY, 8, ONESTOPBIT},
        {u"PCI_57600", u"None", u"8 Bit", u"1 Bit", 6450, NOPARITY, 8, ONESTOPBIT},
        {u"PCI_500K", u"None", u"8 Bit", u"1 Bit", 56000, NOPARITY, 8, ONESTOPBIT},
        {u"10000000", u"None", u"8 Bit", u"1 Bit", 12345, NOPARITY, 8, ONESTOPBIT},
        {u"pci_9600", u"None", u"8 Bit", u"1 Bit", 12345, NOPARITY, 8, ONESTOPBIT},
        {u"9600 ", u"None", u"8 Bit", u"1 Bit", 12345, NOPARITY, 8, ONESTOPBIT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(CString(c.baud).ToUtf8() + "/" + CString(c.parity).ToUtf8() + "/" +
                     CString(c.dataBits).ToUtf8() + "/" + CString(c.stopBits).ToUtf8());
        // A fresh record for each row, so that a field left alone shows the starting value and not
        // the previous row's result.
        DCB dcb{};
        dcb.BaudRate = 12345;
        dcb.Parity = SPACEPARITY;
        dcb.ByteSize = 6;
        dcb.StopBits = ONE5STOPBITS;
        ApplySettingTexts(c.baud, c.parity, c.dataBits, c.stopBits, dcb);
        EXPECT_EQ(dcb.BaudRate, c.baudRate);
        EXPECT_EQ(dcb.Parity, c.parityValue);
        EXPECT_EQ(dcb.ByteSize, c.byteSize);
        EXPECT_EQ(dcb.StopBits, c.stopBitsValue);
    }
}

// What Open leaves on a real line (a pseudo-terminal carries any rate and the stop bits;
// it keeps 8 bits without parity whatever is asked).
TEST_F(PortObject, OpenAppliesTheSettingsToTheLine) {
    // The line runs at 50 baud before the port object opens it.
    const int line = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(line, 0);
    termios settings{};
    ASSERT_EQ(::tcgetattr(line, &settings), 0);
    ::cfsetspeed(&settings, B50);
    // TCSANOW applies the change at once, so 50 baud is in force before the first Open.
    ASSERT_EQ(::tcsetattr(line, TCSANOW, &settings), 0);

    // The row with the unknown rate has to stay first: it expects the 50 baud set above, before
    // another row asks for a rate of its own.
    struct Case {
        const char16_t* baud;
        const char16_t* stopBits;
        DWORD baudRate;
        BYTE stopBitsValue;
    } cases[] = {
        {u"10000000", u"1 Bit", 50, ONESTOPBIT},
        {u"28800", u"2 Bit", 38400, TWOSTOPBITS},
        {u"PCI_9600", u"1.5 Bit", 1075, ONE5STOPBITS},
        {u"PCI_500K", u"1 Bit", 56000, ONESTOPBIT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(CString(c.baud).ToUtf8());
        CMycomm* comm = NewPort(pty, c.baud, u"None", u"8 Bit", c.stopBits);
        ASSERT_TRUE(comm->Open(owner.GetSafeHwnd()));
        DCB dcb{};
        // Win32 wants the record's size filled in before GetCommState is called.
        dcb.DCBlength = sizeof dcb;
        // The settings are read back through the port's own handle, so the checks see what the
        // line took and not just what was asked.
        ASSERT_TRUE(GetCommState(comm->m_portHandle, &dcb));
        EXPECT_EQ(dcb.BaudRate, c.baudRate);
        EXPECT_EQ(dcb.StopBits, c.stopBitsValue);
        EXPECT_EQ(dcb.ByteSize, 8);
        EXPECT_EQ(dcb.Parity, NOPARITY);
        EXPECT_EQ(dcb.fOutX, 0u);
        EXPECT_EQ(dcb.fInX, 0u);
        EXPECT_EQ(dcb.XonLim, 2048);
        EXPECT_EQ(dcb.XoffLim, 1024);
        // The next row opens the same port, which fails while this object still holds it.
        CloseAndWait(comm, owner);
    }
    ::close(line);
}

TEST_F(PortObject, PurgeEmptiesTheBufferAndResetsTheSharedCounters) {
    // With reading out switched off the bytes stay in the port's buffer, which gives Purge
    // something to empty.
    owner.readOut = false;
    CMycomm* comm = NewPort(pty);
    ASSERT_TRUE(comm->Open(owner.GetSafeHwnd()));
    pty.Send("held bytes");
    // "held bytes" is 10 characters. Purging before all of them are in the buffer would let the
    // late ones arrive afterwards and spoil the checks.
    ASSERT_TRUE(owner.WaitForHeld(10));
    // Values other than 0, so that the zeros found later are the work of Purge.
    g_rxCount = 7;
    g_rxArrived = 1;

    comm->Purge();
    {
        // The receive thread uses the same buffer, so it is read under the lock. The block ends
        // the lock before CloseAndWait, while the port is still open.
        std::lock_guard guard(comm->m_rxLock);
        EXPECT_EQ(comm->m_rxLength, 0);
        const char zeros[RX_BUFFER_SIZE] = {};
        EXPECT_EQ(std::memcmp(comm->m_rxBuffer, zeros, RX_BUFFER_SIZE), 0);
    }
    EXPECT_EQ(g_rxCount.load(), 0);
    EXPECT_EQ(g_rxArrived.load(), 0);
    CloseAndWait(comm, owner);
}

TEST_F(PortObject, WriteThePeerNeverDrainsReturnsZeroAndThePortStaysOpen) {
    CMycomm* comm = NewPort(pty);
    ASSERT_TRUE(comm->Open(owner.GetSafeHwnd()));
    // 4 MiB, far more than the line holds while nobody reads the other end, so Write cannot finish
    // and has to give up by itself.
    const std::string flood(4 * 1024 * 1024, 'w');
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(comm->Write(flood.data(), static_cast<DWORD>(flood.size())), FALSE);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_TRUE(comm->m_isOpen);

    // Takes away what the failed write left in the line; otherwise Receive would return old 'w'
    // bytes instead of the request.
    pty.Drain();
    // The request contains a zero byte, so its length is passed as a number; a string length would
    // stop after the 'i'.
    const char request[] = {'i', 0x00, 0x0D};
    EXPECT_EQ(comm->Write(request, 3), TRUE);
    EXPECT_EQ(pty.Receive(3).back(), 0x0D);
    CloseAndWait(comm, owner);
}

// Every command goes out after a purge: a completed write must survive the next one.
TEST_F(PortObject, WriteThenPurgeInATightLoopLosesNoByte) {
    CMycomm* comm = NewPort(pty);
    ASSERT_TRUE(comm->Open(owner.GetSafeHwnd()));
    constexpr int ROUNDS = 5000;
    constexpr int CHUNK = 3;
    std::string expected;
    for (int i = 0; i < ROUNDS * CHUNK; ++i) {
        // The pattern repeats after 253 bytes, which is no multiple of 3, so its repeats start at
        // changing places within a chunk: round 84 holds 252, 0, 1. A lost chunk shifts all that
        // follows.
        expected += static_cast<char>(i % 253);
    }
    std::string received;
    // The peer reads while the loop writes, so the line does not fill up. The result may be looked
    // at only after the join.
    std::thread peer([&] { received = pty.Receive(expected.size()); });
    int failedWrites = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        comm->Purge();
        // Failures are counted and checked after the join. An ASSERT in this loop would return
        // with the thread still running, and destroying a joinable std::thread ends the process.
        failedWrites += comm->Write(expected.data() + round * CHUNK, CHUNK) ? 0 : 1;
    }
    peer.join();
    EXPECT_EQ(failedWrites, 0);
    ASSERT_EQ(received.size(), expected.size());
    // Compared inside EXPECT_TRUE so that a failure does not print both 15000-byte strings.
    EXPECT_TRUE(received == expected) << "bytes lost or reordered";
    CloseAndWait(comm, owner);
}

} // namespace
