// A run as the site keeps it: the neutral record a bench pushes and a reader gets back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fwsite {

// The signed set a file came from.
struct SiteSet {
    std::string name, version, keyId;
};

struct SiteFile {
    std::string kind;
    std::string name; // bytes, may not be UTF-8 (kept exactly on the site)
    std::optional<std::uint64_t> size;
    std::optional<std::string> sha256;
    std::uint64_t bytesSent = 0;
    std::optional<SiteSet> set;
};

struct SiteRun {
    std::string uuid, bench, operatorName, model;
    std::optional<std::string> serial;
    std::string port, outcome;
    int exitStatus = 0;
    std::string reason;
    std::string started, ended; // ISO 8601 UTC, "2027-01-02T10:42:00.123Z"
    std::uint64_t bytesSent = 0;
    std::vector<SiteFile> files;
    // Read back only: the login that pushed the run, and when the site received it.
    std::string sentBy, received;
};

} // namespace fwsite
