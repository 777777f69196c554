#include "cli/doctor/doctor.h"

#include <cstdio>
#include <future>

#include "cli/doctor/doctor_report.h"
#include "cli/doctor/fact_reader.h"
#include "cli/doctor/site_facts.h"
#include "cli/history/history.h"

namespace fwcli {

int RunDoctor(const Command& command) {
    // The site is asked while the bus is: the doctor waits for the longer of the two
    // deadlines, not for their sum.
    std::future<doctor::SiteFacts> site =
        std::async(std::launch::async, [&command] { return doctor::ReadSiteFacts(command); });
    doctor::Facts facts = doctor::ReadFacts(command.port);
    // A bus that does not answer costs the deadline, never more.
    facts.bus = {fwlinux::AskModemManager(), fwlinux::ModemManagerCheckDeadline()};
    facts.site = site.get();
    // After the history's probe, which would take another process's lock for busy.
    doctor::ReadSiteOutbox(facts.history.path, facts.site);
    const std::vector<doctor::CheckResult> results = doctor::RunChecks(facts);
    const std::string report =
        command.service.json ? doctor::DoctorJsonLines(results) : doctor::DoctorText(results);
    std::fputs(report.c_str(), stdout);
    std::fflush(stdout);
    return doctor::DoctorExitStatus(results);
}

} // namespace fwcli
