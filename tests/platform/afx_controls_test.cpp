// Control operations: edit texts kept exactly as set, the caret and ReplaceSel, check
// boxes exchanged with members, progress positions, and the framework's CString.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>

#include "platform/afx/afx_test_qt.h"
#include "tests/platform/afx_test_dialogs.h"

namespace {

class Controls : public testing::Test {
protected:
    RecordingDialog dialog;
    ScopedDialog scope{dialog};

    QPlainTextEdit* logWidget() {
        return qobject_cast<QPlainTextEdit*>(automation::ControlWidgetOf(dialog, IDC_STATUS_LOG));
    }
};

struct EditCase {
    const char* name;
    const char16_t* initial;
    int start; // -2: SetSel(0xFFFFFFFF), -3: no SetSel after setting the text
    int end;
    const char16_t* inserted;
    const char16_t* expected;
    const char* shown; // what the multi-line control displays
};

class EditSelection : public Controls, public testing::WithParamInterface<EditCase> {};

TEST_P(EditSelection, ReplaceSelKeepsTheTextExactly) {
    const EditCase& c = GetParam();
    dialog.m_log.SetWindowText(c.initial);
    if (c.start == -2) {
        dialog.m_log.SetSel(static_cast<DWORD>(-1), FALSE);
    } else if (c.start != -3) {
        dialog.m_log.SetSel(c.start, c.end);
    }
    dialog.m_log.ReplaceSel(c.inserted, FALSE);

    EXPECT_EQ(automation::ControlText(dialog, IDC_STATUS_LOG), CString(c.expected));
    EXPECT_EQ(dialog.m_log.GetWindowTextLength(), CString(c.expected).GetLength());
    EXPECT_EQ(logWidget()->toPlainText(), QString::fromUtf8(c.shown));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EditSelection,
    testing::Values(
        EditCase{"AppendAtEnd", u"abc\r\n", -2, 0, u"def\r\n", u"abc\r\ndef\r\n", "abc\ndef\n"},
        EditCase{"ReplaceMiddle", u"abcdef", 2, 4, u"XY\r\n", u"abXY\r\nef", "abXY\nef"},
        EditCase{"ReversedSelection", u"abcdef", 4, 2, u"-", u"ab-ef", "ab-ef"},
        EditCase{"SelectAllAndDelete", u"a\r\nb", 0, -1, u"", u"", ""},
        EditCase{"BeyondTheEndIsTheEnd", u"ab", 7, 9, u"c", u"abc", "abc"},
        EditCase{"DeselectKeepsTheCaret", u"abc", -1, 0, u"X", u"Xabc", "Xabc"},
        EditCase{"NewTextPutsTheCaretFirst", u"abc", -3, 0, u"X", u"Xabc", "Xabc"},
        EditCase{"LineEndSplitAcrossInsertions", u"ab\r", -2, 0, u"\ncd", u"ab\r\ncd", "ab\ncd"}),
    [](const testing::TestParamInfo<EditCase>& info) { return info.param.name; });

TEST_F(Controls, StatusLogRebuiltLineByLineEndsWithTheCaretInView) {
    const CString rule(u'-', 83);
    for (int rebuild = 0; rebuild < 3; ++rebuild) {
        dialog.m_log.SetWindowText(u"");
        for (int line = 0; line < 30; ++line) {
            dialog.m_log.SetSel(static_cast<DWORD>(-1), FALSE);
            dialog.m_log.ReplaceSel(rule + u"\r\n", FALSE);
        }
    }
    const CString text = automation::ControlText(dialog, IDC_STATUS_LOG);
    EXPECT_EQ(text.GetLength(), 30 * 85);
    EXPECT_EQ(text.Mid(83, 2), CString(u"\r\n"));
    QPlainTextEdit* log = logWidget();
    EXPECT_EQ(log->blockCount(), 31);
    EXPECT_EQ(log->textCursor().position(), log->document()->characterCount() - 1);
    // More lines than the control shows: it has scrolled down to the caret.
    EXPECT_GT(log->verticalScrollBar()->value(), 0);
    EXPECT_TRUE(log->viewport()->rect().contains(log->cursorRect()));
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        paints += event->type() == QEvent::Paint ? 1 : 0;
        return false;
    }
};

