// Calls from other threads: they run on the user-interface thread while the caller
// waits, and return at once when the window is gone or goes away.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "platform/afx/afx_test_qt.h"
#include "platform/win32/win32.h"
#include "tests/platform/afx_test_dialogs.h"

namespace {

// Longest wait, in milliseconds, before a condition counts as failed. A passing wait ends as soon
// as its condition holds, so the size costs nothing then.
constexpr int LIMIT_MS = 20000;

// Runs fn on a thread of its own while the test's thread keeps the interface going.
template <class T> T runOnWorker(const std::function<T()>& fn) {
    // The async policy forces a real thread. A deferred call would run inside get() on the test's
    // own thread and would never report ready.
    auto result = std::async(std::launch::async, fn);
    // Polls with a zero wait while events are handled. Blocking on the future here would stop the
    // interface thread, which the worker's calls may themselves be waiting for.
    EXPECT_TRUE(automation::RunUntil(
        [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        LIMIT_MS));
    // Also rethrows here whatever fn threw on the worker.
    return result.get();
}

// Pairs the result with the error code, because a result of 0 alone could also come from a
// handler.
struct SendOutcome {
    LRESULT result;
    DWORD error;
};

// The last error belongs to the thread that made the call, so it is read here on the worker and
// carried back by value.
SendOutcome sendFromWorker(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // Cleared first, so that a code found afterwards stems from this send and not from an earlier
    // call.
    SetLastError(ERROR_SUCCESS);
    const LRESULT result = SendMessageW(hwnd, message, wParam, lParam);
    return SendOutcome{result, GetLastError()};
}

class CrossThread : public testing::Test {
protected:
    // The record of message boxes is shared between tests, so each one starts from an empty list.
    void SetUp() override { automation::ClearMessageBoxesSeen(); }
    void TearDown() override {
        // The tests' answerers capture their local variables by reference, so they must not stay
        // installed after the test body. The replacement captures nothing and answers OK.
        automation::SetMessageBoxAnswerer([](const auto&) { return std::optional<int>(IDOK); });
    }

    RecordingDialog dialog;
    ScopedDialog scope{dialog};
};

// OnPing returns twice its wParam, so 21 comes back as 42, while lParam 7 lands in pings. The
// thread id it stored must be that of this test's thread, not the worker's.
TEST_F(CrossThread, SentMessageRunsOnTheInterfaceThreadAndReturnsItsResult) {
    const HWND hwnd = dialog.GetSafeHwnd();
    const SendOutcome outcome = runOnWorker<SendOutcome>([&] {
        const SendOutcome sent = sendFromWorker(hwnd, WM_TEST_PING, 21, 7);
        // The handler has finished before the sender goes on.
        EXPECT_TRUE(dialog.pingHandled.load());
        return sent;
    });
    EXPECT_EQ(outcome.result, 42);
    EXPECT_EQ(outcome.error, static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(dialog.pings, std::vector<LPARAM>{7});
    EXPECT_EQ(dialog.pingThread, std::this_thread::get_id());
}

// The handle is saved while the window lives and used after it is gone. The test's thread blocks
// in get() without handling events, so a sender that waited for the interface thread would hang
// here.
TEST_F(CrossThread, SendingToAWindowThatIsGoneFailsAtOnce) {
    const HWND hwnd = dialog.GetSafeHwnd();
    dialog.EndDialog(IDCANCEL);
    ASSERT_FALSE(IsWindow(hwnd));
    // No event processing on the interface thread: the sender must not wait for it.
    const SendOutcome outcome = std::async(std::launch::async, [&] {
                                    return sendFromWorker(hwnd, WM_TEST_PING, 1, 1);
                                }).get();
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.error, static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_TRUE(dialog.pings.empty());
}

// Ends the window while a worker is at its send. The flag is raised just before SendMessageW, so
// the window may go away before or after the message is queued; both orders must give 0 and the
// invalid-handle error.
TEST_F(CrossThread, SenderIsReleasedWhenTheWindowGoesAwayBeforeItsTurn) {
    const HWND hwnd = dialog.GetSafeHwnd();
    std::mutex lock;
    std::condition_variable changed;
    bool sending = false;
    auto sender = std::async(std::launch::async, [&] {
        {
            std::lock_guard guard(lock);
            sending = true;
        }
        changed.notify_all();
        return sendFromWorker(hwnd, WM_TEST_PING, 1, 1);
    });
    {
        std::unique_lock guard(lock);
        // The predicate covers a notification that came before this wait began.
        changed.wait(guard, [&] { return sending; });
    }
    // The interface thread handles no event before the window is gone.
    dialog.EndDialog(IDCANCEL);
    // A plain wait that handles no events, so the release has to come from EndDialog itself and
    // not from a later turn of the event loop.
    ASSERT_EQ(sender.wait_for(std::chrono::milliseconds(LIMIT_MS)), std::future_status::ready);
    const SendOutcome outcome = sender.get();
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.error, static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    // Gives a ping left in the queue its chance to be delivered, so that the empty list below
    // means it was dropped.
    automation::RunFor(10);
    EXPECT_TRUE(dialog.pings.empty());
}

// The handler destroys its own window and then returns 1. The sender must still see 0 with the
// invalid-handle error, so the window's end outweighs the handler's result.
TEST_F(CrossThread, SenderIsReleasedWhenTheWindowGoesAwayDuringTheHandler) {
    const HWND hwnd = dialog.GetSafeHwnd();
    const SendOutcome outcome =
        runOnWorker<SendOutcome>([&] { return sendFromWorker(hwnd, WM_TEST_DESTROY_SELF, 0, 0); });
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.error, static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_FALSE(IsWindow(hwnd));
}

TEST_F(CrossThread, ControlsChangedFromAWorkerChangeOnScreen) {
    runOnWorker<bool>([&] {
        // EnableWindow returns whether the window was disabled before, so FALSE here means the
        // button had been enabled.
        EXPECT_FALSE(dialog.GetDlgItem(IDC_DOWNLOAD)->EnableWindow(FALSE));
        dialog.m_firmwarePath.SetWindowText(u"/tmp/fw.efm\r\n");
        dialog.m_progress.SetPos(60);
        return true;
    });
    EXPECT_FALSE(automation::ControlEnabled(dialog, IDC_DOWNLOAD));
    // The trailing line break must come back unchanged, even though the control is a single-line
    // edit.
    EXPECT_EQ(automation::ControlText(dialog, IDC_FIRMWARE_PATH), CString(u"/tmp/fw.efm\r\n"));
    EXPECT_EQ(automation::ProgressPos(dialog, IDC_PROGRESS), 60);
    EXPECT_EQ(dialog.GetDlgItem(4242), nullptr); // no such control
}

// A control object fetched before the dialog ended stays usable as a pointer, and a lookup
// afterwards gives an inert window instead of the null a live dialog gives for an unknown id.
// Calls on either report failure or zero, so a worker that outlasts the dialog needs no check of
// its own.
TEST_F(CrossThread, ControlObjectsOfAnEndedDialogDoNothing) {
    CWnd* download = dialog.GetDlgItem(IDC_DOWNLOAD);
    dialog.EndDialog(IDCANCEL);
    runOnWorker<bool>([&] {
        EXPECT_FALSE(download->EnableWindow(TRUE));
        EXPECT_FALSE(dialog.GetDlgItem(IDC_DOWNLOAD)->EnableWindow(TRUE)); // an inert window
        EXPECT_EQ(dialog.SetTimer(2, 100, nullptr), 0u);
        EXPECT_EQ(dialog.m_progress.SetPos(5), 0);
        return true;
    });
    EXPECT_EQ(dialog.GetDlgItem(IDC_EXIT)->GetSafeHwnd(), nullptr);
}

// The answerer is asked again as long as it returns nullopt, and the box stays open meanwhile. It
// notes the tick count on the first call and answers once five more have come: 3 ticks at opening
// mean an answer at 8 or later.
TEST_F(CrossThread, MessageBoxFromAWorkerWaitsWhileTimersKeepFiring) {
    dialog.SetTimer(5, 10, nullptr);
    std::optional<std::size_t> ticksAtOpen;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QWidget* parent = nullptr;
    automation::SetMessageBoxAnswerer(
        [&](const automation::MessageBoxSeen& seen) -> std::optional<int> {
            // Looked up while the box is open, and its properties are copied out, because the
            // checks on them run after it has closed.
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box != nullptr) {
                icon = box->icon();
                title = box->windowTitle();
                parent = box->parentWidget();
            }
            // The record exists from the moment the box opens, and its answer stays 0 until one is
            // given.
            EXPECT_EQ(seen.answer, 0);
            // Answer only once the dialog's timer has gone on ticking under the open box.
            if (!ticksAtOpen) {
                ticksAtOpen = dialog.timerTicks.size();
            }
            return dialog.timerTicks.size() >= *ticksAtOpen + 5 ? std::optional<int>(IDCANCEL)
                                                                : std::nullopt;
        });
    const int answer = runOnWorker<int>(
        [] { return AfxMessageBox(u"Downloading OK !!!\r\n", MB_OK | MB_ICONEXCLAMATION); });
    // The box offers only OK, so IDCANCEL shows that the answerer's value is passed through to the
    // worker as it is.
    EXPECT_EQ(answer, IDCANCEL);
    ASSERT_TRUE(ticksAtOpen.has_value());
    EXPECT_GE(dialog.timerTicks.size(), *ticksAtOpen + 5);
    EXPECT_EQ(icon, QMessageBox::Warning);
    EXPECT_EQ(title, QStringLiteral("fwload"));
    EXPECT_EQ(parent, automation::DialogWidgetOf(dialog));
    const auto seen = automation::MessageBoxesSeen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, CString(u"Downloading OK !!!\r\n"));
    EXPECT_EQ(seen[0].type, MB_OK | MB_ICONEXCLAMATION);
    EXPECT_EQ(seen[0].answer, IDCANCEL);
    EXPECT_FALSE(automation::MessageBoxOpen());
}

// The box must not block other senders: it is answered only after the ping has been handled, so a
// blocked message would keep it open. OnPing turns wParam 4 into 8.
TEST_F(CrossThread, MessagesSentWhileAWorkersBoxIsOpenAreHandled) {
    const HWND hwnd = dialog.GetSafeHwnd();
    std::future<SendOutcome> sender;
    automation::SetMessageBoxAnswerer([&](const automation::MessageBoxSeen&) -> std::optional<int> {
        // Another thread sends while the box is open; the box stays until it is handled.
        if (!sender.valid()) {
            sender = std::async(std::launch::async,
                                [hwnd] { return sendFromWorker(hwnd, WM_TEST_PING, 4, 9); });
        }
        return dialog.pingHandled ? std::optional<int>(IDOK) : std::nullopt;
    });
    EXPECT_EQ(runOnWorker<int>(
                  [] { return AfxMessageBox(u"Download Fail!!!", MB_OK | MB_ICONEXCLAMATION); }),
              IDOK);
    ASSERT_TRUE(sender.valid());
    EXPECT_EQ(sender.get().result, 8);
    EXPECT_EQ(dialog.pings, std::vector<LPARAM>{9});
}

// The answerer ends the dialog but returns nullopt, so the IDCANCEL the worker gets comes from the
// dialog's end and not from an answer.
TEST_F(CrossThread, MessageBoxClosesWithCancelWhenItsDialogEnds) {
    // The operator never answers; the dialog ends while the box is open.
    automation::SetMessageBoxAnswerer([&](const automation::MessageBoxSeen&) -> std::optional<int> {
        EXPECT_TRUE(automation::MessageBoxOpen());
        dialog.EndDialog(IDCANCEL);
        return std::nullopt;
    });
    EXPECT_EQ(runOnWorker<int>([] { return AfxMessageBox(u"Download Fail!!!", MB_OK); }), IDCANCEL);
    EXPECT_FALSE(IsWindow(dialog.GetSafeHwnd()));
    EXPECT_FALSE(automation::MessageBoxOpen());
    EXPECT_EQ(automation::MessageBoxesSeen().at(0).answer, IDCANCEL);
}

// Uses no fixture, so no dialog is created here to serve as the box's parent.
TEST(MessageBoxWithoutDialog, AnswersCancelAtOnce) {
    automation::EnsureApplication();
    EXPECT_EQ(AfxMessageBox(u"x"), IDCANCEL);
    // From a worker, without the interface thread handling anything.
    EXPECT_EQ(std::async(std::launch::async, [] { return AfxMessageBox(u"x", MB_ICONHAND); }).get(),
              IDCANCEL);
}

// Sets and kills the timer from workers while the ticks arrive on the interface thread. Killing it
// a second time returns FALSE, since no timer with that id is left.
TEST_F(CrossThread, TimersTickUntilKilledAlsoWhenSetFromAWorker) {
    runOnWorker<bool>([&] { return dialog.SetTimer(2, 10, nullptr) == 2u; });
    ASSERT_TRUE(automation::RunUntil([&] { return dialog.timerTicks.size() >= 3; }, LIMIT_MS));
    EXPECT_EQ(dialog.timerTicks[0], 2u);
    EXPECT_TRUE(runOnWorker<BOOL>([&] { return dialog.KillTimer(2); }));
    const std::size_t ticks = dialog.timerTicks.size();
    // Six times the 10 ms interval, long enough for a timer still running to show itself in the
    // count.
    automation::RunFor(60);
    EXPECT_EQ(dialog.timerTicks.size(), ticks);
    EXPECT_FALSE(dialog.KillTimer(2));
}

// UpdateData(FALSE) copies members into controls, so the value set here must reach the check box
// through DDX_Check. The member is written before the worker starts, so the two threads do not
// race for it.
TEST_F(CrossThread, DataExchangeFromAWorkerRunsOnTheInterfaceThread) {
    dialog.m_firmware = BST_CHECKED;
    EXPECT_TRUE(runOnWorker<BOOL>([&] { return dialog.UpdateData(FALSE); }));
    EXPECT_EQ(automation::CheckState(dialog, IDC_CHECK_FIRMWARE), BST_CHECKED);
}

// Writes through the pointer it is given, so the caller's variable must live until the thread has
// finished.
UINT recordThread(LPVOID parameter) {
    *static_cast<std::thread::id*>(parameter) = std::this_thread::get_id();
    return 0;
}

TEST(WorkerThread, SuspendedThreadKeptForWaitingRunsItsRoutineOnce) {
    std::thread::id ranOn;
    CWinThread* thread =
        AfxBeginThread(recordThread, &ranOn, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    ASSERT_NE(thread, nullptr);
    // Must be cleared while the thread is still suspended. With auto-delete on, the object could
    // be gone before its handle is waited on; with it off, the delete at the end belongs to the
    // test.
    thread->m_bAutoDelete = FALSE;
    // A wait of zero only asks for the state, and the timeout shows that the suspended thread has
    // not finished.
    EXPECT_EQ(WaitForSingleObject(thread->m_hThread, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    thread->ResumeThread();
    EXPECT_EQ(WaitForSingleObject(thread->m_hThread, LIMIT_MS), static_cast<DWORD>(WAIT_OBJECT_0));
    // A default id stands for no thread, so a different value proves that the routine ran.
    EXPECT_NE(ranOn, std::thread::id());
    EXPECT_NE(ranOn, std::this_thread::get_id());
    delete thread;
}

// The benchmarks' measure of the window's liveness: a handler that holds the interface
// thread shows as a stall at least as long; Reset forgets it.
TEST(StallProbe, SeesTheInterfaceThreadHeldAndForgetsItOnReset) {
    static constexpr int HOLD_MS = 300;
    afxtest::StallProbe probe(5);
    // Gives the probe some turns of the event loop before the thread is held.
    automation::RunFor(20);
    // Fires on a coming turn of the event loop and sleeps on the interface thread itself, so
    // nothing else there can run for HOLD_MS.
    QTimer::singleShot(0, [] { std::this_thread::sleep_for(std::chrono::milliseconds(HOLD_MS)); });
    automation::RunFor(HOLD_MS + 50);
    // Allows 10 ms for timing slack: a hold of 300 ms must show as at least 290.
    EXPECT_GE(probe.LongestStallMs(), HOLD_MS - 10);
    probe.Reset();
    automation::RunFor(20);
    // The same bound after Reset tells a forgotten stall from one still remembered, without asking
    // for a stall of zero.
    EXPECT_LT(probe.LongestStallMs(), HOLD_MS - 10);
}

} // namespace
