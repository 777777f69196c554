// `fwload-image set`: the manifest of a set's files, for a maker to sign with minisign.
#pragma once

#include <string>
#include <vector>

namespace fwimage {

struct SetRequest {
    std::string name;
    std::string version;
    std::vector<std::string> models;
    std::vector<std::string> files; // as given: relative to the folder the manifest goes to
};

struct SetOutcome {
    int status = 0;       // 0: made; 1: a file unreadable or refused; 2: bad arguments
    std::string manifest; // when made
    std::string error;    // otherwise: what is wrong, in a line
};

// Each file's kind comes from its name's extension (the picker's), or for a firmware file
// from its header's type; each kind once. Every file must be one the updater sends; the
// manifest holds its size and SHA-256.
SetOutcome MakeSetManifest(const SetRequest& request);

} // namespace fwimage