// During a long wait the log is rebuilt ten times a second to the text it already holds,
// and the check boxes are exchanged with the states they already have: that must cost the
// widgets nothing, or the window alone keeps a share of a core busy.
TEST_F(Controls, RebuildingTheSameTextAndExchangingTheSameChecksRepaintsNothing) {
    const auto rebuild = [this](const CString& lastLine) {
        dialog.m_log.SetWindowText(u"");
        for (const CString& line :
             {CString(u'-', 83), CString(u"Voice File        : a.VOI"), lastLine}) {
            dialog.m_log.SetSel(static_cast<DWORD>(-1), FALSE);
            dialog.m_log.ReplaceSel(line + u"\r\n", FALSE);
        }
        dialog.m_firmware = BST_CHECKED;
        dialog.UpdateData(FALSE);
    };
    const CString waiting(u"Voice file is downloading..........................");
    rebuild(waiting);
    automation::RunFor(100);
    QPlainTextEdit* log = logWidget();
    auto* box = automation::ControlWidgetOf(dialog, IDC_CHECK_FIRMWARE);
    PaintCounter logPaints(log->viewport());
    PaintCounter boxPaints(box);
    const int revision = log->document()->revision();

    for (int tick = 0; tick < 10; ++tick) {
        rebuild(waiting);
        automation::RunFor(20);
    }
    EXPECT_EQ(log->document()->revision(), revision);
    EXPECT_EQ(logPaints.paints, 0);
    EXPECT_EQ(boxPaints.paints, 0);

    // A changed line is shown, with the caret at the end, as soon as the loop runs.
    rebuild(waiting + u"OK !!!");
    automation::RunFor(100);
    EXPECT_EQ(log->toPlainText(),
              QString::fromUtf16(
                  (CString(u'-', 83) + u"\nVoice File        : a.VOI\n" + waiting + u"OK !!!\n")
                      .GetString()));
    EXPECT_EQ(log->textCursor().position(), log->document()->characterCount() - 1);
    EXPECT_GT(logPaints.paints, 0);
}

TEST_F(Controls, PathFieldShowsThePathWithoutItsLineEnd) {
    dialog.m_firmwarePath.SetWindowText(u"");
    dialog.m_firmwarePath.ReplaceSel(u"/home/op/fw.efm\r\n", FALSE);
    EXPECT_EQ(automation::ControlText(dialog, IDC_FIRMWARE_PATH), CString(u"/home/op/fw.efm\r\n"));
    auto* field = qobject_cast<QLineEdit*>(automation::ControlWidgetOf(dialog, IDC_FIRMWARE_PATH));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), QStringLiteral("/home/op/fw.efm"));
}

TEST_F(Controls, CheckBoxIsExchangedWithItsMemberBothWays) {
    dialog.m_firmware = BST_CHECKED;
    EXPECT_TRUE(dialog.UpdateData(FALSE));
    EXPECT_EQ(automation::CheckState(dialog, IDC_CHECK_FIRMWARE), BST_CHECKED);
    automation::Click(dialog, IDC_CHECK_FIRMWARE);
    EXPECT_EQ(dialog.m_firmware, BST_CHECKED); // not until the next exchange
    EXPECT_TRUE(dialog.UpdateData(TRUE));
    EXPECT_EQ(dialog.m_firmware, BST_UNCHECKED);
    // Setting the check from the program sends no click.
    static_cast<CButton*>(dialog.GetDlgItem(IDC_CHECK_FIRMWARE))->SetCheck(BST_CHECKED);
    EXPECT_EQ(automation::CheckState(dialog, IDC_CHECK_FIRMWARE), BST_CHECKED);
    EXPECT_EQ(dialog.clicks, std::vector<int>{IDC_CHECK_FIRMWARE});
}

// Ticking clicks only a box that is not ticked: a ticked one stays ticked, unclicked.
TEST_F(Controls, TickClicksOnlyABoxThatIsNotTicked) {
    automation::Tick(dialog, IDC_CHECK_FIRMWARE);
    EXPECT_EQ(automation::CheckState(dialog, IDC_CHECK_FIRMWARE), BST_CHECKED);
    automation::Tick(dialog, IDC_CHECK_FIRMWARE);
    EXPECT_EQ(automation::CheckState(dialog, IDC_CHECK_FIRMWARE), BST_CHECKED);
    EXPECT_EQ(dialog.clicks, std::vector<int>{IDC_CHECK_FIRMWARE});
}

TEST_F(Controls, BoundMembersNameTheDialogsControls) {
    EXPECT_TRUE(IsWindow(dialog.m_log.GetSafeHwnd()));
    EXPECT_NE(dialog.m_log.GetSafeHwnd(), dialog.m_firmwarePath.GetSafeHwnd());
    EXPECT_EQ(dialog.GetDlgItem(IDC_STATUS_LOG)->GetSafeHwnd(), dialog.m_log.GetSafeHwnd());
    const HWND before = dialog.m_log.GetSafeHwnd();
    EXPECT_TRUE(dialog.UpdateData(TRUE)); // bound once, not again
    EXPECT_EQ(dialog.m_log.GetSafeHwnd(), before);
}

TEST_F(Controls, ProgressPositionStaysInItsRange) {
    dialog.m_progress.SetRange(0, 100);
    EXPECT_EQ(dialog.m_progress.SetPos(40), 0);
    EXPECT_EQ(dialog.m_progress.SetPos(150), 40);
    EXPECT_EQ(automation::ProgressPos(dialog, IDC_PROGRESS), 100);
    dialog.m_progress.SetPos(-5);
    EXPECT_EQ(automation::ProgressPos(dialog, IDC_PROGRESS), 0);
}

