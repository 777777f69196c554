// The dialogs built from the templates: every control with its kind and text, placed at
// its converted rectangle, stacked so that group boxes take no clicks, in tab order.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include <cstring>
#include <span>

#include "platform/afx/afx_test_qt.h"
#include "tests/platform/afx_test_dialogs.h"

namespace {

// Walks the module's dialog table and returns a reference into it, with no copy made. An id the
// table lacks throws instead of returning, so callers can bind the result to a reference without a
// check.
const AFX_DLGTEMPLATE& templateOf(UINT id) {
    for (const AFX_DLGTEMPLATE& dialog :
         std::span(afxModuleResources.dialogs, afxModuleResources.dialogCount)) {
        if (dialog.id == id) {
            return dialog;
        }
    }
    throw std::runtime_error("no such template");
}

// An item without text gives a null QString, which Qt compares equal to an empty one, so a widget
// with an empty title still matches.
QString textOf(const AFX_DLGITEM& item) {
    return item.text != nullptr ? QString::fromUtf16(item.text) : QString();
}

// Push buttons, check boxes and group boxes share the BUTTON class and differ only in the type
// bits of the style. The mask strips the other bits, such as WS_TABSTOP, which would spoil a plain
// comparison.
bool isGroupBox(const AFX_DLGITEM& item) {
    return std::strcmp(item.windowClass, "BUTTON") == 0 &&
           (item.style & BS_TYPEMASK) == BS_GROUPBOX;
}

// Dialog units to pixels, worked out here from the dialog font's metrics: an average
// character is (width of the 52 letters / 26 + 1) / 2 wide; x in quarters of it, y in
// eighths of the line height, rounded to the nearest pixel.
struct ExpectedUnits {
    // Each division drops its remainder, so the order of steps matters: letters 380 pixels wide
    // give 380 / 26 = 14, then (14 + 1) / 2 = 7.
    explicit ExpectedUnits(const QFont& font) {
        const QFontMetrics metrics(font);
        charWidth =
            (metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") /
                 26 +
             1) /
            2;
        charHeight = metrics.height();
    }
    // Adding half the divisor first makes the integer division round to nearest for values that
    // are not negative. With charWidth 7, 10 units give (70 + 2) / 4 = 18, where the exact value
    // is 17.5.
    int X(int du) const { return (du * charWidth + 2) / 4; }
    int Y(int du) const { return (du * charHeight + 4) / 8; }
    // Position and size are rounded separately, so the right edge can differ by a pixel from
    // converting x + cx at once. With charWidth 7, x = 3 and cx = 3 give 5 + 5 = 10, while X(6) is
    // 11.
    QRect Rect(const AFX_DLGITEM& item) const {
        return QRect(X(item.x), Y(item.y), X(item.cx), Y(item.cy));
    }
    int charWidth;
    int charHeight;
};

// The order of the members matters: scope creates the window of the dialog built before it, and
// window is looked up only after that. Destruction runs in reverse, so scope ends the dialog while
// the object still exists.
class MainTemplateLayout : public testing::Test {
protected:
    RecordingDialog dialog;
    ScopedDialog scope{dialog};
    const AFX_DLGTEMPLATE& tpl = templateOf(IDD_FWLOAD_DIALOG);
    // Keeps template order, so an index into this span is also the index that TemplateItemWidgetOf
    // takes.
    std::span<const AFX_DLGITEM> items{tpl.items, static_cast<std::size_t>(tpl.itemCount)};
    QWidget* window = automation::DialogWidgetOf(dialog);
};

TEST_F(MainTemplateLayout, WindowHasTheTemplatesCaptionFontAndFixedSize) {
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QString::fromUtf16(tpl.caption));
    EXPECT_EQ(window->font().pointSize(), tpl.pointSize);
    // Measured with the window's own font, so the expected size follows the font really in use
    // instead of fixed pixel numbers.
    const ExpectedUnits units(window->font());
    EXPECT_EQ(window->size(), QSize(units.X(tpl.cx), units.Y(tpl.cy)));
    // Equal minimum and maximum sizes are what keep a Qt window from being resized.
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    const Qt::WindowFlags flags = window->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(window->isVisible());
}

