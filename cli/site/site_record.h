// A local history's record as the site keeps it.
#pragma once

#include <string>

#include "cli/history/history.h"
#include "site/site_run.h"

namespace fwcli {

// `bench`: the configured bench's name, for a record made before benches were recorded.
// A record made before operators were has none (""). The bytes sent are the files'; the
// serial is the device's USB serial.
fwsite::SiteRun SiteRunOf(const HistoryRecord& record, const std::string& bench);

} // namespace fwcli
