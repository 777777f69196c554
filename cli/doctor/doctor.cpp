#include "cli/doctor/doctor.h"

#include <cstdio>

#include "cli/doctor/doctor_report.h"
#include "cli/doctor/fact_reader.h"

namespace fwcli {

int RunDoctor(const Command& command) {
    doctor::Facts facts = doctor::ReadFacts(command.port);
    // A bus that does not answer costs the deadline, never more.
    facts.bus = {fwlinux::AskModemManager(), fwlinux::ModemManagerCheckDeadline()};
    const std::vector<doctor::CheckResult> results = doctor::RunChecks(facts);
    const std::string report =
        command.service.json ? doctor::DoctorJsonLines(results) : doctor::DoctorText(results);
    std::fputs(report.c_str(), stdout);
    std::fflush(stdout);
    return doctor::DoctorExitStatus(results);
}

} // namespace fwcli
