// The site's tables and roles: named migrations, one per version, applied by --site-init.
#pragma once

#include <span>
#include <string>
#include <variant>
#include <vector>

#include "site/site_connection.h"

namespace fwsite {

inline constexpr int SITE_SCHEMA_VERSION = 2;

struct SiteMigration {
    int version;
    const char* name;
    const char* sql;
};

// Versions 1 to SITE_SCHEMA_VERSION, in order.
std::span<const SiteMigration> SiteMigrations();

// Creates or migrates the schema and the group roles fwload_bench and fwload_reader, in one
// transaction under an advisory lock. The versions applied now (empty: already current).
std::variant<std::vector<int>, std::string> InitSite(SiteConnection& connection,
                                                     const SiteWait& wait);

// The site's schema version; 0: no schema.
std::variant<int, std::string> SiteSchemaVersion(SiteConnection& connection, const SiteWait& wait);

// What the connected login may do to the site's records.
struct SiteRights {
    bool read = false, insert = false, update = false, remove = false;
};
std::variant<SiteRights, std::string> RightsOf(SiteConnection& connection, const SiteWait& wait);

} // namespace fwsite