// Picks the checks by window class and style, from the narrow case to the wide one. The multi-line
// EDIT comes before the plain EDIT, and group and check boxes before other BUTTON items, because
// the later branch of each would match them too.
TEST_F(MainTemplateLayout, EveryControlHasItsKindAndText) {
    for (int index = 0; index < tpl.itemCount; ++index) {
        const AFX_DLGITEM& item = items[index];
        SCOPED_TRACE(testing::Message() << "item " << index << " id " << item.id);
        QWidget* widget = automation::TemplateItemWidgetOf(dialog, index);
        ASSERT_NE(widget, nullptr);
        // IDC_STATIC can be shared by several items, so it does not single one out; such items are
        // reached by index alone.
        if (item.id != IDC_STATIC) {
            EXPECT_EQ(automation::ControlText(dialog, item.id), CString(item.text));
            EXPECT_TRUE(automation::ControlVisible(dialog, item.id));
        }
        if (std::strcmp(item.windowClass, "EDIT") == 0 && (item.style & ES_MULTILINE) != 0) {
            auto* edit = qobject_cast<QPlainTextEdit*>(widget);
            ASSERT_NE(edit, nullptr);
            EXPECT_TRUE(edit->isReadOnly());
            EXPECT_EQ(edit->frameShape(), QFrame::NoFrame);
            EXPECT_EQ(edit->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
            EXPECT_EQ(edit->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
            EXPECT_EQ(edit->lineWrapMode(), QPlainTextEdit::NoWrap);
        } else if (std::strcmp(item.windowClass, "EDIT") == 0) {
            auto* edit = qobject_cast<QLineEdit*>(widget);
            ASSERT_NE(edit, nullptr);
            EXPECT_TRUE(edit->isReadOnly());
            EXPECT_TRUE(edit->hasFrame());
        } else if (isGroupBox(item)) {
            auto* group = qobject_cast<QGroupBox*>(widget);
            ASSERT_NE(group, nullptr);
            EXPECT_EQ(group->title(), textOf(item));
            EXPECT_TRUE(group->testAttribute(Qt::WA_TransparentForMouseEvents));
        } else if ((item.style & BS_TYPEMASK) == BS_AUTOCHECKBOX) {
            auto* box = qobject_cast<QCheckBox*>(widget);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->text(), textOf(item)); // leading spaces and the line break kept
            EXPECT_EQ(box->checkState(), Qt::Unchecked);
        } else if (std::strcmp(item.windowClass, "BUTTON") == 0) {
            auto* button = qobject_cast<QPushButton*>(widget);
            ASSERT_NE(button, nullptr);
            EXPECT_EQ(button->text(), textOf(item));
            // Qt makes a push button inside a QDialog auto-default unless told otherwise, and such
            // a button would answer Enter whenever it has the focus.
            EXPECT_FALSE(button->autoDefault());
        } else {
            ASSERT_STREQ(item.windowClass, "msctls_progress32");
            // The item's own widget is a frame with the bar inside it, so the bar is looked up
            // among the children and the sunken edge is checked on the frame.
            auto* bar = widget->findChild<QProgressBar*>();
            ASSERT_NE(bar, nullptr);
            EXPECT_FALSE(bar->isTextVisible());
            EXPECT_EQ(qobject_cast<QFrame*>(widget)->frameShadow(), QFrame::Sunken);
        }
    }
}

TEST_F(MainTemplateLayout, ControlsSitAtTheirConvertedRectanglesInsideTheWindow) {
    const ExpectedUnits units(window->font());
    for (int index = 0; index < tpl.itemCount; ++index) {
        SCOPED_TRACE(testing::Message() << "item " << index << " id " << items[index].id);
        // geometry() is relative to the parent widget, as a template's x and y are to the dialog,
        // so it can be held against the converted rectangle directly.
        const QRect placed = automation::TemplateItemWidgetOf(dialog, index)->geometry();
        EXPECT_EQ(placed, units.Rect(items[index]));
        EXPECT_TRUE(window->rect().contains(placed));
        if (items[index].id != IDC_STATIC) {
            // The seam's lookup by control id must report the same pixels as the widget found by
            // index.
            const afxtest::ControlGeometry seam = afxtest::ControlPixels(dialog, items[index].id);
            EXPECT_EQ(QRect(seam.x, seam.y, seam.width, seam.height), placed);
        }
    }
}

// Compares each pair of controls once, as b starts after a. Group boxes are left out on both
// sides, since they are there to enclose other controls and so overlap them.
TEST_F(MainTemplateLayout, ControlsDoNotOverlapAndGroupBoxesTakeNoClicks) {
    for (int a = 0; a < tpl.itemCount; ++a) {
        if (isGroupBox(items[a])) {
            continue;
        }
        QWidget* control = automation::TemplateItemWidgetOf(dialog, a);
        for (int b = a + 1; b < tpl.itemCount; ++b) {
            if (!isGroupBox(items[b])) {
                EXPECT_FALSE(control->geometry().intersects(
                    automation::TemplateItemWidgetOf(dialog, b)->geometry()))
                    << "items " << a << " and " << b;
            }
        }
        // What a click at the control's centre reaches: the control, not a group box.
        QWidget* hit = window->childAt(control->geometry().center());
        // childAt gives the innermost child and passes over widgets that are transparent for the
        // mouse. A control built from nested widgets, like the progress frame, is therefore hit
        // through a descendant.
        EXPECT_TRUE(hit == control || control->isAncestorOf(hit)) << "item " << a;
    }
}

// Starts at the first tab stop and presses Tab once per stop, so the visits number one more than
// the stops: stops A, B, C must give A, B, C, A.
TEST_F(MainTemplateLayout, TabVisitsTheTabStopsInTemplateOrder) {
    std::vector<QWidget*> expected;
    for (int index = 0; index < tpl.itemCount; ++index) {
        if ((items[index].style & WS_TABSTOP) != 0) {
            expected.push_back(automation::TemplateItemWidgetOf(dialog, index));
        }
    }
    ASSERT_FALSE(expected.empty());
    expected.front()->setFocus(Qt::OtherFocusReason);
    std::vector<QWidget*> visited{window->focusWidget()};
    for (std::size_t step = 1; step <= expected.size(); ++step) {
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        // Each key goes to the widget that holds the focus at that moment, as typed keys would, so
        // every step builds on the one before.
        QApplication::sendEvent(window->focusWidget(), &tab);
        visited.push_back(window->focusWidget());
    }
    std::vector<QWidget*> cycle = expected;
    cycle.push_back(expected.front()); // after the last, Tab comes back to the first
    EXPECT_EQ(visited, cycle);
    // The log must not be reachable by Tab, whatever other ways of taking the focus it has.
    EXPECT_EQ(automation::ControlWidgetOf(dialog, IDC_STATUS_LOG)->focusPolicy() & Qt::TabFocus, 0);
}

TEST(AboutTemplate, ShowsItsTextsAtItsOwnFontSize) {
    CDialog about(IDD_ABOUTBOX);
    // The template id has to be given here, because ScopedDialog otherwise creates the main
    // template's window.
    ScopedDialog scope(about, IDD_ABOUTBOX);
    const AFX_DLGTEMPLATE& tpl = templateOf(IDD_ABOUTBOX);
    QWidget* window = automation::DialogWidgetOf(about);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("About Pellum GPS_Updater"));
    EXPECT_EQ(window->font().pointSize(), 8);
    const ExpectedUnits units(window->font());
    EXPECT_EQ(window->size(), QSize(units.X(tpl.cx), units.Y(tpl.cy)));
    // The version text is the template's first item and is reached by index, while the OK button
    // below is found by its id.
    auto* version = qobject_cast<QLabel*>(automation::TemplateItemWidgetOf(about, 0));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->text(), QStringLiteral("PX41DN Updater Version 1.0"));
    auto* ok = qobject_cast<QPushButton*>(automation::ControlWidgetOf(about, IDOK));
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->text(), QStringLiteral("OK"));
    // Being the default is what lets Enter close the box through this button.
    EXPECT_TRUE(ok->isDefault());
}

} // namespace
