// What the site costs a bench. First the time of one whole update (the real fwload against
// fwload-sim, firmware only, a small device) with no site configured, with the site up and
// with it configured but down (its server stopped), in turns, several rounds of each. Then
// the outbox: N runs appended through the history's own store into a fresh history, pushed
// to the server by SyncOutbox in its batches, with the runs pushed per second and the
// process's peak resident memory (VmHWM, reset just before the push) against its memory
// before it.
//
// The server is the tests' private PostgreSQL (a Unix socket, no TCP), with a bench login
// whose password is in a password file, as a bench has it.
//
// Usage: site_bench [--rounds N (0: no updates)] [--runs N]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/history/history.h"
#include "cli/site/outbox_sync.h"
#include "private_postgres.h"
#include "sim_process.h"
#include "site/site_connection.h"
#include "site/site_schema.h"
#include "update_file_builder.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* LOGIN = "bench_site";
constexpr const char* PASSWORD = "bench site pass";
constexpr std::uint32_t FIRMWARE_BYTES = 9000;

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0.0 : n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A line of /proc/self/status, in KiB ("VmHWM", "VmRSS").
long StatusKiB(const char* key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(std::string(key) + ":", 0) == 0) {
            return std::strtol(line.c_str() + std::strlen(key) + 1, nullptr, 10);
        }
    }
    return -1;
}

