#include "cli/files/file_check.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/files/file_digest.h"
#include "transfer/update_file_reason.h"

namespace fwcli {
namespace {

// The updater's own rule: a file name shorter than this is no file chosen.
constexpr int NAME_MIN_LENGTH = 3;

// A file that is not there or not a regular file never reaches the updater's checks: no
// box, only why. Nothing but a regular file is opened: a device may act on an open (a
// serial port raises its lines), and a FIFO or /dev/zero would never end a read.
std::string Unreadable(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return path + ": " + std::strerror(errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return path + ": not a regular file";
    }
    return {};
}

CheckedFile Check(Kind kind, const std::string& path, bool digest) {
    CheckedFile checked{{kind, path, false, {}, Unreadable(path)}, {}, {}, {}};
    FileCheck& check = checked.check;
    if (!check.reason.empty()) {
        return checked;
    }
    checked.file = OpenFile::Open(path);
    if (checked.file == nullptr) {
        check.reason =
            path + ": " + (errno == EINVAL ? "not a regular file" : std::strerror(errno));
        return checked;
    }
    checked.identity = checked.file->Identity();
    const std::string name = std::filesystem::path(path).filename().string();
    if (CString::FromPathBytes(name).GetLength() < NAME_MIN_LENGTH) {
        check.box = AsciiText(UPDATE_KINDS[kind].prompt); // the updater's prompt
        check.reason = path + ": the updater takes no file name shorter than " +
                       std::to_string(NAME_MIN_LENGTH) + " characters";
        return checked;
    }
    // Through the open file, as the updater will load it.
    const std::string reopen = checked.file->ReopenPath();
    UpdateImage image;
    const UpdateFileVerdict verdict = LoadUpdateFile(kind, CString::FromPathBytes(reopen), image);
    if (verdict == UpdateFileVerdict::CannotRead && ::access(reopen.c_str(), R_OK) != 0) {
        check.reason = path + ": the file cannot be opened again through " + reopen + " (" +
                       std::strerror(errno) + "); fwload needs /proc";
        return checked;
    }
    if (const std::string reason = RefusalReason(kind, verdict, image); !reason.empty()) {
        check.box = verdict == UpdateFileVerdict::CannotRead ? "File cannot be read !!!!"
                                                             : "File is not correct !!!!";
        check.reason = path + ": " + reason;
        return checked;
    }
    if (digest && checked.identity) {
        checked.sha256 = FileSha256(checked.file->descriptor(), checked.identity->size);
    }
    // Written to while it was checked: what the loader and the digest saw may differ.
    if (!checked.identity || (digest && !checked.sha256) ||
        checked.file->Identity() != checked.identity) {
        checked.sha256.reset();
        check.reason = path + ": the file changed while it was checked";
        return checked;
    }
    check.accepted = true;
    return checked;
}

} // namespace

std::vector<CheckedFile> CheckFiles(const Command& command, bool digest) {
    std::vector<CheckedFile> checks;
    for (int kind = 0; kind < KIND_COUNT; ++kind) {
        if (!command.files[kind].empty()) {
            checks.push_back(Check(static_cast<Kind>(kind), command.files[kind], digest));
        }
    }
    return checks;
}

std::vector<std::string> CheckedNames(bool modelAsked, TrustCheck trust) {
    std::vector<std::string> names{
        "readable-regular-file", "name-length",       "header", "magic", "type",
        "body-not-empty",        "length-within-file"};
    if (trust == TrustCheck::Set) {
        names.insert(names.end(), {"set-signature", "set-files"});
    } else if (trust == TrustCheck::Policy) {
        names.push_back("set-approval");
    }
    if (modelAsked) {
        names.push_back("model-takes-kind");
        if (trust != TrustCheck::None) {
            names.push_back("set-model");
        }
    }
    return names;
}

std::vector<std::string> NotCheckedNames(bool firmwareGiven, bool modelAsked, TrustCheck trust) {
    std::vector<std::string> names;
    if (firmwareGiven) {
        names.push_back("firmware-fits-area");
    }
    if (!modelAsked) {
        names.push_back("model-takes-kind");
        if (trust != TrustCheck::None) {
            names.push_back("set-model");
        }
    }
    return names;
}

namespace {

// "that A; that B; and that C"
std::string Clauses(const std::vector<std::string>& clauses) {
    std::string text;
    for (std::size_t i = 0; i < clauses.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == clauses.size() ? "; and " : "; ") + clauses[i];
    }
    return text;
}

} // namespace

std::string CheckedSentence(bool modelAsked, TrustCheck trust) {
    std::vector<std::string> clauses{
        "that each file is a readable regular file with a name of at least " +
            std::to_string(NAME_MIN_LENGTH) + " characters",
        "that a firmware, voice, database or radar file has a header with the magic "
        "\"DUZED\", the type for its kind, a length that is not 0 and a body that holds it",
        "that a settings file is not empty"};
    if (trust == TrustCheck::Set) {
        clauses.push_back("that the set is signed by a trusted key, its trusted comment naming "
                          "it, and that each file is the set's, of the size and SHA-256 it "
                          "gives");
    } else if (trust == TrustCheck::Policy) {
        clauses.push_back("that a trusted set in each file's folder names it with its SHA-256");
    }
    if (modelAsked) {
        clauses.push_back(trust == TrustCheck::None
                              ? "that the connected model takes each kind"
                              : "that the connected model takes each kind and is one the set "
                                "is for");
    }
    return std::string(modelAsked ? "checked, with nothing sent: "
                                  : "checked, with no device asked: ") +
           Clauses(clauses);
}

std::string NotCheckedSentence(bool firmwareGiven, bool modelAsked, TrustCheck trust) {
    if (!modelAsked) {
        const std::string model = trust == TrustCheck::None
                                      ? "whether the device's model takes each kind"
                                      : "whether the device's model takes each kind and is "
                                        "one the set is for";
        return "not checked: " + model +
               (firmwareGiven ? ", and whether the firmware fits the device's area" : "");
    }
    if (!firmwareGiven) {
        return {};
    }
    return "not checked: whether the firmware fits the device's area, which the device tells "
           "only when a transfer starts";
}

} // namespace fwcli
