/*
 * Decides whether the window may send a picked file when signed sets are required. WindowAdmission
 * reads the policy once and, if needed, loads the trusted keys into a SignedSetAdmission, which
 * then checks each file against the sets in that file's folder. A refusal has two forms: the full
 * reason goes to standard error, and a short sentence is returned for the message box.
 */
#include "cli/window/window_admission.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "cli/events/device_model.h"
#include "trust/key_ring.h"
#include "trust/path_parts.h"
#include "trust/policy.h"
#include "trust/signed_set.h"

namespace fwcli {
namespace {

void Warn(const std::string& line) {
    std::fprintf(stderr, "fwload: %s\n", line.c_str());
}

// The banner's model as the sets name models: trimmed, empty when never told.
std::string ModelOf(const CString& banner) {
    // Goes through a ConnectedDevice so that ModelName does the trimming, the same function that
    // serves devices elsewhere; an empty banner is marked as a model not told.
    ConnectedDevice device;
    device.model = banner;
    device.modelTold = !banner.IsEmpty();
    return ModelName(device).value_or("");
}

// The message box's line: what stands between the file and the nearest set of its folder.
CString BriefReason(const fwtrust::FolderSets& sets, int kind, const std::string& name,
                    const std::string& sha256, const std::string& model) {
    std::string ignored;
    // Asks again with no model given. If a set approves the file now, the model was the only
    // obstacle, and an empty one means that the device has not told it.
    if (fwtrust::SetApproving(sets, kind, name, sha256, std::nullopt, ignored) != nullptr) {
        return model.empty() ? _T("The device has not told its model.")
                             : _T("Its set is not for this device's model.");
    }
    // All sets are gone through, as a later one may name the file as the right kind. If name and
    // kind both match somewhere and still nothing approved the file, its content is what differs.
    bool namedAsKind = false;
    bool named = false;
    for (const fwtrust::SignedSet& set : sets.sets) {
        for (const fwtrust::ManifestFile& entry : set.manifest.files) {
            if (entry.name == name) {
                named = true;
                namedAsKind = namedAsKind || entry.kind == kind;
            }
        }
    }
    if (namedAsKind) {
        return _T("It is not the file its set names.");
    }
    return named ? _T("Its set names it as another kind of file.")
                 : _T("No trusted set in its folder names it.");
}

// Holds its keys unchanged for its whole life, while the sets are loaded afresh at each check.
class SignedSetAdmission final : public FileAdmission {
public:
    explicit SignedSetAdmission(fwtrust::KeyRing ring) : m_ring(std::move(ring)) {}

    std::optional<CString> Refusal(int kind, const CString& path, std::span<const BYTE> bytes,
                                   const CString& banner) const override {
        const std::string file = path.ToPathBytes();
        const std::string name = fwtrust::FileNameOf(file);
        const std::string model = ModelOf(banner);
        // Hashes the bytes handed in, not a new read of the path, so the verdict is about the
        // content the caller holds.
        const std::string sha256 = fwtrust::Sha256Hex(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        // Read at every check: the sets beside the file as they are now.
        const fwtrust::FolderSets sets = fwtrust::LoadFolderSets(fwtrust::FolderOf(file), m_ring);
        std::string why;
        if (fwtrust::SetApproving(sets, kind, name, sha256, model, why) != nullptr) {
            return std::nullopt;
        }
        // `kind` indexes UPDATE_KINDS directly, so callers must pass a valid index into that
        // table.
        Warn(std::string(UPDATE_KINDS[kind].option) + " file " + file + " refused: " + why);
        // A set beside it that was refused may be the one meant: its signature says why.
        for (const std::string& refused : sets.refusals) {
            Warn(refused);
        }
        return BriefReason(sets, kind, name, sha256, model);
    }

private:
    const fwtrust::KeyRing m_ring;
};

} // namespace

std::unique_ptr<FileAdmission> WindowAdmission(const Command& command) {
    const fwtrust::Policy policy = fwtrust::ReadPolicy(fwtrust::PolicyFiles());
    for (const std::string& warning : policy.warnings) {
        Warn(warning);
    }
    // Either the policy or the command is enough to require signed sets, so leaving out the option
    // cannot loosen the policy. The keys are loaded only after this point, so key warnings appear
    // only when keys matter.
    if (!policy.requireSigned && !command.requireSigned) {
        return nullptr;
    }
    fwtrust::KeyRing ring = fwtrust::LoadKeyRing(fwtrust::TrustedKeyFolders(), command.keyFiles);
    for (const std::string& warning : ring.warnings) {
        Warn(warning);
    }
    // The ring is moved away here, so its warnings have to be told before this line.
    return std::make_unique<SignedSetAdmission>(std::move(ring));
}

} // namespace fwcli
