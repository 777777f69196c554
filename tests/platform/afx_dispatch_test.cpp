// Message maps: clicks, keys, the close box and the window menu reach the dialog's
// handlers, and what a dialog does not handle gets the framework's default handling.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QTimer>

#include "platform/afx/afx_test_qt.h"
#include "tests/platform/afx_test_dialogs.h"

namespace {

// Drives dialogs with clicks, key presses, close requests, menu events and messages, then checks
// which handlers ran, with what values, and whether the window survived. Most tests share a
// fixture whose RecordingDialog notes what reached it, while the modal tests use small dialogs
// with message maps of their own. Keys go through pressKey, whose sendEvent delivers before it
// returns, so results can be checked on the next line. Whatever must act while a menu or a modal
// dialog holds control is queued on a zero timer first, because the call that opens it does not
// return until it closes.
void pressKey(QWidget* target, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
}

// GoogleTest builds a new fixture for each test, so the recorded lists and counts never carry
// over. The scope is declared after the dialog it refers to and is therefore destroyed first,
// while the dialog still exists.
class Dispatch : public testing::Test {
protected:
    RecordingDialog dialog;
    ScopedDialog scope{dialog};
};

TEST_F(Dispatch, ClickReachesTheButtonsHandler) {
    automation::Click(dialog, IDC_DOWNLOAD);
    EXPECT_EQ(dialog.clicks, std::vector<int>{IDC_DOWNLOAD});
}

TEST_F(Dispatch, DoubleClickReachesTheHandlerTwice) {
    afxtest::DoubleClick(dialog, IDC_DOWNLOAD);
    EXPECT_EQ(dialog.clicks, (std::vector<int>{IDC_DOWNLOAD, IDC_DOWNLOAD}));

    // A check box's first click has toggled it by the time the second arrives.
    afxtest::DoubleClick(dialog, IDC_CHECK_FIRMWARE);
    // The two earlier clicks on the download button add nothing to this list, so it holds just the
    // check box's state at each of its own clicks.
    EXPECT_EQ(dialog.firmwareBoxAtClick, (std::vector<int>{BST_CHECKED, BST_UNCHECKED}));
}

TEST_F(Dispatch, AutoCheckBoxTogglesBeforeItsHandlerRuns) {
    automation::Click(dialog, IDC_CHECK_FIRMWARE);
    automation::Click(dialog, IDC_CHECK_FIRMWARE);
    // The handler notes the state it sees. Starting unticked, two clicks give checked, then
    // unchecked; toggling after the handler would give the reverse.
    EXPECT_EQ(dialog.firmwareBoxAtClick, (std::vector<int>{BST_CHECKED, BST_UNCHECKED}));
}

TEST_F(Dispatch, DisabledOrUnhandledControlsReachNoHandler) {
    dialog.GetDlgItem(IDC_DOWNLOAD)->EnableWindow(FALSE);
    automation::Click(dialog, IDC_DOWNLOAD);
    automation::Click(dialog, IDC_BROWSE_VOICE); // no entry in the map
    EXPECT_TRUE(dialog.clicks.empty());
    EXPECT_TRUE(IsWindow(dialog.GetSafeHwnd()));
}

TEST_F(Dispatch, HandlerCanEndTheDialogThroughTheDefaultCancel) {
    automation::Click(dialog, IDC_EXIT);
    EXPECT_EQ(dialog.cancelCount, 1);
    EXPECT_FALSE(IsWindow(dialog.GetSafeHwnd()));
    // Ending from inside a click handler must still destroy the window exactly once.
    EXPECT_EQ(dialog.destroyCount, 1);
}

// One key press and its expected outcome. focusId names the control that has the focus and
// receives the key; when okCount and cancelCount are both 0, the dialog must still be open
// afterwards.
struct KeyCase {
    const char* name;
    int focusId;
    int key;
    std::vector<int> clicks;
    int okCount;
    int cancelCount;
};

// Dispatch already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class DialogKeys : public Dispatch, public testing::WithParamInterface<KeyCase> {};

TEST_P(DialogKeys, ReachTheirHandlers) {
    const KeyCase& c = GetParam();
    QWidget* focus = automation::ControlWidgetOf(dialog, c.focusId);
    focus->setFocus();
    pressKey(focus, c.key);
    EXPECT_EQ(dialog.clicks, c.clicks);
    EXPECT_EQ(dialog.okCount, c.okCount);
    EXPECT_EQ(dialog.cancelCount, c.cancelCount);
    // Only the dialog's OK and Cancel end it.
    EXPECT_EQ(IsWindow(dialog.GetSafeHwnd()) != FALSE, c.okCount + c.cancelCount == 0);
}

// In the first row the counts add up to 0, so the window must remain; in the others they add up to
// 1, so it must be gone. The lambda uses each row's name as the test's suffix, so names must be
// unique and valid in a test name.
INSTANTIATE_TEST_SUITE_P(
    EnterAndEscape, DialogKeys,
    testing::Values(
        KeyCase{"EnterOnPushButtonClicksIt", IDC_DOWNLOAD, Qt::Key_Return, {IDC_DOWNLOAD}, 0, 0},
        KeyCase{"EnterElsewhereIsOk", IDC_CHECK_FIRMWARE, Qt::Key_Return, {}, 1, 0},
        KeyCase{"KeypadEnterElsewhereIsOk", IDC_FIRMWARE_PATH, Qt::Key_Enter, {}, 1, 0},
        KeyCase{"EscapeIsCancel", IDC_DOWNLOAD, Qt::Key_Escape, {}, 0, 1}),
    [](const testing::TestParamInfo<KeyCase>& info) { return info.param.name; });

TEST_F(Dispatch, DefaultOkSavesTheControlsBeforeEnding) {
    automation::Click(dialog, IDC_CHECK_FIRMWARE);
    // The click has changed only the widget, not the member. Without this check, the later one
    // could pass even if OK saved nothing.
    ASSERT_EQ(dialog.m_firmware, 0);
    pressKey(automation::ControlWidgetOf(dialog, IDC_CHECK_FIRMWARE), Qt::Key_Return);
    EXPECT_EQ(dialog.m_firmware, BST_CHECKED);
    EXPECT_FALSE(IsWindow(dialog.GetSafeHwnd()));
}

TEST_F(Dispatch, CloseBoxIsSystemCloseWhichCancels) {
    automation::DialogWidgetOf(dialog)->close();
    EXPECT_EQ(dialog.systemCommands, std::vector<UINT>{SC_CLOSE});
    EXPECT_EQ(dialog.cancelCount, 1);
    EXPECT_FALSE(IsWindow(dialog.GetSafeHwnd()));
}

TEST_F(Dispatch, WindowMenuItemsAppearInTheContextMenuAndSendTheirCommand) {
    CMenu* menu = dialog.GetSystemMenu(FALSE);
    ASSERT_NE(menu, nullptr);
    CString aboutText;
    ASSERT_TRUE(aboutText.LoadString(IDS_ABOUTBOX));
    EXPECT_TRUE(menu->AppendMenu(MF_SEPARATOR));
    EXPECT_TRUE(menu->AppendMenu(MF_STRING, ID_SYSMENU_ABOUT, aboutText));

    // A right click opens the menu; the About item is chosen from it with the keyboard.
    QStringList shown;
    // Queued before the right click is sent, so that it fires inside the menu's own loop.
    // Capturing by reference is sound because this function is still waiting in sendEvent then. A
    // failed ASSERT leaves only the lambda, not the test.
    QTimer::singleShot(0, [&] {
        auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(popup, nullptr);
        for (QAction* action : popup->actions()) {
            shown.append(action->text());
            if (action->text() == QString::fromUtf16(aboutText.GetString())) {
                popup->setActiveAction(action);
            }
        }
        pressKey(popup, Qt::Key_Return);
    });
    QWidget* window = automation::DialogWidgetOf(dialog);
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, QPoint(5, 5),
                                 window->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(window, &rightClick);

    EXPECT_TRUE(shown.contains(QStringLiteral("&About T-ORB_Updater.....")));
    EXPECT_EQ(dialog.systemCommands, std::vector<UINT>{ID_SYSMENU_ABOUT});
    EXPECT_TRUE(IsWindow(dialog.GetSafeHwnd())); // the default handling ignores it
}

TEST_F(Dispatch, RevertedWindowMenuLosesTheProgramsItems) {
    dialog.GetSystemMenu(FALSE)->AppendMenu(MF_STRING, ID_SYSMENU_ABOUT, u"About");
    // TRUE drops the changed menu and returns null, so the result must not be used as a menu.
    EXPECT_EQ(dialog.GetSystemMenu(TRUE), nullptr);
    automation::SendSysCommand(dialog, ID_SYSMENU_ABOUT); // no item: straight to the map
    EXPECT_EQ(dialog.systemCommands, std::vector<UINT>{ID_SYSMENU_ABOUT});
}

TEST_F(Dispatch, SentMessageOnTheSameThreadRunsItsHandlerAtOnce) {
    // The result can only be 42 if the handler ran before SendMessage returned; 5 is the lParam it
    // recorded.
    EXPECT_EQ(dialog.SendMessage(WM_TEST_PING, 21, 5), 42);
    EXPECT_EQ(dialog.pings, std::vector<LPARAM>{5});
    EXPECT_EQ(dialog.SendMessage(WM_USER + 99, 1, 1), 0); // not in any map
}

TEST_F(Dispatch, PaintEventReachesOnPaintWhichCanDrawTheIcon) {
    dialog.icon = AfxGetApp()->LoadIcon(IDR_MAINFRAME);
    ASSERT_NE(dialog.icon, nullptr);
    EXPECT_EQ(AfxGetApp()->LoadIcon(9999), nullptr);
    dialog.drawIcon = true;
    // grab() renders the widget through a paint event, so OnPaint runs here without waiting for
    // the event loop.
    const QImage painted = automation::DialogWidgetOf(dialog)->grab().toImage();
    ASSERT_GT(dialog.paintCount, 0);
    // The icon's pin is red, the dialog's background is not.
    const QColor pin = painted.pixelColor(16, 14);
    EXPECT_GT(pin.red(), 150);
    EXPECT_LT(pin.green(), 120);

    // Painting again without the icon shows that the red pixel came from the icon and not from the
    // window.
    dialog.drawIcon = false;
    const QColor background =
        automation::DialogWidgetOf(dialog)->grab().toImage().pixelColor(16, 14);
    EXPECT_NE(background, pin);
}

TEST_F(Dispatch, IconAndClientAreaAreThoseOfTheWindow) {
    const HICON icon = AfxGetApp()->LoadIcon(IDR_MAINFRAME);
    // SetIcon returns the icon it replaces: none the first time, then the one just set.
    EXPECT_EQ(dialog.SetIcon(icon, TRUE), nullptr);
    EXPECT_EQ(dialog.SetIcon(icon, TRUE), icon);
    EXPECT_FALSE(automation::DialogWidgetOf(dialog)->windowIcon().isNull());
    CRect client;
    dialog.GetClientRect(&client);
    const afxtest::ControlGeometry size = afxtest::DialogClientPixels(dialog);
    EXPECT_EQ(client.Width(), size.width);
    EXPECT_EQ(client.Height(), size.height);
    EXPECT_FALSE(dialog.IsIconic());
    EXPECT_EQ(GetSystemMetrics(SM_CXICON), 32);
    EXPECT_EQ(GetSystemMetrics(SM_CYICON), 32);
}

// A dialog that runs the About box from its window menu, as the updater does.
class AboutOpeningDialog : public CDialog {
public:
    AboutOpeningDialog() : CDialog(IDD_FWLOAD_DIALOG) {}
    INT_PTR aboutResult = 0;

protected:
    void OnSysCommand(UINT nID, LPARAM lParam) {
        // The system uses the low four bits of a system command itself, so they are masked off.
        // This matches only because the About id has those bits clear: the id plus 3 still
        // compares equal.
        if ((nID & 0xFFF0) == ID_SYSMENU_ABOUT) {
            CDialog about(IDD_ABOUTBOX);
            // Blocks in a nested loop until the box ends, so aboutResult is set before the
            // command's sender regains control.
            aboutResult = about.DoModal();
        } else {
            // Other commands, closing included, must go on to the base class or they lose their
            // default handling.
            CDialog::OnSysCommand(nID, lParam);
        }
    }
    DECLARE_MESSAGE_MAP()
};

// OnSysCommand is not virtual here; this map entry is what connects it to the message.
BEGIN_MESSAGE_MAP(AboutOpeningDialog, CDialog)
ON_WM_SYSCOMMAND()
END_MESSAGE_MAP()

TEST(ModalDialog, RunsUntilItsOkButtonEndsItAndReturnsTheResult) {
    AboutOpeningDialog main;
    ScopedDialog scope(main);
    main.GetSystemMenu(FALSE)->AppendMenu(MF_STRING, ID_SYSMENU_ABOUT, u"About");
    // While the About box runs modally, press its default button.
    QString title;
    QTimer::singleShot(0, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        ASSERT_NE(modal, nullptr);
        title = modal->windowTitle();
        // The key goes to whichever widget has the focus in the box, so this also relies on the
        // initial focus being right.
        pressKey(modal->focusWidget(), Qt::Key_Return);
    });
    automation::SendSysCommand(main, ID_SYSMENU_ABOUT + 3); // the low four bits do not matter
    EXPECT_EQ(title, QStringLiteral("About Pellum GPS_Updater"));
    EXPECT_EQ(main.aboutResult, IDOK);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// A dialog that ends itself from a timer while it runs modally.
class SelfEndingDialog : public CDialog {
public:
    SelfEndingDialog() : CDialog(IDD_ABOUTBOX) {}
    int ticks = 0;
    bool destroyed = false;

protected:
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        // Timer 1 ticks every 5 ms. With no callback given, each tick arrives as a timer message
        // and reaches OnTimer through the map.
        SetTimer(1, 5, nullptr);
        return TRUE;
    }
    void OnTimer(UINT_PTR) {
        // Comparing for equality ends the dialog once, on the third tick. 77 is neither IDOK nor
        // IDCANCEL, so the result can only come from this call.
        if (++ticks == 3) {
            EndDialog(77);
        }
    }
    void OnDestroy() { destroyed = true; }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(SelfEndingDialog, CDialog)
ON_WM_TIMER()
ON_WM_DESTROY()
END_MESSAGE_MAP()

TEST(ModalDialog, EndDialogValueIsDoModalsResultAndTheWindowIsGone) {
    SelfEndingDialog dialog;
    EXPECT_EQ(dialog.DoModal(), 77);
    EXPECT_EQ(dialog.ticks, 3);
    EXPECT_TRUE(dialog.destroyed);
    EXPECT_FALSE(IsWindow(dialog.GetSafeHwnd()));
    // 30 ms would hold about six more ticks, so a timer that outlived the window would push the
    // count past 3.
    automation::RunFor(30); // its timer died with it
    EXPECT_EQ(dialog.ticks, 3);
}

TEST(ModalDialog, MissingTemplateFailsAtOnce) {
    // Constructing with an unknown template id is no error yet; it shows only when the window is
    // to be made, as -1 from DoModal and FALSE from Create.
    CDialog dialog(4242);
    EXPECT_EQ(dialog.DoModal(), -1);
    EXPECT_FALSE(dialog.Create(4242));
}

TEST(RunTimeClass, NamesTheClassAndItsBases) {
    CDialog dialog(IDD_ABOUTBOX);
    EXPECT_STREQ(dialog.GetRuntimeClass()->m_lpszClassName, "CDialog");
    // Compares pointers, so the base link must lead to the very object RUNTIME_CLASS gives, not to
    // an equal copy.
    EXPECT_EQ(dialog.GetRuntimeClass()->m_pBaseClass, RUNTIME_CLASS(CWnd));
}

} // namespace
