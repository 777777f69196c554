// How fwload --doctor reads its facts: udev's rule files and which lines name a device, the
// way this user gets into a port, brltty and a port's driver under a stand-in root, the
// history probed without a trace, and the system bus asked with a deadline.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <linux/posix_acl.h>
#include <set>
#include <sqlite3.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "cli/doctor/doctor_checks.h"
#include "cli/doctor/fact_reader.h"
#include "cli/doctor/site_facts.h"
#include "cli/history/history.h"
#include "cli/history/history_probe.h"
#include "cli/history/site_outbox.h"
#include "platform/linux/modem_manager_check.h"
#include "platform/linux/port_access.h"
#include "platform/linux/udev_rules.h"
#include "folder_snapshot.h"
#include "older_history_layouts.h"

namespace {

namespace fs = std::filesystem;

struct NamingCase {
    const char* what;
    std::string line;
    bool names;
};

// The device: USB 04d8:000a, revision 0100.
const NamingCase kNamingCases[] = {
    {"attributes",
     R"(SUBSYSTEM=="tty", ATTRS{idVendor}=="04d8", ATTRS{idProduct}=="000a", TAG+="uaccess")",
     true},
    {"the vendor alone", R"(ATTRS{idVendor}=="04d8", MODE="0666")", true},
    {"another product", R"(ATTRS{idVendor}=="04d8", ATTRS{idProduct}=="000b")", false},
    {"ATTR and blanks around the operator", R"(ATTR{idVendor} == "04d8",ATTR{idProduct}=="000a")",
     true},
    {"udev's properties", R"(ENV{ID_VENDOR_ID}=="04d8", ENV{ID_MODEL_ID}=="000a")", true},
    {"the kernel's PRODUCT, without leading zeros", R"(ENV{PRODUCT}=="4d8/a/*", GOTO="x")", true},
    {"PRODUCT with its revision", R"(ENV{PRODUCT}=="4d8/a/100")", true},
    {"PRODUCT of another revision", R"(ENV{PRODUCT}=="4d8/a/200")", false},
    {"PRODUCT written with zeros is another string", R"(ENV{PRODUCT}=="04d8/000a/*")", false},
    {"a pattern", R"(ATTRS{idVendor}=="04d?", ATTRS{idProduct}=="00[0-9a]a")", true},
    {"alternatives", R"(ATTRS{idVendor}=="1234|04d8")", true},
    {"capitals: udev compares exactly", R"(ATTRS{idVendor}=="04D8")", false},
    {"a condition against the ids", R"(ATTRS{idVendor}=="04d8", ATTRS{idProduct}!="000a")", false},
    {"only other conditions", R"(SUBSYSTEM=="tty", KERNEL=="ttyACM*", TAG+="uaccess")", false},
    {"an assignment is no condition", R"(ENV{ID_VENDOR_ID}="04d8")", false},
    {"a comment", R"(# ATTRS{idVendor}=="04d8")", false},
    {"a line udev cannot read", R"(ATTRS{idVendor}=="04d8", MODE=0666)", false},
    {"a Windows line end", "ATTRS{idVendor}==\"04d8\", MODE=\"0666\"\r", true},
    {"a quote escaped within a value", R"(ATTRS{idVendor}=="04d8", RUN+="/bin/echo \"hi\"")", true},
};

TEST(DoctorUdevRules, ALineNamesTheDeviceWhenAllItsConditionsOnIdsHold) {
    const fwlinux::UsbIds ids{"04d8", "000a", "0100"};
    for (const NamingCase& c : kNamingCases) {
        const std::vector<fwlinux::RuleLine> lines =
            fwlinux::RuleLinesNaming({{"/etc/udev/rules.d/x.rules", c.line + "\n"}}, ids);
        EXPECT_EQ(lines.size(), c.names ? 1U : 0U) << c.what << ": " << c.line;
    }
}

TEST(DoctorUdevRules, ContinuedLinesAreOneRuleNumberedByTheirFirst) {
    const std::string text = "# a comment\n"
                             "\n"
                             "SUBSYSTEM==\"tty\", \\\n"
                             "  ATTRS{idVendor}==\"04d8\", \\\n"
                             "  TAG+=\"uaccess\"\n"
                             "ATTRS{idVendor}==\"04d8\", GROUP=\"dialout\"\n";
    const auto lines =
        fwlinux::RuleLinesNaming({{"/r/70-a.rules", text}}, {"04d8", "000a", std::nullopt});
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[0].number, 3);
    EXPECT_TRUE(lines[0].GrantsSeatAccess());
    EXPECT_EQ(lines[1].number, 6);
    EXPECT_FALSE(lines[1].GrantsSeatAccess());
    EXPECT_TRUE(lines[1].Assigns("GROUP", "dialout"));
}

TEST(DoctorUdevRules, OnlyFourHexDigitsAreIds) {
    EXPECT_EQ(fwlinux::UsbIdsOf({{"ID_VENDOR_ID", "04D8"}, {"ID_MODEL_ID", "000A"}})->vendor,
              "04d8");
    EXPECT_FALSE(fwlinux::UsbIdsOf({{"ID_VENDOR_ID", "04d8\"*"}, {"ID_MODEL_ID", "000a"}}));
    EXPECT_FALSE(fwlinux::UsbIdsOf({{"ID_VENDOR_ID", "04d8"}}));
    EXPECT_EQ(fwlinux::UsbIdsOf({{"ID_VENDOR_ID", "04d8"}, {"ID_MODEL_ID", "000a"}})->revision,
              std::nullopt);
}

class StandInRoot : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "fwload-doctor-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path Write(const std::string& relative, const std::string& text) {
        const fs::path file = root_ / relative;
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }

    fs::path root_;
};

// As udev reads them: by name across its folders, /etc's file hiding /usr/lib's of the same
// name, and a link to /dev/null masking one.
TEST_F(StandInRoot, RuleFilesAreReadAsUdevReadsThem) {
    Write("usr/lib/udev/rules.d/85-brltty.rules", "packaged\n");
    Write("usr/lib/udev/rules.d/60-serial.rules", "packaged\n");
    Write("usr/lib/udev/rules.d/99-late.rules", "packaged\n");
    Write("etc/udev/rules.d/60-serial.rules", "the administrator's\n");
    Write("etc/udev/rules.d/70-fwload.rules", "ours\n");
    Write("etc/udev/rules.d/README", "not a rule file\n");
    Write("run/udev/rules.d/65-runtime.rules", "runtime\n");
    fs::create_symlink("/dev/null", root_ / "etc/udev/rules.d/85-brltty.rules");
    std::vector<std::string> read;
    for (const fwlinux::UdevRuleFile& file : fwlinux::ReadUdevRuleFiles(root_)) {
        read.push_back(fs::relative(file.path, root_).string() + ": " + file.text);
    }
    EXPECT_EQ(read, (std::vector<std::string>{"etc/udev/rules.d/60-serial.rules: the "
                                              "administrator's\n",
                                              "run/udev/rules.d/65-runtime.rules: runtime\n",
                                              "etc/udev/rules.d/70-fwload.rules: ours\n",
                                              "usr/lib/udev/rules.d/99-late.rules: packaged\n"}));
}

TEST_F(StandInRoot, BrlttyIsInstalledOrRunning) {
    EXPECT_FALSE(fwcli::doctor::ReadBrltty(root_).installed);
    EXPECT_FALSE(fwcli::doctor::ReadBrltty(root_).running);
    Write("proc/1/comm", "systemd\n");
    Write("proc/self/comm", "brltty\n"); // not a process's number
    Write("proc/77/comm", "brltty-udev\n");
    EXPECT_FALSE(fwcli::doctor::ReadBrltty(root_).running);
    Write("proc/4242/comm", "brltty\n");
    EXPECT_TRUE(fwcli::doctor::ReadBrltty(root_).running);
    EXPECT_FALSE(fwcli::doctor::ReadBrltty(root_).installed);
    Write("usr/bin/brltty", "");
    EXPECT_TRUE(fwcli::doctor::ReadBrltty(root_).installed);
}

TEST_F(StandInRoot, APortsDriverIsTheOneSysfsBindsToIt) {
    fs::create_directories(root_ / "sys/bus/usb/drivers/cdc_acm");
    fs::create_directories(root_ / "sys/class/tty/ttyACM0/device");
    fs::create_directories(root_ / "sys/class/tty/tty1");
    fs::create_symlink(root_ / "sys/bus/usb/drivers/cdc_acm",
                       root_ / "sys/class/tty/ttyACM0/device/driver");
    EXPECT_EQ(fwcli::doctor::DriverOf("/dev/ttyACM0", root_), "cdc_acm");
    EXPECT_EQ(fwcli::doctor::DriverOf("/dev/tty1", root_), std::nullopt);
    EXPECT_EQ(fwcli::doctor::DriverOf("/dev/pts/3", root_), std::nullopt);
    EXPECT_EQ(fwcli::doctor::DriverOf("/dev/../dev/ttyACM0", root_), std::nullopt);
}

using clitest::Snapshot;

TEST_F(StandInRoot, AMissingHistoryIsProbedWithoutMakingAnything) {
    const fs::path database = root_ / "state/fwload/history.db";
    const fwcli::HistoryProbe probe = fwcli::ProbeHistory(database);
    EXPECT_FALSE(probe.exists);
    EXPECT_EQ(probe.problem, std::nullopt);
    EXPECT_EQ(probe.stoppedAt, root_);
    EXPECT_TRUE(probe.freeBytes.has_value());
    EXPECT_TRUE(fs::is_empty(root_));
}

TEST_F(StandInRoot, AnExistingHistoryIsProbedWithoutChangingIt) {
    const fs::path database = root_ / "fwload/history.db";
    {
        fwcli::HistoryStore store(database);
        fwcli::HistoryRecord record;
        record.started = record.ended = "2026-12-16T09:30:00.000Z";
        record.port = "/dev/ttyACM0";
        record.outcome = "updated";
        ASSERT_TRUE(store.Append(record));
    }
    const std::set<std::string> before = Snapshot(root_);
    const fwcli::HistoryProbe probe = fwcli::ProbeHistory(database);
    EXPECT_TRUE(probe.exists);
    EXPECT_EQ(probe.problem, std::nullopt);
    EXPECT_FALSE(probe.busy);
    EXPECT_EQ(Snapshot(root_), before) << "no -wal or -shm left, nothing written";
}

// The site's item counts what waits for the site without writing the history: one of an
// older layout is neither brought up to date nor turned to WAL, and all its runs wait; one
// of this layout tells what waits and since when the pushes fail.
TEST_F(StandInRoot, WhatWaitsForTheSiteIsReadWithoutChangingTheHistory) {
    const fs::path database = root_ / "fwload/history.db";
    const auto olderLayout = [&] {
        const historytest::OlderLayout& layout3 = historytest::kOlderLayouts[2];
        ASSERT_EQ(layout3.layout, 3);
        fs::create_directories(database.parent_path());
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, layout3.sql, nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db);
        sqlite3_close(db);
    };
    const auto thisLayout = [&] {
        fwcli::HistoryStore store(database);
        fwcli::HistoryRecord record;
        record.started = record.ended = "2026-12-16T09:30:00.000Z";
        record.outcome = "refused";
        for (const char* uuid :
             {"6f1c2a9e-03d4-4b5a-9c8d-7e6f5a4b3c2d", "7f1c2a9e-03d4-4b5a-9c8d-7e6f5a4b3c2d"}) {
            record.uuid = uuid;
            ASSERT_TRUE(store.Append(record));
        }
        fwcli::SiteOutbox outbox(database);
        std::string error;
        ASSERT_TRUE(outbox.MarkSynced({"6f1c2a9e-03d4-4b5a-9c8d-7e6f5a4b3c2d"}, error)) << error;
        ASSERT_TRUE(outbox.RecordFailure("2027-01-02T10:42:00.000Z", "down",
                                         std::chrono::seconds(30), error))
            << error;
    };
    struct Case {
        const char* what;
        std::function<void()> make;
        std::int64_t waiting;
        std::optional<std::string> unreachableSince;
    };
    const Case cases[] = {
        {"layout 3", olderLayout, 2, std::nullopt},
        {"this layout", thisLayout, 1, "2027-01-02T10:42:00.000Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(database.parent_path());
        c.make();
        const std::set<std::string> before = Snapshot(root_);
        fwcli::doctor::SiteFacts site;
        site.configured = true;
        fwcli::doctor::ReadSiteOutbox(database, site);
        EXPECT_EQ(site.waiting, c.waiting);
        EXPECT_EQ(site.unreachableSince, c.unreachableSince);
        EXPECT_EQ(Snapshot(root_), before) << "nothing written, no -wal or -shm left";
    }
}

TEST_F(StandInRoot, AHistoryThatCannotBeWrittenSaysWhy) {
    Write("junk/history.db", "not a database, and long enough to have a header of its own...");
    const auto junk = fwcli::ProbeHistory(root_ / "junk/history.db");
    ASSERT_TRUE(junk.problem.has_value());
    EXPECT_NE(junk.problem->find("not a database"), std::string::npos) << *junk.problem;

    Write("file", "a file where a folder should be");
    const auto blocked = fwcli::ProbeHistory(root_ / "file/fwload/history.db");
    EXPECT_EQ(blocked.problem, (root_ / "file").string() + " is not a folder");
    EXPECT_EQ(blocked.stoppedAt, root_ / "file");

    // A layout of a later fwload: this one records nothing there.
    const fs::path newer = root_ / "newer/history.db";
    fs::create_directories(newer.parent_path());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(newer.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version=99", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    EXPECT_EQ(fwcli::ProbeHistory(newer).problem, "written by a newer fwload (layout 99)");
}

// Another writer holding the write lock, in WAL mode as fwload keeps the history or alone in
// the older journal mode: the probe waits a little, then says so.
TEST_F(StandInRoot, AHistoryLockedByAnotherWriterIsBusy) {
    for (const char* mode : {"PRAGMA journal_mode=WAL; BEGIN IMMEDIATE", "BEGIN EXCLUSIVE"}) {
        SCOPED_TRACE(mode);
        const fs::path database = root_ / (std::string(mode).substr(0, 5) + ".db");
        sqlite3* writer = nullptr;
        ASSERT_EQ(sqlite3_open(database.c_str(), &writer), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(writer, "CREATE TABLE t (x)", nullptr, nullptr, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(writer, mode, nullptr, nullptr, nullptr), SQLITE_OK);
        const auto probe = fwcli::ProbeHistory(database, std::chrono::milliseconds(20));
        EXPECT_TRUE(probe.busy);
        EXPECT_EQ(probe.problem, std::nullopt);
        sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(writer);
    }
}

struct WayCase {
    const char* what;
    mode_t mode;
    uid_t owner;
    std::vector<fwlinux::AclEntry> acl;
    std::vector<gid_t> groups;
    uid_t uid;
    fwlinux::AccessWay way;
};

using fwlinux::AccessWay;
const std::vector<fwlinux::AclEntry> SEAT_ACL = {{ACL_USER_OBJ, 6, 0},
                                                 {ACL_USER, 6, 1000},
                                                 {ACL_GROUP_OBJ, 6, 0},
                                                 {ACL_MASK, 6, 0},
                                                 {ACL_OTHER, 0, 0}};

// A port root:dialout (group 20), as the kernel decides who gets in.
const WayCase kWayCases[] = {
    {"root", 0600, 0, {}, {0}, 0, AccessWay::Root},
    {"the owner", 0600, 1000, {}, {1000}, 1000, AccessWay::Owner},
    {"the owner's bits decide for the owner", 0060, 1000, {}, {20}, 1000, AccessWay::None},
    {"the seat's entry", 0660, 0, SEAT_ACL, {1000}, 1000, AccessWay::SeatAcl},
    {"another user's entry", 0660, 0, SEAT_ACL, {1001}, 1001, AccessWay::None},
    {"the mask limits an entry",
     0660,
     0,
     {{ACL_USER_OBJ, 6, 0}, {ACL_USER, 6, 1000}, {ACL_GROUP_OBJ, 6, 0}, {ACL_MASK, 4, 0}},
     {1000},
     1000,
     AccessWay::None},
    {"the group", 0660, 0, {}, {1000, 20}, 1000, AccessWay::Group},
    {"the group reads only", 0640, 0, {}, {20}, 1000, AccessWay::None},
    {"a group that may not keeps others' bits away", 0606, 0, {}, {20}, 1000, AccessWay::None},
    {"everyone", 0666, 0, {}, {1000}, 1000, AccessWay::Everyone},
    {"nobody", 0660, 0, {}, {1000}, 1000, AccessWay::None},
};

TEST(DoctorAccess, TheWayInIsTheKernels) {
    for (const WayCase& c : kWayCases) {
        fwlinux::PortNode node;
        node.mode = c.mode;
        node.owner = c.owner;
        node.group = 20;
        node.acl = c.acl;
        fwlinux::UserIdentity user{c.uid, "u", c.groups, c.groups};
        EXPECT_EQ(static_cast<int>(fwlinux::WayIn(node, user)), static_cast<int>(c.way)) << c.what;
    }
}

// The bus is asked on a thread of its own; a question that never returns costs the deadline
// and no more, and the answer is then that there was none.
TEST(DoctorBus, ASilentBusCostsTheDeadlineAndNoMore) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    fwlinux::SetModemManagerQuery([released] {
        released.wait();
        return fwlinux::ModemManagerState::Running;
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(fwlinux::AskModemManager(std::chrono::milliseconds(100)),
              fwlinux::ModemManagerState::NoAnswer);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(100));
    EXPECT_LT(took, std::chrono::seconds(30));
    // The stuck question is known to be out: the process must not wait for it at exit.
    EXPECT_FALSE(fwlinux::StopModemManagerQueries());
    release.set_value();

    fwlinux::SetModemManagerQuery([] { return fwlinux::ModemManagerState::NotRunning; });
    EXPECT_EQ(fwlinux::AskModemManager(std::chrono::seconds(30)),
              fwlinux::ModemManagerState::NotRunning);
    fwlinux::SetModemManagerQuery([] { return fwlinux::ModemManagerState::NoBus; });
    EXPECT_EQ(fwlinux::AskModemManager(std::chrono::seconds(30)),
              fwlinux::ModemManagerState::NoBus);
    fwlinux::SetModemManagerQuery(nullptr);
}

// A FIFO where a rule file or the port map should be would hold a reader until some writer
// came: the doctor reads neither, says so, and is done at once.
TEST_F(StandInRoot, AFifoIsNeitherARuleFileNorAPortMap) {
    Write("etc/udev/rules.d/70-fwload.rules", "# nothing for this device\n");
    fs::create_directories(root_ / "etc/udev/rules.d");
    const fs::path rules = root_ / "etc/udev/rules.d/50-fifo.rules";
    const fs::path map = root_ / "ports";
    ASSERT_EQ(::mkfifo(rules.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(map.c_str(), 0600), 0);
    ::setenv("FWLOAD_SERIALCOMM", map.c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);

    std::promise<fwcli::doctor::Facts> read;
    std::future<fwcli::doctor::Facts> facts = read.get_future();
    std::thread reader([&] { read.set_value(fwcli::doctor::ReadFacts("", root_)); });
    const bool done = facts.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    EXPECT_TRUE(done) << "still reading after a minute";
    while (facts.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        // Let a reader held in a FIFO's open go, so that the test itself ends.
        for (const fs::path& fifo : {rules, map}) {
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                ::close(fd);
            }
        }
        facts.wait_for(std::chrono::milliseconds(100));
    }
    reader.join();
    ::unsetenv("FWLOAD_SERIALCOMM");
    ::unsetenv("XDG_STATE_HOME");
    fwcli::doctor::Facts got = facts.get();

    fwcli::doctor::PortFacts port;
    port.path = "/dev/ttyACM0";
    port.udev = fwlinux::UdevProperties{{"ID_VENDOR_ID", "1234"}, {"ID_MODEL_ID", "5678"}};
    const fwcli::doctor::CheckResult ports = fwcli::doctor::CheckUsbPorts(got.ports);
    EXPECT_EQ(ports.finding, "no USB CDC port in the port map " + map.string() +
                                 ": it is a FIFO, not a file, and was not read")
        << ports.finding;
    const fwcli::doctor::CheckResult rule = fwcli::doctor::CheckUdevRule(port, got.rules);
    EXPECT_NE(rule.finding.find("; " + rules.string() + " is a FIFO, not a file, and was not read"),
              std::string::npos)
        << rule.finding;
}

} // namespace
