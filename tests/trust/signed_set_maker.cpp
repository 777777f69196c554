/*
 * Makes the keys, manifests and signed sets the trust tests work on, inside temporary folders.
 * Signatures come from the installed minisign program, run as a child process, so the code under
 * test is checked against what the real tool writes. A set is built in steps: the update files are
 * written, a manifest is made from their bytes, the manifest is written, and that file is signed.
 * Anything that goes wrong on the way throws with a message, which ends the test instead of
 * leaving it to run on half-made data.
 */
#include "signed_set_maker.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "trust/signed_set.h"

// POSIX leaves it to the program to declare this. It is passed on so that minisign runs with the
// test's own environment.
extern char** environ;

namespace fwtrust_test {
namespace {

namespace fs = std::filesystem;

// A full path, as posix_spawn does not search PATH.
constexpr const char* MINISIGN = "/usr/bin/minisign";

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what);
}

// For messages only: arguments are joined by spaces without quoting, so one that holds a space
// looks like two.
std::string Joined(const std::vector<std::string>& arguments) {
    std::string text = MINISIGN;
    for (const std::string& argument : arguments) {
        text += " " + argument;
    }
    return text;
}

// Runs minisign with exactly these arguments, no shell, nothing on its standard input (a
// question for a password must not wait); its output and errors, together.
void RunMinisign(const std::vector<std::string>& arguments) {
    // posix_spawn takes pointers to non-const characters but does not change them. They point into
    // the caller's strings, which must stay as they are until the child has been started.
    std::vector<char*> argv{const_cast<char*>(MINISIGN)};
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    int output[2];
    // Both ends close by themselves when minisign starts. The copies that dup2 makes as its output
    // and error do not carry that flag and stay open.
    if (::pipe2(output, O_CLOEXEC) != 0) {
        Fail(std::string("cannot make a pipe for minisign: ") + std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
    pid_t pid = -1;
    // The error comes back as the result, not in errno, so the message below is made from spawned.
    const int spawned = ::posix_spawn(&pid, MINISIGN, &actions, nullptr, argv.data(), environ);
    // Right after this the parent closes its own writing end: while that was open, the reading
    // loop below would never see the end of the output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    if (spawned != 0) {
        ::close(output[0]);
        Fail("cannot run " + Joined(arguments) + ": " + std::strerror(spawned));
    }

    std::string said;
    char buffer[4096];
    // The output is read to its end before the child is waited for. The other way round, a child
    // with more to say than the pipe holds would block in writing while the parent waited for it
    // to exit.
    for (;;) {
        const ssize_t got = ::read(output[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // 0 is the end of the output. A read error ends the loop as well; whether the run
        // succeeded is told by the exit status.
        if (got <= 0) {
            break;
        }
        said.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(output[0]);
    int status = 0;
    // Waiting is taken up again when a signal interrupts it; otherwise status would still be 0 and
    // read as success.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        const std::string ending = WIFEXITED(status)
                                       ? "exit status " + std::to_string(WEXITSTATUS(status))
                                       : "signal " + std::to_string(WTERMSIG(status));
        Fail(Joined(arguments) + " failed (" + ending + "):\n" + said);
    }
}

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        Fail("cannot read " + path);
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

// Makes a key pair without a password (-W), writing over an earlier pair of that name (-f). The
// folder must exist.
SigningKey MakeSigningKey(const std::string& folder, const std::string& name) {
    SigningKey key{folder + "/" + name + ".pub", folder + "/" + name + ".key", {}};
    RunMinisign({"-G", "-f", "-W", "-p", key.publicKeyFile, "-s", key.secretKeyFile});
    // "untrusted comment: minisign public key 8E86A63E9B510CB9", without leading zeros, as
    // the core names it.
    const std::string text = ReadWhole(key.publicKeyFile);
    const std::string firstLine = text.substr(0, text.find('\n'));
    // Takes what follows the last space of the first line. Without a space, rfind gives npos, npos
    // + 1 is 0, and the whole line goes on to the check below.
    key.id = firstLine.substr(firstLine.rfind(' ') + 1);
    // An id is 8 bytes, at most 16 hex digits; fewer are right when it begins with zeros.
    if (key.id.empty() || key.id.size() > 16 ||
        key.id.find_first_not_of("0123456789ABCDEF") != std::string::npos) {
        Fail("no key id in " + key.publicKeyFile + ": " + firstLine);
    }
    return key;
}

// Writes the signature beside the manifest, px41.json.minisig for px41.json. The trusted comment
// is covered by the signature too; legacy asks for minisign's older signature format.
void SignManifest(const SigningKey& key, const std::string& manifestPath,
                  const std::string& trustedComment, bool legacy) {
    std::vector<std::string> arguments{"-S",          "-s", key.secretKeyFile,         "-m",
                                       manifestPath,  "-x", manifestPath + ".minisig", "-t",
                                       trustedComment};
    if (legacy) {
        arguments.push_back("-l");
    }
    RunMinisign(arguments);
}

// Size and digest are taken from the files as they are now, so the files must be there already,
// and one changed later no longer matches. The manifest keeps the name relative to the folder.
fwtrust::Manifest ManifestOf(const std::string& folder, const std::string& name,
                             const std::string& version, const std::vector<std::string>& models,
                             const std::vector<SetFile>& files) {
    fwtrust::Manifest manifest;
    manifest.name = name;
    manifest.version = version;
    manifest.models = models;
    for (const auto& [kind, fileName] : files) {
        const std::string bytes = ReadWhole(folder + "/" + fileName);
        manifest.files.push_back({kind, fileName, bytes.size(), fwtrust::Sha256Hex(bytes)});
    }
    return manifest;
}

std::string WriteSignedSet(const std::string& folder, const std::string& fileName,
                           const fwtrust::Manifest& manifest, const SigningKey& key, bool legacy) {
    const std::string path = folder + "/" + fileName;
    // Written before it is signed: the signature covers the bytes on disk, so any later change to
    // the file makes it invalid.
    WriteFile(path, fwtrust::WriteManifest(manifest));
    SignManifest(key, path, fwtrust::TrustedCommentOf(manifest), legacy);
    return path;
}

std::string InstallKey(const SigningKey& key, const std::string& configHome) {
    const fs::path folder = fs::path(configHome) / "fwload" / "keys.d";
    fs::create_directories(folder);
    constexpr fs::perms folderPermissions = fs::perms::owner_all | fs::perms::group_read |
                                            fs::perms::group_exec | fs::perms::others_read |
                                            fs::perms::others_exec;
    // Set outright, as a umask of 002 would leave new folders at 0775, writable by the group. The
    // result is 0755 for fwload and keys.d; configHome is left as it is.
    fs::permissions(folder.parent_path(), folderPermissions);
    fs::permissions(folder, folderPermissions);
    const fs::path installed = folder / fs::path(key.publicKeyFile).filename();
    fs::copy_file(key.publicKeyFile, installed, fs::copy_options::overwrite_existing);
    // 0644, whatever mode the copy brought along.
    fs::permissions(installed, fs::perms::owner_read | fs::perms::owner_write |
                                   fs::perms::group_read | fs::perms::others_read);
    return installed.string();
}

void WriteFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A full disk may show only when the buffer is written out. A file that could not be opened
    // ends here too, as the stream is then already in a failed state.
    if (!out.flush()) {
        Fail("cannot write " + path);
    }
}

std::string ReadFile(const std::string& path) {
    return ReadWhole(path);
}

ScratchFolder::ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "fwload-trust-XXXXXX").string();
    // mkdtemp fills in the six X in place and makes the folder with mode 0700, so no other user
    // can put files into it.
    if (::mkdtemp(pattern.data()) == nullptr) {
        Fail("cannot make a temporary folder: " + std::string(std::strerror(errno)));
    }
    path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    // The form with an error code does not throw on a failed removal; an exception leaving a
    // destructor would end the whole test program.
    fs::remove_all(path_, ignored);
}

} // namespace fwtrust_test
