// Placeholder bodies while the library is written.
#include "site/site_config.h"
#include "site/site_connection.h"
#include "site/site_push.h"
#include "site/site_read.h"
#include "site/site_schema.h"

namespace fwsite {

namespace {
// The one error text here: the functions that can report an error return it whatever their
// arguments.
const std::string NOT_YET = "not yet";
}

std::vector<std::string> SiteConfigFiles() {
    return {};
}
SiteConfigLoad LoadSiteConfig(const std::optional<std::string>&, const std::vector<std::string>&) {
    return {std::nullopt, {}, NOT_YET};
}
// Goes through the form above with the list from SiteConfigFiles, which is empty here.
SiteConfigLoad LoadSiteConfig(const std::optional<std::string>& commandLine) {
    return LoadSiteConfig(commandLine, SiteConfigFiles());
}
std::optional<std::string> CheckConninfo(const std::string&) {
    return NOT_YET;
}
std::string DefaultBenchName() {
    return {};
}

// Only keeps the string; conn_ stays null.
SiteConnection::SiteConnection(std::string conninfo) : conninfo_(std::move(conninfo)) {}
// Nothing to release, as no function here sets conn_.
SiteConnection::~SiteConnection() = default;
// Returning a text means failure, so a caller that checks it stops before Exec.
std::optional<std::string> SiteConnection::Connect(const SiteWait&) {
    return NOT_YET;
}
// False also keeps the rollback helpers, which ask this first, from sending anything.
bool SiteConnection::Connected() const {
    return false;
}
std::variant<SiteConnection::Rows, std::string>
SiteConnection::Exec(const std::string&, const std::vector<std::optional<std::string>>&,
                     const SiteWait&) {
    // The string selects the variant's error side, not an empty set of rows.
    return NOT_YET;
}
bool SiteConnection::TlsInUse() const {
    return false;
}
std::string SiteConnection::User() const {
    return {};
}
void SiteConnection::Close() {}

// An empty span, so a loop over the migrations does nothing.
std::span<const SiteMigration> SiteMigrations() {
    return {};
}
std::variant<std::vector<int>, std::string> InitSite(SiteConnection&, const SiteWait&) {
    return NOT_YET;
}
std::variant<int, std::string> SiteSchemaVersion(SiteConnection&, const SiteWait&) {
    return NOT_YET;
}
std::variant<SiteRights, std::string> RightsOf(SiteConnection&, const SiteWait&) {
    return NOT_YET;
}
std::optional<std::string> PushRuns(SiteConnection&, std::span<const SiteRun>, const SiteWait&) {
    return NOT_YET;
}
std::variant<std::vector<SiteRun>, std::string>
ReadSiteRuns(SiteConnection&, const std::optional<std::string>&, int, const SiteWait&) {
    return NOT_YET;
}

} // namespace fwsite
