// Keys and signed sets for the tests, made by the real minisign: what a maker or a service
// centre does before a set reaches a bench. A helper that fails (minisign refusing, a file
// that cannot be written) throws std::runtime_error saying what went wrong, with minisign's
// own words: the test fails there, loudly.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "trust/manifest.h"

namespace fwtrust_test {

// A passwordless minisign key pair in `folder`: NAME.pub and NAME.key.
struct SigningKey {
    std::string publicKeyFile;
    std::string secretKeyFile;
    std::string id; // as minisign prints it: upper-case hex, without leading zeros
};
SigningKey MakeSigningKey(const std::string& folder, const std::string& name);

// Signs the file at `manifestPath` with minisign, writing manifestPath + ".minisig":
// prehashed, or in the legacy form.
void SignManifest(const SigningKey& key, const std::string& manifestPath,
                  const std::string& trustedComment, bool legacy = false);

// A file of the set: its kind's index, and its name in the set's folder.
using SetFile = std::pair<int, std::string>;

// The manifest of the files in `folder` as they are now (their real size and SHA-256).
fwtrust::Manifest ManifestOf(const std::string& folder, const std::string& name,
                             const std::string& version, const std::vector<std::string>& models,
                             const std::vector<SetFile>& files);

// Writes `manifest` as folder/FILE_NAME and signs it with the trusted comment
// "NAME VERSION"; returns the manifest's path.
std::string WriteSignedSet(const std::string& folder, const std::string& fileName,
                           const fwtrust::Manifest& manifest, const SigningKey& key,
                           bool legacy = false);

// Copies the public key into CONFIG_HOME/fwload/keys.d (made 0755, the key 0644), as a
// bench installs a key for its user; returns the installed file's path.
std::string InstallKey(const SigningKey& key, const std::string& configHome);

// A file's bytes, written whole or read whole.
void WriteFile(const std::string& path, std::string_view bytes);
std::string ReadFile(const std::string& path);

// A folder of the test's own under the system's temporary folder, removed with all it holds.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

} // namespace fwtrust_test
