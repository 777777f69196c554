#include "cli/events/run_listener.h"

#include "cli/exit_status.h"

namespace fwcli {

std::string OutcomeName(int status) {
    switch (status) {
    case EXIT_UPDATED:
        return "updated";
    case EXIT_DOWNLOAD_FAILED:
        return "failed";
    case EXIT_BAD_ARGUMENTS:
        return "bad-arguments";
    case EXIT_FILE_REFUSED:
        return "refused";
    case EXIT_NO_DEVICE:
        return "no-device";
    case EXIT_KIND_NOT_TAKEN:
        return "kind-not-taken";
    case EXIT_SET_REFUSED:
        return "set-refused";
    default:
        return status > 128 ? "stopped" : "failed";
    }
}

RunResult MakeResult(int status, std::string reason, bool sends) {
    return RunResult{status, status == EXIT_UPDATED && !sends ? "ok" : OutcomeName(status),
                     std::move(reason)};
}

std::string RefusalText(const FileCheck& check) {
    return check.box.empty() ? check.reason : check.box + " (" + check.reason + ")";
}

} // namespace fwcli
