/*
 * Settles what a run's files must be checked against, and loads the keys only if that check needs
 * them. Modes other than Update and Check return the defaults before any policy is read.
 */
#include "cli/sets/run_trust.h"

#include "trust/policy.h"

namespace fwcli {

RunTrust LoadRunTrust(const Command& command) {
    RunTrust trust;
    if (command.mode != Mode::Update && command.mode != Mode::Check) {
        return trust;
    }
    fwtrust::Policy policy = fwtrust::ReadPolicy(fwtrust::PolicyFiles());
    trust.requireSigned = policy.requireSigned || command.requireSigned;
    trust.warnings = std::move(policy.warnings);
    const bool setGiven = !command.setManifest.empty();
    // A given set wins over the policy: with both, check is Set while requireSigned stays true.
    trust.check = setGiven              ? TrustCheck::Set
                  : trust.requireSigned ? TrustCheck::Policy
                                        : TrustCheck::None;
    if (trust.check != TrustCheck::None) {
        trust.ring = fwtrust::LoadKeyRing(fwtrust::TrustedKeyFolders(), command.keyFiles);
        trust.warnings.insert(trust.warnings.end(), trust.ring.warnings.begin(),
                              trust.ring.warnings.end());
    }
    return trust;
}

} // namespace fwcli
