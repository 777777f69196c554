// What the automation seams hold between the calls that set them and the boxes and pickers
// that use them: the answerer, the boxes shown, the queued picker answers and the pickers
// seen. Shared with the user-interface thread, which shows the boxes and pickers.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/afx/automation.h"
#include "platform/afx/detail/seams.h"

namespace afx::seams {

struct SeamState {
    std::mutex lock;
    std::function<std::optional<int>(const automation::MessageBoxSeen&)> answerer;
    bool defaultAnswererInstalled = false;
    std::vector<automation::MessageBoxSeen> boxes;
    std::size_t boxesCleared = 0; // boxes recorded before the last clear
    int boxesOpen = 0;
    std::deque<FilePickerAnswer> pickerAnswers;
    std::vector<automation::FilePickerSeen> pickers;
};

SeamState& State();

} // namespace afx::seams
