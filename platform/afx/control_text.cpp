#include "platform/afx/detail/control_text.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTimer>

#include <algorithm>

namespace afx {
namespace {

QString toQString(std::u16string_view text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

bool isEdit(const WindowRecord& window) {
    return window.kind == ControlKind::Edit || window.kind == ControlKind::MultiLineEdit;
}

// The widget's position of a caret at `position` in the program's text.
int displayPosition(const WindowRecord& edit, int position) {
    const std::u16string_view before = std::u16string_view(edit.text).substr(0, position);
    return static_cast<int>(edit.kind == ControlKind::MultiLineEdit
                                ? MultiLineDisplayText(before).size()
                                : SingleLineDisplayText(before).size());
}

QString displayTextOf(const WindowRecord& edit) {
    return edit.kind == ControlKind::MultiLineEdit ? MultiLineDisplayText(edit.text)
                                                   : SingleLineDisplayText(edit.text);
}

void showCaret(WindowRecord& edit, int position) {
    if (auto* multi = qobject_cast<QPlainTextEdit*>(edit.widget)) {
        QTextCursor cursor = multi->textCursor();
        const int wanted = std::min(position, multi->document()->characterCount() - 1);
        // Setting the cursor repaints it, also where it already is.
        if (cursor.position() != wanted || cursor.hasSelection()) {
            cursor.setPosition(wanted);
            multi->setTextCursor(cursor);
        }
        multi->ensureCursorVisible();
    } else if (auto* single = qobject_cast<QLineEdit*>(edit.widget)) {
        single->setCursorPosition(position);
    }
}

// The program may rebuild a text many times a second, line by line, as the status log is:
// the widget is told once the program is back in the event loop, and its text is laid out
// again only when what it shows has changed. A rebuild that ends where it began costs the
// widget nothing but showing the caret.
void queueDisplay(WindowRecord& edit) {
    edit.caretQueued = true;
    if (edit.displayQueued || edit.widget == nullptr) {
        return;
    }
    edit.displayQueued = true;
    const HWND hwnd = edit.hwnd;
    QTimer::singleShot(0, edit.widget, [hwnd] {
        if (const auto record = FindWindowRecord(hwnd)) {
            ShowEditText(*record);
        }
    });
}

} // namespace

void ShowEditText(WindowRecord& edit) {
    edit.displayQueued = false;
    if (!isEdit(edit) || edit.widget == nullptr) {
        return;
    }
    const QString shown = displayTextOf(edit);
    const bool textChanged = shown != edit.shownText;
    if (textChanged) {
        auto* multi = qobject_cast<QPlainTextEdit*>(edit.widget);
        if (multi != nullptr && !edit.shownText.isEmpty() && shown.startsWith(edit.shownText)) {
            // The log grows at its end: append, don't lay the whole text out again.
            QTextCursor cursor(multi->document());
            cursor.movePosition(QTextCursor::End);
            cursor.insertText(shown.mid(edit.shownText.size()));
        } else if (multi != nullptr) {
            multi->setPlainText(shown);
        } else if (auto* single = qobject_cast<QLineEdit*>(edit.widget)) {
            single->setText(shown);
        }
        edit.shownText = shown;
    }
    if (textChanged || edit.caretQueued) {
        showCaret(edit, displayPosition(edit, edit.selEnd));
    }
    edit.caretQueued = false;
}

QString MultiLineDisplayText(std::u16string_view text) {
    QString shown;
    shown.reserve(static_cast<qsizetype>(text.size()));
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r') {
            if (i + 1 < text.size() && text[i + 1] == u'\n') {
                shown.append(QChar(u'\n'));
                ++i;
            }
            continue;
        }
        shown.append(QChar(text[i]));
    }
    return shown;
}

QString SingleLineDisplayText(std::u16string_view text) {
    QString shown = toQString(text);
    shown.remove(QChar(u'\r'));
    shown.remove(QChar(u'\n'));
    return shown;
}

QString CaptionDisplayText(std::u16string_view text) {
    QString shown = toQString(text);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return shown;
}

QString WithoutPrefixMarks(std::u16string_view text) {
    QString shown;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'&') {
            if (i + 1 < text.size() && text[i + 1] == u'&') {
                shown.append(QChar(u'&'));
                ++i;
            }
            continue;
        }
        shown.append(QChar(text[i]));
    }
    return shown;
}

void SetWindowTextOf(WindowRecord& window, std::u16string text) {
    window.text = std::move(text);
    QWidget* const widget = window.widget;
    if (widget == nullptr) {
        return;
    }
    switch (window.kind) {
    case ControlKind::Dialog:
        widget->setWindowTitle(toQString(window.text));
        break;
    case ControlKind::PushButton:
    case ControlKind::CheckBox:
        static_cast<QAbstractButton*>(widget)->setText(CaptionDisplayText(window.text));
        break;
    case ControlKind::GroupBox:
        static_cast<QGroupBox*>(widget)->setTitle(CaptionDisplayText(window.text));
        break;
    case ControlKind::Static:
        static_cast<QLabel*>(widget)->setText((window.style & SS_NOPREFIX) != 0
                                                  ? CaptionDisplayText(window.text)
                                                  : WithoutPrefixMarks(window.text));
        break;
    case ControlKind::Edit:
    case ControlKind::MultiLineEdit:
        window.selStart = 0;
        window.selEnd = 0;
        queueDisplay(window);
        break;
    case ControlKind::Progress:
        break;
    }
}

void SetEditSelection(WindowRecord& edit, int start, int end, bool scrollToCaret) {
    if (!isEdit(edit)) {
        return;
    }
    const int length = static_cast<int>(edit.text.size());
    if (start == -1) {
        // Only deselects: the caret stays where it is.
        edit.selStart = edit.selEnd;
    } else {
        edit.selEnd = end == -1 ? length : std::clamp(end, 0, length);
        edit.selStart = std::clamp(start, 0, length);
    }
    if (scrollToCaret) {
        queueDisplay(edit);
    }
}

void ReplaceEditSelection(WindowRecord& edit, std::u16string_view text) {
    if (!isEdit(edit)) {
        return;
    }
    const auto from = static_cast<std::size_t>(std::min(edit.selStart, edit.selEnd));
    const auto to = static_cast<std::size_t>(std::max(edit.selStart, edit.selEnd));
    edit.text.replace(from, to - from, text);
    edit.selStart = edit.selEnd = static_cast<int>(from + text.size());
    queueDisplay(edit);
}

} // namespace afx
