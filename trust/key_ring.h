// The public keys a bench trusts: minisign public key files installed in keys.d folders,
// and those given for one run (--key). The package installs no key; a maker's or a
// centre's key is installed as a file.
#pragma once

#include <string>
#include <vector>

#include "trust/minisign.h"

namespace fwtrust {

struct KeyRing {
    std::vector<PublicKey> keys;
    // One line each, for standard error: a key file refused (writable by others, or in a
    // folder others can write), or one that cannot be read or is no key.
    std::vector<std::string> warnings;

    // The key of that id; nullptr when none is trusted.
    const PublicKey* Find(const KeyId& id) const;
};

// /etc/fwload/keys.d, then $XDG_CONFIG_HOME/fwload/keys.d (~/.config/fwload/keys.d).
std::vector<std::string> TrustedKeyFolders();

// Every "*.pub" file in each folder (a folder that does not exist holds none), in name
// order, then each of `extraFiles`. A file or folder that others can write is refused, with
// a warning: anyone could have put a key there.
KeyRing LoadKeyRing(const std::vector<std::string>& folders,
                    const std::vector<std::string>& extraFiles);

} // namespace fwtrust
