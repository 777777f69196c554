// Window and control texts: kept exactly as the program set them (UTF-16, "\r\n" line
// ends), shown by the widgets in their own form; the edit controls' selection and caret.
#pragma once

#include <string>
#include <string_view>

#include <QString>

#include "platform/afx/detail/window_table.h"

namespace afx {

// A multi-line edit shows "\r\n" (and a lone "\n") as a line break; a lone "\r" shows
// nothing.
QString MultiLineDisplayText(std::u16string_view text);
// A single-line edit shows the text without its line breaks.
QString SingleLineDisplayText(std::u16string_view text);
// Button and caption texts: "\r\n" shows as a line break.
QString CaptionDisplayText(std::u16string_view text);
// A static text without SS_NOPREFIX: "&&" shows "&", a single "&" nothing.
QString WithoutPrefixMarks(std::u16string_view text);

// Sets the window's text (caption, button text, edit contents); an edit's caret goes to
// the start.
void SetWindowTextOf(WindowRecord& window, std::u16string text);

// Edits: the selection, clamped to the text; scrollToCaret shows the caret.
void SetEditSelection(WindowRecord& edit, int start, int end, bool scrollToCaret);
// Replaces the selection (inserts at the caret) and puts the caret after the new text.
void ReplaceEditSelection(WindowRecord& edit, std::u16string_view text);
// Brings an edit's widget up to its text and caret now; otherwise it happens when the
// event loop next runs.
void ShowEditText(WindowRecord& edit);

} // namespace afx
