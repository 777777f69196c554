#include "cli/doctor/site_facts.h"

#include "cli/history/site_outbox.h"
#include "cli/site/site_choice.h"
#include "site/site_connection.h"

namespace fwcli::doctor {

void ReadSiteOutbox(const std::filesystem::path& history, SiteFacts& site) {
    if (!site.configured || site.refused) {
        return;
    }
    // Only looked at: the doctor writes nothing, not even an older history brought up to date.
    std::string error;
    if (const std::optional<SiteOutboxView> outbox = LookAtSiteOutbox(history, error)) {
        site.waiting = outbox->waiting;
        site.unreachableSince = outbox->state.unreachableSince;
    }
}

SiteFacts ReadSiteFacts(const Command& command, std::chrono::milliseconds deadline) {
    SiteFacts site;
    SiteChoice choice = ChooseSite(command);
    site.warnings = std::move(choice.warnings);
    if (choice.error) {
        site.configured = true;
        site.refused = std::move(choice.error);
        return site;
    }
    if (!choice.config) {
        return site;
    }
    site.configured = true;
    site.conninfo = choice.config->conninfo;
    site.source = choice.config->source;
    site.bench = choice.config->bench;

    // One wait for the whole talk: connecting, the schema and the rights.
    const fwsite::SiteWait wait = fwsite::WaitFor(deadline);
    fwsite::SiteConnection connection(site.conninfo);
    if (auto why = connection.Connect(wait)) {
        site.unreachable = std::move(why);
        return site;
    }
    site.login = connection.User();
    site.tls = connection.TlsInUse();
    site.schema = fwsite::SiteSchemaVersion(connection, wait);
    // A login that may not read the schema's table is told by its rights.
    const auto* version = std::get_if<int>(&site.schema);
    if (version == nullptr || *version > 0) {
        site.rights = fwsite::RightsOf(connection, wait);
    }
    return site;
}

} // namespace fwcli::doctor
