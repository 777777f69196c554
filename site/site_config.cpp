/*
 * Works out the site to connect to and the bench's name from a list of "key = value" files and an
 * optional command-line string. ReadFile() is run over the files in order on one shared Settings,
 * so later values overwrite earlier ones, and the command line's string goes in last. Only the
 * string that wins is then checked by CheckConninfo(), which has libpq parse it without
 * connecting. Problems in the files become warnings and the load goes on; a refused string sets
 * the error and leaves the config empty.
 */
#include "site/site_config.h"

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <fcntl.h>
#include <libpq-fe.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "site/site_text.h"
#include "trust/config_paths.h"

namespace fwsite {
namespace {

// A fixed text that quotes nothing from the connection string, so the password cannot reach a
// message.
constexpr const char* PASSWORD_REFUSED =
    "the site's connection string holds a password: give it in ~/.pgpass, PGPASSFILE or a "
    "service file instead";

// Dropping '\r' as well lets files with CRLF line ends be read; a text of blanks alone gives an
// empty string.
std::string Trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    const std::size_t last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

// What the files say so far: each key's value and the file that gave it.
struct Settings {
    // Holds the value of either "conninfo" or "service", whichever line was read last, since both
    // keys fill this one slot.
    std::optional<std::string> conninfo;
    std::string conninfoSource;
    std::optional<std::string> bench;
};

// The file's bytes; none (and a warning unless there is no such file) when unreadable.
std::optional<std::string> FileText(const std::string& file, std::vector<std::string>& warnings) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // ENOTDIR means that a parent in the path is not a folder, so it counts as an absent file
        // too.
        if (errno != ENOENT && errno != ENOTDIR) {
            warnings.push_back(file + ": cannot be read (" + std::strerror(errno) + "), ignored");
        }
        return std::nullopt;
    }
    struct stat info {};
    std::string text;
    // A folder can be opened for reading, so the kind of file is checked on the open descriptor.
    if (::fstat(fd, &info) == 0 && !S_ISREG(info.st_mode)) {
        ::close(fd);
        warnings.push_back(file + ": not a regular file, ignored");
        return std::nullopt;
    }
    char buffer[4096];
    ssize_t got = 0;
    // An interrupted read gives -1 with EINTR; max() turns that into an append of 0 bytes and the
    // loop tries again.
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
        text.append(buffer, static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    }
    // Saved because close() may change errno before the message is built.
    const int readErrno = errno;
    ::close(fd);
    if (got < 0) {
        warnings.push_back(file + ": cannot be read (" + std::strerror(readErrno) + "), ignored");
        return std::nullopt;
    }
    return text;
}

void ReadFile(const std::string& file, Settings& settings, std::vector<std::string>& warnings) {
    const std::optional<std::string> text = FileText(file, warnings);
    if (!text) {
        return;
    }
    std::istringstream in(*text);
    std::string raw;
    for (int number = 1; std::getline(in, raw); ++number) {
        const std::string line = Trimmed(raw);
        // A '#' counts only at the start of a line; further on it is part of the value.
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const std::string where = file + ":" + std::to_string(number) + ": ";
        // Only the first '=' splits the line: "conninfo = host=db port=5433" gives the key
        // "conninfo" and the value "host=db port=5433".
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) {
            warnings.push_back(where + "not a \"key = value\" line, ignored");
            continue;
        }
        const std::string key = Trimmed(std::string_view(line).substr(0, equals));
        const std::string value = Trimmed(std::string_view(line).substr(equals + 1));
        if (key != "conninfo" && key != "service" && key != "bench") {
            warnings.push_back(where + "unknown key \"" + SiteText(key) + "\", ignored");
            continue;
        }
        if (value.empty()) {
            warnings.push_back(where + key + " has no value, ignored");
            continue;
        }
        // The name is pasted into a connection string below, where "a host=b" would become
        // "service=a host=b" and set a second keyword.
        if (key == "service" && value.find_first_of(" \t'\\=") != std::string::npos) {
            warnings.push_back(where + "a service is one name, ignored");
            continue;
        }
        if (key == "bench") {
            settings.bench = value;
        } else {
            settings.conninfo = key == "service" ? "service=" + value : value;
            settings.conninfoSource = file;
        }
    }
}

