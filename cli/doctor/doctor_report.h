// What fwload --doctor prints: a line for each item, with its fix under it, and a summary;
// or, with --json, one `check` event a line.
#pragma once

#include <string>
#include <vector>

#include "cli/doctor/doctor_checks.h"

namespace fwcli::doctor {

// For a terminal: names and findings with control characters escaped.
std::string DoctorText(const std::vector<CheckResult>& results);

// JSON Lines, whatever the locale.
std::string DoctorJsonLines(const std::vector<CheckResult>& results);

// 0 when no item failed, 1 otherwise.
int DoctorExitStatus(const std::vector<CheckResult>& results);

} // namespace fwcli::doctor
