#include "stand_in_fwload.h"

#include <algorithm>
#include <fstream>

#include "sim_fixture.h"

namespace stationtest {

namespace fs = std::filesystem;

fs::path WriteStandInFwload(const fs::path& folder, const std::vector<StandInPort>& ports) {
    const fs::path program = folder / "fwload-stand-in";
    std::ofstream script(program);
    // The station passes `--json --port PORT ...`: the port is the third argument.
    script << "#!/bin/sh\n"
           << "echo $$ > \"" << (folder / "pid-").string() << "$(echo \"$3\" | tr / !)\"\n"
           << "case \"$3\" in\n";
    for (const StandInPort& port : ports) {
        script << "\"" << port.port << "\") " << port.shellLine << " ;;\n";
    }
    script << "esac\n"
           << "exec \"" << FWLOAD_PATH << "\" \"$@\"\n";
    script.close();
    fs::permissions(program, fs::perms::owner_all);
    return program;
}

fs::path PidFileOf(const fs::path& folder, const std::string& port) {
    std::string name = port;
    std::replace(name.begin(), name.end(), '/', '!');
    return folder / ("pid-" + name);
}

pid_t PidOf(const fs::path& folder, const std::string& port) {
    const std::string text = simtest::readFile(PidFileOf(folder, port));
    return text.empty() ? -1 : static_cast<pid_t>(std::stoi(text));
}

} // namespace stationtest