// Whether a string libpq cannot parse names a password: a password keyword, or a URI's
// user:password@.
bool MayHoldPassword(std::string_view conninfo) {
    if (conninfo.find("password") != std::string_view::npos) {
        return true;
    }
    for (const std::string_view scheme : {"postgresql://", "postgres://"}) {
        if (conninfo.starts_with(scheme)) {
            const std::string_view rest = conninfo.substr(scheme.size());
            const std::string_view authority = rest.substr(0, rest.find_first_of("/?"));
            const std::size_t at = authority.rfind('@');
            return at != std::string_view::npos &&
                   authority.substr(0, at).find(':') != std::string_view::npos;
        }
    }
    return false;
}

} // namespace

std::vector<std::string> SiteConfigFiles() {
    std::vector<std::string> files{std::string(fwtrust::SYSTEM_CONFIG_FOLDER) + "/site.conf"};
    // Without a user folder the path would become "/site.conf" at the root, so it is left out.
    if (const std::string user = fwtrust::UserConfigFolder(); !user.empty()) {
        files.push_back(user + "/site.conf");
    }
    return files;
}

SiteConfigLoad LoadSiteConfig(const std::optional<std::string>& commandLineConninfo,
                              const std::vector<std::string>& files) {
    SiteConfigLoad load;
    Settings settings;
    for (const std::string& file : files) {
        ReadFile(file, settings, load.warnings);
    }
    if (commandLineConninfo) {
        // Replaces only the connection string; a bench name from the files still applies.
        settings.conninfo = *commandLineConninfo;
        settings.conninfoSource = "--site";
    }
    if (!settings.conninfo) {
        return load;
    }
    // A refusal ends the load without falling back to an earlier file's string, which has already
    // been overwritten.
    if (const auto refused = CheckConninfo(*settings.conninfo)) {
        load.error = settings.conninfoSource == "--site"
                         ? *refused
                         : settings.conninfoSource + ": " + *refused;
        return load;
    }
    load.config = SiteConfig{*settings.conninfo, settings.bench.value_or(DefaultBenchName()),
                             settings.conninfoSource};
    return load;
}

SiteConfigLoad LoadSiteConfig(const std::optional<std::string>& commandLineConninfo) {
    return LoadSiteConfig(commandLineConninfo, SiteConfigFiles());
}

std::optional<std::string> CheckConninfo(const std::string& conninfo) {
    char* error = nullptr;
    // libpq fills in only what the string itself sets, so a password from the environment or a
    // password file does not show up here.
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
    if (options == nullptr) {
        // libpq's message may quote the part it could not read, which might be a password.
        if (MayHoldPassword(conninfo)) {
            PQfreemem(error);
            return std::string(PASSWORD_REFUSED);
        }
        std::string why = "the site's connection string is not valid";
        if (error != nullptr) {
            why += ": " + OneLine(error);
            PQfreemem(error);
        }
        return why;
    }
    bool password = false;
    // The array lists the keywords libpq knows, with a null val for those not given, and ends at a
    // null keyword. Even an empty password, as in password='', counts as given.
    for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
        if (std::strcmp(option->keyword, "password") == 0 && option->val != nullptr) {
            password = true;
        }
    }
    PQconninfoFree(options);
    if (password) {
        return std::string(PASSWORD_REFUSED);
    }
    return std::nullopt;
}

std::string DefaultBenchName() {
    char name[256] = {};
    // gethostname() may leave a cut name without its end mark; passing one byte less keeps the
    // last zero in place.
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
        return "unknown";
    }
    return SiteText(name);
}

} // namespace fwsite
