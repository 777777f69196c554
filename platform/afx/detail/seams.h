// What the test seams see of message boxes and file pickers, and the answers they give.
// Without a test installing an answerer or queueing answers, the operator answers.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/afx/automation.h"

namespace afx::seams {

// Whether a test drives the seams (set up by automation::EnsureApplication).
bool Active();

// Records a box as it opens; its index for the calls below.
std::size_t MessageBoxOpened(const std::u16string& text, UINT type);
// The answerer's answer for the open box, if there is an answerer and it answers now.
std::optional<int> AnswerFor(std::size_t box);
void MessageBoxClosed(std::size_t box, int answer);

// A queued answer for the next picker.
struct FilePickerAnswer {
    enum class Way {
        Cancel, // the picker is cancelled
        Type,   // the path is typed into the picker, which then takes or refuses it
        Hand,   // no picker: the file is handed over as it is
    };
    Way way;
    std::string path; // bytes, not text
    std::string name; // Hand: the file's name, when it is not the path's last component
};
// The next queued picker answer, nothing when none is queued.
std::optional<FilePickerAnswer> TakeFilePickerAnswer();
void FilePickerClosed(automation::FilePickerSeen seen);

} // namespace afx::seams
