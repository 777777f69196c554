#include "cli/run/run_files.h"

#include "cli/exit_status.h"
#include "cli/report/say.h"
#include "cli/sets/set_files.h"

namespace fwcli {
namespace {

void Refuse(RunFiles& files, int status, std::string why, RunListener& listener) {
    files.status = status;
    files.refusal = std::move(why);
    listener.OnError(*files.refusal);
}

// Why a file has no set: perhaps one beside it was refused.
void TellRefusedSets(const FolderApproval& approval) {
    for (const std::string& refused : approval.Refusals()) {
        Say("a set in the files' folder was refused: " + refused);
    }
}

} // namespace

RunFiles CheckRunFiles(const Command& command, const RunTrust& trust, HistoryRecorder* history,
                       RunListener& listener) {
    RunFiles files;
    std::optional<Command> ofSet;
    if (!command.setManifest.empty()) {
        std::string why;
        files.set = fwtrust::LoadSignedSet(command.setManifest, trust.ring, why);
        if (!files.set) {
            if (history != nullptr) {
                history->Describe({});
            }
            Refuse(files, EXIT_SET_REFUSED, SetRefused(command.setManifest, why), listener);
            return files;
        }
        ofSet = WithFilesOfSet(command, *files.set);
        listener.OnSetApproval(ApprovalOf(*files.set));
    }
    const Command& given = ofSet ? *ofSet : command;
    files.paths = given.files;
    // A set's files and a policy's approval go by the digest of the bytes checked.
    files.checked = CheckFiles(given, history != nullptr || trust.check != TrustCheck::None);
    if (history != nullptr) {
        history->Describe(DescribeFiles(files.checked));
    }
    for (const CheckedFile& file : files.checked) {
        listener.OnFileChecked(file.check);
        if (!file.check.accepted && !files.refusal) {
            files.status = EXIT_FILE_REFUSED;
            files.refusal = RefusalText(file.check);
        }
    }
    if (files.set) {
        // A file that is not the set's is refused as the set, whatever the updater made of it.
        if (auto why = CheckFilesOfSet(*files.set, files.checked)) {
            Refuse(files, EXIT_SET_REFUSED, *why, listener);
        }
        return files;
    }
    if (!trust.requireSigned || files.refusal) {
        return files;
    }
    files.approval.emplace(files.checked, trust.ring);
    std::vector<SetApproval> approvals;
    if (auto why = files.approval->Approve(files.checked, std::nullopt, approvals)) {
        Refuse(files, EXIT_SET_REFUSED, *why, listener);
        TellRefusedSets(*files.approval);
    } else if (command.service.filesOnly) {
        // No device will tell its model: the sets approving the files are these.
        for (const SetApproval& approval : approvals) {
            listener.OnSetApproval(approval);
        }
    }
    return files;
}

std::optional<std::string> CheckFilesForModel(const RunFiles& files,
                                              const std::optional<std::string>& model,
                                              RunListener& listener) {
    std::optional<std::string> refusal;
    if (files.set) {
        if (auto why = fwtrust::CheckSetModel(*files.set, model.value_or(""))) {
            refusal = SetRefused(files.set->manifestPath, *why);
        }
    } else if (files.approval) {
        std::vector<SetApproval> approvals;
        refusal =
            files.approval->Approve(files.checked, std::string_view(model.value_or("")), approvals);
        if (!refusal) {
            for (const SetApproval& approval : approvals) {
                listener.OnSetApproval(approval);
            }
        }
    }
    if (refusal) {
        listener.OnError(*refusal);
        if (files.approval) {
            TellRefusedSets(*files.approval);
        }
    }
    return refusal;
}

} // namespace fwcli
