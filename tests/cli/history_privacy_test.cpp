// The history names files and device serials: its folder is the user's alone (0700) and
// its database files too (0600), whatever the umask, also when an older fwload left them
// readable by all. One that cannot be made private is said once and the update goes on.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli_test_support.h"
#include "tools/fwload-image/update_file_builder.h"

namespace clitest {
namespace {

namespace fs = std::filesystem;

// The access bits of a file or folder; -1 when it is not there.
int Mode(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? static_cast<int>(status.st_mode & 07777) : -1;
}

std::string Octal(int mode) {
    char text[16];
    std::snprintf(text, sizeof text, "%04o", mode);
    return text;
}

int RunCount(const fs::path& database) {
    sqlite3* db = nullptr;
    int count = -1;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_exec(
            db, "SELECT count(*) FROM runs",
            [](void* out, int, char** values, char**) {
                *static_cast<int*>(out) = std::atoi(values[0]);
                return 0;
            },
            &count, nullptr);
    }
    sqlite3_close(db);
    return count;
}

// The umask of this process, and so of the fwload it starts, for one case.
class Umask {
public:
    explicit Umask(mode_t mask) : kept_(::umask(mask)) {}
    ~Umask() { ::umask(kept_); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t kept_;
};

class HistoryPrivacyTest : public CommandTest {
protected:
    // A refused file is recorded too: a run that needs no device.
    CommandResult RecordARefusal(const std::map<std::string, std::string>& environment) {
        const fs::path bad = WriteBytes("bad.EFM", Bytes(1500, 0x41));
        return RunCommand({"--firmware", bad.string()}, environment);
    }
};

TEST_F(HistoryPrivacyTest, AFreshHistoryIsTheUsersAloneWhateverTheUmask) {
    for (const mode_t mask : {mode_t{022}, mode_t{0}}) {
        SCOPED_TRACE("umask " + Octal(static_cast<int>(mask)));
        // Every folder from here on is made by fwload.
        const fs::path made = folder() / ("made" + Octal(static_cast<int>(mask)));
        const fs::path database = made / "state" / "fwload" / "history.db";
        auto environment = Environment();
        environment["XDG_STATE_HOME"] = (made / "state").string();
        const Umask umask(mask);

        const CommandResult first = RecordARefusal(environment);
        EXPECT_EQ(first.status, 3) << first.err;
        EXPECT_EQ(RunCount(database), 1);
        for (const fs::path& folder : {made, made / "state", made / "state" / "fwload"}) {
            EXPECT_EQ(Octal(Mode(folder)), "0700") << folder;
        }
        EXPECT_EQ(Octal(Mode(database)), "0600");

        // While a reader holds the database open, the write-ahead log and its index stay.
        sqlite3* reader = nullptr;
        ASSERT_EQ(sqlite3_open(database.c_str(), &reader), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(reader, "SELECT count(*) FROM runs", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        const CommandResult second = RecordARefusal(environment);
        EXPECT_EQ(second.status, 3) << second.err;
        for (const char* suffix : {"-wal", "-shm"}) {
            EXPECT_EQ(Octal(Mode(database.string() + suffix)), "0600") << suffix;
        }
        sqlite3_close(reader);
        EXPECT_EQ(RunCount(database), 2);
        EXPECT_EQ(first.err.find("private"), std::string::npos) << first.err;
    }
}

TEST_F(HistoryPrivacyTest, AHistoryReadableByAllIsMadePrivate) {
    const Umask umask(022);
    const fs::path database = HistoryPath();
    fs::create_directories(database.parent_path());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
    sqlite3_close(db);
    fs::permissions(database.parent_path(), fs::perms(0755));
    fs::permissions(database, fs::perms(0644));

    const CommandResult result = RecordARefusal(Environment());
    EXPECT_EQ(result.status, 3) << result.err;
    EXPECT_EQ(RunCount(database), 1);
    EXPECT_EQ(Octal(Mode(database.parent_path())), "0700");
    EXPECT_EQ(Octal(Mode(database)), "0600");
    // The folder the user chose for state is not fwload's to change.
    EXPECT_EQ(Octal(Mode(folder() / "state")), "0755");
    EXPECT_EQ(result.err.find("private"), std::string::npos) << result.err;
}

// A database of another user's (root can write it) is not ours to change: said once, and
// the update is what it would have been.
TEST_F(HistoryPrivacyTest, AHistoryThatCannotBeMadePrivateIsToldOnceAndTheUpdateGoesOn) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give the database to another user";
    }
    const fs::path database = HistoryPath();
    fs::create_directories(database.parent_path());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
    sqlite3_close(db);
    fs::permissions(database, fs::perms(0644));
    ASSERT_EQ(::chown(database.c_str(), 65534, 65534), 0);

    auto& device = StartDevice("other", SMALL);
    const Bytes body = fwimage::PatternBody(4000, 12);
    const fs::path file = FirmwareFile("other.EFM", body);
    const CommandResult result = RunCommand(
        {"--firmware", file.string(), "--port", device.slavePath(), "--wait", "30"}, Environment());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(SameBytes(Recorded("other", 1), WholeArea(body, SMALL_AREA)));
    EXPECT_EQ(Count(result.err, "cannot be made private"), 1U) << result.err;
    EXPECT_EQ(Octal(Mode(database)), "0644");
    EXPECT_EQ(RunCount(database), 1);
}

} // namespace
} // namespace clitest
