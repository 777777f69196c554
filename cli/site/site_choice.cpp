#include "cli/site/site_choice.h"

#include <atomic>
#include <cstdlib>

namespace fwcli {
namespace {

// Set at the start, read by the first choice that finds a site: said once per process.
std::atomic<bool> passwordForgotten{false};

} // namespace

SiteChoice ChooseSite(const Command& command) {
    std::optional<std::string> commandLine;
    if (command.site.given && !command.site.conninfo.empty()) {
        commandLine = command.site.conninfo;
    }
    fwsite::SiteConfigLoad load = fwsite::LoadSiteConfig(commandLine);
    SiteChoice choice;
    choice.warnings = std::move(load.warnings);
    if (load.error) {
        choice.error = std::move(load.error);
        return choice;
    }
    if (!load.config) {
        return choice;
    }
    // Checked here too, whatever the loader checked: nothing talks to a site refused.
    if (auto refused = fwsite::CheckConninfo(load.config->conninfo)) {
        choice.error = std::move(refused);
        return choice;
    }
    choice.config = std::move(load.config);
    if (passwordForgotten.exchange(false)) {
        choice.warnings.emplace_back(PGPASSWORD_IGNORED);
    }
    return choice;
}

bool ForgetPasswordFromEnvironment() {
    if (std::getenv("PGPASSWORD") == nullptr) {
        return false;
    }
    ::unsetenv("PGPASSWORD");
    passwordForgotten = true;
    return true;
}

} // namespace fwcli
