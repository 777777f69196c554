#include "cli/run/run_files.h"

namespace fwcli {

RunFiles CheckRunFiles(const Command& command, HistoryRecorder* history, RunListener& listener) {
    RunFiles files{CheckFiles(command, history != nullptr), std::nullopt};
    if (history != nullptr) {
        history->Describe(DescribeFiles(files.checked));
    }
    for (const CheckedFile& file : files.checked) {
        listener.OnFileChecked(file.check);
        if (!file.check.accepted && !files.refusal) {
            files.refusal = RefusalText(file.check);
        }
    }
    return files;
}

} // namespace fwcli