// From here on VmHWM is the peak since now.
void ResetPeakResident() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// fwload run to its end with this environment besides the bench's own: its exit status
// (-1: it did not run), its standard error in `err`.
int RunFwload(const std::vector<std::string>& args,
              const std::map<std::string, std::string>& environment, const fs::path& err) {
    std::vector<std::string> texts;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string text = *variable;
        if (!environment.contains(text.substr(0, text.find('=')))) {
            texts.push_back(text);
        }
    }
    for (const auto& [name, value] : environment) {
        texts.push_back(name + "=" + value);
    }
    std::vector<char*> envp;
    for (std::string& text : texts) {
        envp.push_back(text.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> argvTexts{FWLOAD_PROGRAM};
    argvTexts.insert(argvTexts.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& text : argvTexts) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

enum class SiteIs { None, Up, Down };

const char* Named(SiteIs site) {
    switch (site) {
    case SiteIs::None:
        return "no site";
    case SiteIs::Up:
        return "site up";
    case SiteIs::Down:
        return "site down";
    }
    return "";
}

struct Bench {
    fs::path folder;
    fwsite_test::PrivatePostgres server;
    std::string pgpass;

    fwsite::SiteConfig Site() const {
        return {server.BenchConninfo(LOGIN) + " passfile=" + pgpass, "bench-b", "bench"};
    }
};

// One update of a fresh device; its wall time in seconds, or a negative number.
double TimeOneUpdate(Bench& bench, SiteIs site, int round) {
    const std::string name = std::string(site == SiteIs::None ? "none"
                                         : site == SiteIs::Up ? "up"
                                                              : "down") +
                             "-" + std::to_string(round);
    const fs::path map = bench.folder / "serialcomm";
    const fs::path config = bench.folder / ("config-" + name);
    if (site != SiteIs::None) {
        fs::create_directories(config / "fwload");
        std::ofstream(config / "fwload" / "site.conf")
            << "conninfo = " << bench.server.BenchConninfo(LOGIN) << "\nbench = bench-b\n";
    }
    simtest::SimProcess sim({"--map", map.string(), "--out", (bench.folder / name).string(),
                             "--block-size", "256", "--block-count", "64"});
    if (!sim.ready()) {
        return -1;
    }
    const fs::path firmware = bench.folder / "bench.EFM";
    const fs::path err = bench.folder / (name + ".err");
    const std::map<std::string, std::string> environment{
        {"FWLOAD_SERIALCOMM", map.string()},
        {"XDG_STATE_HOME", (bench.folder / ("state-" + name)).string()},
        {"XDG_CONFIG_HOME", config.string()},
        {"PGPASSFILE", bench.pgpass},
        {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (bench.folder / "no-bus").string()}};
    const auto start = Clock::now();
    const int status =
        RunFwload({"--firmware", firmware.string(), "--port", sim.slavePath(), "--wait", "30"},
                  environment, err);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (status != 0) {
        std::fprintf(stderr, "site_bench: %s: fwload ended with %d:\n%s", Named(site), status,
                     ReadText(err).c_str());
        return -1;
    }
    const bool said = ReadText(err).find("site: ") != std::string::npos;
    if (said != (site == SiteIs::Down)) {
        std::fprintf(stderr, "site_bench: %s: unexpected standard error:\n%s", Named(site),
                     ReadText(err).c_str());
        return -1;
    }
    return seconds;
}

int TimeUpdates(Bench& bench, int rounds) {
    const std::vector<std::uint8_t> body(FIRMWARE_BYTES, 0x5a);
    if (!fwimage::WriteFileBytes((bench.folder / "bench.EFM").string(),
                                 fwimage::BuildUpdateFile({1, 0, FIRMWARE_BYTES}, body))) {
        std::fprintf(stderr, "site_bench: cannot write the firmware file\n");
        return 1;
    }
    std::map<SiteIs, std::vector<double>> times;
    for (int round = 0; round < rounds; ++round) {
        for (const SiteIs site : {SiteIs::None, SiteIs::Up, SiteIs::Down}) {
            if (site == SiteIs::Down) {
                bench.server.Stop();
            }
            const double seconds = TimeOneUpdate(bench, site, round);
            if (site == SiteIs::Down) {
                bench.server.Start();
            }
            if (seconds < 0) {
                return 1;
            }
            times[site].push_back(seconds);
        }
    }
    std::printf("One update (firmware %u bytes, 64 blocks of 256 bytes), %d rounds, in turns:\n",
                FIRMWARE_BYTES, rounds);
    std::printf("  %-10s %10s %10s %10s\n", "", "median s", "min s", "max s");
    for (const auto& [site, values] : times) {
        std::printf("  %-10s %10.3f %10.3f %10.3f\n", Named(site), Median(values),
                    *std::min_element(values.begin(), values.end()),
                    *std::max_element(values.begin(), values.end()));
    }
    const auto up = bench.server.Superuser("SELECT count(*) FROM runs");
    std::printf("  runs on the site afterwards: %s (expected %d)\n",
                up.at(0).at(0).value_or("?").c_str(), rounds);
    return 0;
}

int TimeSync(Bench& bench, int runs) {
    bench.server.Superuser("TRUNCATE run_files, runs");
    const fs::path history = bench.folder / "sync" / "history.db";
    auto start = Clock::now();
    {
        fwcli::HistoryStore store(history);
        for (int n = 0; n < runs; ++n) {
            fwcli::HistoryRecord record;
            record.started = fwcli::UtcNow();
            record.ended = fwcli::UtcNow();
            record.port = "/dev/ttyACM0";
            record.model = "PX41DN";
            record.usbSerial = "SN-" + std::to_string(n);
            record.outcome = "updated";
            record.files.push_back(fwcli::HistoryFile{fwcli::FIRMWARE, "/srv/fw/PX41DN-4.0.EFM",
                                                      1 << 20, std::string(64, 'a'), 1 << 20,
                                                      std::nullopt});
            record.files.push_back(fwcli::HistoryFile{fwcli::DATABASE, "/srv/fw/maps.DB", 4 << 20,
                                                      std::string(64, 'b'), 4 << 20,
                                                      fwcli::HistorySet{"maps", "2.1", "A1B2"}});
            if (!store.Append(record)) {
                return 1;
            }
        }
    }
    const double appendSeconds = std::chrono::duration<double>(Clock::now() - start).count();

    const long before = StatusKiB("VmRSS");
    ResetPeakResident();
    start = Clock::now();
    const fwcli::SyncReport report =
        fwcli::SyncOutbox(bench.Site(), history, false, fwsite::WaitFor(std::chrono::minutes(30)));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const long peak = StatusKiB("VmHWM");
    if (report.error || report.pushed != runs || report.waiting != 0) {
        std::fprintf(stderr, "site_bench: the sync left %lld waiting, pushed %lld: %s\n",
                     static_cast<long long>(report.waiting), static_cast<long long>(report.pushed),
                     report.error.value_or("").c_str());
        return 1;
    }
    std::printf("\n%d waiting runs (2 files each), appended in %.2f s (%.0f runs/s):\n", runs,
                appendSeconds, runs / appendSeconds);
    std::printf("  pushed by SyncOutbox in %.2f s: %.0f runs/s, batches of %d\n", seconds,
                runs / seconds, fwcli::SITE_BATCH_RUNS);
    std::printf("  resident before %.1f MiB, peak during the push %.1f MiB (+%.1f MiB)\n",
                before / 1024.0, peak / 1024.0, (peak - before) / 1024.0);
    std::printf("  runs on the site: %s\n",
                bench.server.Superuser("SELECT count(*) FROM runs").at(0).at(0)->c_str());
    return 0;
}

int Run(int rounds, int runs) {
    std::string pattern = (fs::temp_directory_path() / "fwload-site-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("site_bench: mkdtemp");
        return 1;
    }
    int status = 1;
    try {
        Bench bench{pattern, {}, {}};
        fwsite::SiteConnection admin(bench.server.SuperuserConninfo());
        const fwsite::SiteWait wait = fwsite::WaitFor(std::chrono::minutes(1));
        if (const auto why = admin.Connect(wait)) {
            throw std::runtime_error(*why);
        }
        const auto applied = fwsite::InitSite(admin, wait);
        if (const auto* why = std::get_if<std::string>(&applied)) {
            throw std::runtime_error(*why);
        }
        admin.Close();
        bench.server.CreateBenchLogin(LOGIN, PASSWORD);
        bench.pgpass = (bench.folder / "pgpass").string();
        bench.server.WritePgpass(bench.pgpass, {{LOGIN, PASSWORD}});
        status = rounds > 0 ? TimeUpdates(bench, rounds) : 0;
        if (status == 0) {
            status = TimeSync(bench, runs);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "site_bench: %s\n", error.what());
    }
    fs::remove_all(pattern);
    return status;
}

} // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    int runs = 10000;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc) {
            rounds = std::max(0, std::atoi(argv[++i]));
        } else if (arg == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: site_bench [--rounds N] [--runs N]\n");
            return 2;
        }
    }
    return Run(rounds, runs);
}