TEST_F(Controls, CaptionAndButtonTextsCanBeChanged) {
    dialog.SetWindowText(u"PX41DN Updater 4.0 - busy");
    EXPECT_EQ(automation::DialogWidgetOf(dialog)->windowTitle(),
              QStringLiteral("PX41DN Updater 4.0 - busy"));
    dialog.GetDlgItem(IDC_CHECK_FIRMWARE)->SetWindowText(u" Firmware\r\n file");
    EXPECT_EQ(
        qobject_cast<QCheckBox*>(automation::ControlWidgetOf(dialog, IDC_CHECK_FIRMWARE))->text(),
        QStringLiteral(" Firmware\n file"));
}

struct StringCase {
    const char* name;
    CString actual;
    CString expected;
};

class StringOperations : public testing::TestWithParam<StringCase> {};

TEST_P(StringOperations, GiveTheExpectedText) {
    EXPECT_EQ(GetParam().actual, GetParam().expected);
}

const CString sample(u"C:\\fw\\PX41DN.EFM");

INSTANTIATE_TEST_SUITE_P(
    Cases, StringOperations,
    testing::Values(
        StringCase{"Left", sample.Left(2), u"C:"},
        StringCase{"LeftTooLong", sample.Left(99), sample},
        StringCase{"MidToEnd", sample.Mid(sample.ReverseFind(u'\\') + 1), u"PX41DN.EFM"},
        StringCase{"MidCount", sample.Mid(3, 2), u"fw"},
        StringCase{"MidPastEnd", sample.Mid(40), u""},
        StringCase{"Concatenation", CString(u"a") + u"b" + CString(u'c') + CString(u"d"), u"abcd"},
        StringCase{"PrefixConcatenation", u"x" + CString(u"y"), u"xy"},
        StringCase{"Repeat", CString(u'-', 3), u"---"},
        StringCase{"Counted", CString(u"abcdef", 3), u"abc"},
        StringCase{"FromUtf8",
                   CString::FromUtf8("Gr\xC3\xB6\xC3\x9F"
                                     "e \xE2\x9C\x93"),
                   u"Größe ✓"}),
    [](const testing::TestParamInfo<StringCase>& info) { return info.param.name; });

TEST(CStringQueries, FindCompareAndConvert) {
    EXPECT_EQ(sample.Find(u'\\'), 2);
    EXPECT_EQ(sample.ReverseFind(u'\\'), 5);
    EXPECT_EQ(sample.Find(u'#'), -1);
    EXPECT_LT(CString(u"abc").Compare(u"abd"), 0);
    EXPECT_GT(CString(u"b").Compare(u"abc"), 0);
    EXPECT_EQ(CString(u"abc").Compare(u"abc"), 0);
    EXPECT_TRUE(CString(u"x") != u"y");
    EXPECT_EQ(CString::FromUtf8("Gr\xC3\xB6\xC3\x9F"
                                "e")
                  .ToUtf8(),
              "Gr\xC3\xB6\xC3\x9F"
              "e");
    CString text(u"abc");
    text.Empty();
    EXPECT_TRUE(text.IsEmpty());
    EXPECT_EQ(text.GetString()[0], u'\0');
}

// A path's bytes come back exactly, and its name counts as many characters as Qt's
// picker would give it (one U+FFFD per byte that is not UTF-8): the updater's rule of at
// least three characters then says the same in the window and in the shell.
TEST(CStringPaths, BytesComeBackAndCountAsThePickerCounts) {
    const char* const names[] = {
        "fw.EFM",    "Gr\xC3\xB6\xC3\x9F.EFM", "\xF0\x9F\x93\xA1.EFM", "fw-\xE9.EFM",
        "\xE2\x82x", "\xF0\x9F\x93",           "\xED\xA0\x80",         "\xC0\xAF",
        "\xE9\xE9"};
    for (const std::string name : names) {
        SCOPED_TRACE(name);
        const CString path = CString::FromPathBytes(name);
        EXPECT_EQ(path.ToPathBytes(), name);
        EXPECT_EQ(path.GetLength(), CString::FromUtf8(name).GetLength());
        // Shown as text, each such byte is U+FFFD, never a character of its own.
        EXPECT_EQ(path.ToUtf8(), CString::FromUtf8(name).ToUtf8());
    }
}

TEST(CStringResources, LoadsTheStringTable) {
    CString about;
    EXPECT_TRUE(about.LoadString(IDS_ABOUTBOX));
    EXPECT_EQ(about, CString(u"&About T-ORB_Updater....."));
    CString missing(u"old");
    EXPECT_FALSE(missing.LoadString(9999));
    EXPECT_TRUE(missing.IsEmpty());
}

} // namespace
