// Signed update sets as a bench runs them, with keys and sets made by the real minisign and
// the real fwload-sim: a good set updates the device byte for byte and is named in the events
// and the history; a set refused for any reason, or with signed sets required a file that no
// trusted set approves, ends with exit status 7 and not a byte of any file reaches the device.
#include <gtest/gtest.h>
#include <csignal>
#include <fstream>
#include <sqlite3.h>

#include "service_bench_support.h"
#include "signed_set_maker.h"
#include "tools/fwload-image/update_file_builder.h"
#include "transfer/update_kinds.h"

namespace clitest {
namespace {

namespace fs = std::filesystem;
using fwtrust_test::SigningKey;

constexpr const char* SET_NAME = "PX41DN-update";
constexpr const char* SET_VERSION = "2.4.1";

class SignedSetTest : public ServiceBenchTest {
protected:
    void SetUp() override {
        ServiceBenchTest::SetUp();
        fs::create_directories(folder() / "keys");
        maker_ = fwtrust_test::MakeSigningKey((folder() / "keys").string(), "maker");
        stranger_ = fwtrust_test::MakeSigningKey((folder() / "keys").string(), "stranger");
        fwtrust_test::InstallKey(maker_, (folder() / "config").string());
    }

    // The firmware of `body` as folder()/FOLDER/fw.EFM.
    fs::path Firmware(const std::string& setFolder, const Bytes& body) {
        fs::create_directories(folder() / setFolder);
        return FirmwareFile(setFolder + "/fw.EFM", body);
    }

    // A set of that firmware for `models`, signed by `key`: FOLDER/set.json.
    std::string SignedSet(const std::string& setFolder, const std::vector<std::string>& models,
                          const SigningKey& key) {
        const std::string where = (folder() / setFolder).string();
        const auto manifest = fwtrust_test::ManifestOf(where, SET_NAME, SET_VERSION, models,
                                                       {{KIND_FIRMWARE, "fw.EFM"}});
        return fwtrust_test::WriteSignedSet(where, "set.json", manifest, key);
    }

    // Signed sets required by the user's policy file, or not.
    void RequireSignedInPolicy(bool required) {
        const fs::path policy = folder() / "config" / "fwload" / "policy.conf";
        if (required) {
            std::ofstream(policy) << "# this bench sends signed sets only\nrequire-signed = yes\n";
        } else {
            fs::remove(policy);
        }
    }

    // A fresh history for the next case.
    void ForgetHistory() {
        std::error_code ignored;
        fs::remove_all(folder() / "state", ignored);
    }

    SigningKey maker_;    // installed in the test's keys.d
    SigningKey stranger_; // trusted only when given with --key
};

// The set of each file the history recorded, in the order written: "NAME VERSION KEY", or
// "none".
std::vector<std::string> FileSets(const fs::path& history) {
    std::vector<std::string> sets;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(history.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* query = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT set_name, set_version, set_key_id FROM files "
                                 "ORDER BY rowid",
                                 -1, &query, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    while (query != nullptr && sqlite3_step(query) == SQLITE_ROW) {
        sets.push_back(sqlite3_column_type(query, 0) == SQLITE_NULL
                           ? "none"
                           : Column(query, 0) + " " + Column(query, 1) + " " + Column(query, 2));
    }
    sqlite3_finalize(query);
    sqlite3_close(db);
    return sets;
}

// A text as a JSON string: the test's paths and reasons hold no control character.
std::string JsonText(const std::string& text) {
    std::string json = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            json += '\\';
        }
        json += c;
    }
    return json + "\"";
}

void FlipAByte(const fs::path& file) {
    std::fstream bytes(file, std::ios::in | std::ios::out | std::ios::binary);
    bytes.seekg(1500);
    const char byte = static_cast<char>(bytes.get() ^ 0x01);
    bytes.seekp(1500);
    bytes.put(byte);
}

// What a case's refusal says after "the set SET was refused: ".
struct SetFacts {
    std::string setSha256, fileSha256, strangerId;
};

struct SetCase {
    const char* name;
    std::vector<std::string> models;
    bool byStranger; // signed by a key not installed
    bool keyForRun;  // the stranger's key given with --key
    bool flipAByte;  // in the firmware, after signing
    int status;
    bool connects; // refused, if at all, once the device told its model
    std::string (*reason)(const SetFacts&);
};

const SetCase kSetCases[] = {
    {"good", {"PX41DN", "PX30"}, false, false, false, 0, true, nullptr},
    {"signed by a key given for the run", {"PX41DN"}, true, true, false, 0, true, nullptr},
    {"a byte of its file flipped",
     {"PX41DN"},
     false,
     false,
     true,
     7,
     false,
     [](const SetFacts& f) {
         return "firmware file fw.EFM is not the set's: its SHA-256 is " + f.fileSha256 +
                "; the set says " + f.setSha256;
     }},
    {"signed by a key not trusted",
     {"PX41DN"},
     true,
     false,
     false,
     7,
     false,
     [](const SetFacts& f) {
         return "the set is signed by key " + f.strangerId + ", which is not trusted here";
     }},
    {"for another model",
     {"PX30", "PX20"},
     false,
     false,
     false,
     7,
     true,
     [](const SetFacts&) {
         return std::string("the set PX41DN-update 2.4.1 is for PX30 or PX20, not for this "
                            "PX41DN");
     }},
};

TEST_F(SignedSetTest, AGoodSetUpdatesTheDeviceAndARefusedOneSendsItNothing) {
    for (const SetCase& c : kSetCases) {
        SCOPED_TRACE(c.name);
        ForgetHistory();
        const std::string name = "s" + std::to_string(&c - kSetCases);
        auto& device = StartDevice(name, SMALL);
        const Bytes body =
            fwimage::PatternBody(3000, static_cast<std::uint8_t>(60 + (&c - kSetCases)));
        const fs::path firmware = Firmware(name, body);
        const SigningKey& key = c.byStranger ? stranger_ : maker_;
        const std::string manifest = SignedSet(name, c.models, key);
        const SetFacts facts{Sha256sum(firmware), "", stranger_.id};
        if (c.flipAByte) {
            FlipAByte(firmware);
        }
        const SetFacts told{facts.setSha256, Sha256sum(firmware), facts.strangerId};
        const std::string refused =
            c.reason != nullptr ? "the set " + manifest + " was refused: " + c.reason(told) : "";

        std::vector<std::string> args{"--set",  manifest, "--port", device.slavePath(),
                                      "--wait", "30"};
        if (c.keyForRun) {
            args.insert(args.end(), {"--key", stranger_.publicKeyFile});
        }
        const CommandResult text = RunCommand(args, Environment());
        EXPECT_EQ(text.status, c.status) << text.out << text.err;
        const CommandResult json = RunCommand(With(args, {"--json"}), Environment());
        EXPECT_EQ(json.status, c.status) << json.out << json.err;
        EXPECT_TRUE(ValidEvents(folder(), json.out));
        EXPECT_EQ(json.out.find("\"event\":\"connected\"") != std::string::npos, c.connects)
            << json.out;

        const auto rows = HistoryRows(HistoryPath());
        ASSERT_EQ(rows.size(), 2U);
        if (c.status == 0) {
            EXPECT_NE(text.out.find("Signed Set     : PX41DN-update 2.4.1 (key " + key.id + ")\n"),
                      std::string::npos)
                << text.out;
            EXPECT_NE(json.out.find("{\"event\":\"set\",\"port\":\"" + device.slavePath() +
                                    "\",\"name\":\"PX41DN-update\",\"version\":\"2.4.1\","
                                    "\"key_id\":\"" +
                                    key.id + "\",\"manifest\":\"" + manifest +
                                    "\",\"kinds\":[\"firmware\"]}\n"),
                      std::string::npos)
                << json.out;
            EXPECT_TRUE(SameBytes(Recorded(name, 1), WholeArea(body, SMALL_AREA)));
            EXPECT_TRUE(SameBytes(Recorded(name, 2), WholeArea(body, SMALL_AREA)));
            for (const RunRow& row : rows) {
                EXPECT_EQ(row.outcome, "updated");
                ASSERT_EQ(row.files.size(), 1U);
                EXPECT_EQ(row.files[0].path, firmware.string());
                EXPECT_EQ(row.files[0].sha256, facts.setSha256);
            }
            const std::string recorded = std::string(SET_NAME) + " " + SET_VERSION + " " + key.id;
            EXPECT_EQ(FileSets(HistoryPath()), (std::vector<std::string>{recorded, recorded}));
            // --history shows the set of each file, as text and as JSON.
            const CommandResult shown = RunCommand({"--history"}, Environment());
            EXPECT_EQ(Count(shown.out, "            set PX41DN-update 2.4.1, key " + key.id + "\n"),
                      2U)
                << shown.out;
            const CommandResult shownJson = RunCommand({"--history", "--json"}, Environment());
            EXPECT_TRUE(ValidEvents(folder(), shownJson.out));
            EXPECT_EQ(Count(shownJson.out, "\"set\":{\"name\":\"PX41DN-update\",\"version\":"
                                           "\"2.4.1\",\"key_id\":\"" +
                                               key.id + "\"}"),
                      2U)
                << shownJson.out;
        } else {
            EXPECT_NE(text.err.find("fwload: " + refused + "\n"), std::string::npos) << text.err;
            EXPECT_NE(json.out.find("\"outcome\":\"set-refused\",\"status\":7,\"reason\":" +
                                    JsonText(refused) + "}"),
                      std::string::npos)
                << json.out;
            EXPECT_FALSE(fs::exists(DeviceOut(name) / "001.bin"));
            EXPECT_TRUE(OnlyAskedWhoItIs(DeviceLog(name)));
            for (const RunRow& row : rows) {
                EXPECT_EQ(row.outcome, "set-refused");
                EXPECT_EQ(row.status, 7);
                EXPECT_EQ(row.failure, refused);
            }
            // A set that verified vouched for its file, refused or not; one that did not
            // named none.
            const std::string recorded =
                c.byStranger ? "" : std::string(SET_NAME) + " " + SET_VERSION + " " + maker_.id;
            const std::vector<std::string> sets =
                recorded.empty() ? std::vector<std::string>{}
                                 : std::vector<std::string>{recorded, recorded};
            EXPECT_EQ(FileSets(HistoryPath()), sets);
        }
        StopDevice(device);
    }
}

// --check with a set checks it as an update would and sends nothing; with --files-only it
// opens no port and cannot know the model.
struct SetCheckCase {
    const char* name;
    bool filesOnly;
    bool flipAByte;
    int status;
    const char* said; // in the result
};

const SetCheckCase kSetCheckCases[] = {
    {"good", false, false, 0,
     "\"checked\":[\"readable-regular-file\",\"name-length\",\"header\",\"magic\",\"type\","
     "\"body-not-empty\",\"length-within-file\",\"set-signature\",\"set-files\","
     "\"model-takes-kind\",\"set-model\"],\"not_checked\":[\"firmware-fits-area\"]}"},
    {"good, files only", true, false, 0,
     "\"set-signature\",\"set-files\"],\"not_checked\":[\"firmware-fits-area\","
     "\"model-takes-kind\",\"set-model\"]}"},
    {"a byte flipped", false, true, 7, "\"outcome\":\"set-refused\",\"status\":7"},
    {"a byte flipped, files only", true, true, 7, "\"outcome\":\"set-refused\",\"status\":7"},
};

TEST_F(SignedSetTest, CheckWithASetChecksItAndSendsNothing) {
    auto& device = StartDevice("checked", SMALL);
    for (const SetCheckCase& c : kSetCheckCases) {
        SCOPED_TRACE(c.name);
        const std::string name = "c" + std::to_string(&c - kSetCheckCases);
        const fs::path firmware = Firmware(name, fwimage::PatternBody(3000, 7));
        const std::string manifest = SignedSet(name, {"PX41DN"}, maker_);
        if (c.flipAByte) {
            FlipAByte(firmware);
        }
        std::vector<std::string> args{"--check", "--set", manifest};
        if (c.filesOnly) {
            args.push_back("--files-only");
        } else {
            args.insert(args.end(), {"--port", device.slavePath(), "--wait", "30"});
        }
        const CommandResult json = RunCommand(With(args, {"--json"}), Environment());
        EXPECT_EQ(json.status, c.status) << json.out << json.err;
        EXPECT_TRUE(ValidEvents(folder(), json.out));
        EXPECT_NE(json.out.find(c.said), std::string::npos) << json.out;
        const CommandResult text = RunCommand(args, Environment());
        EXPECT_EQ(text.status, c.status) << text.err;
        if (c.status == 0) {
            const std::string sentence =
                c.filesOnly ? "fwload: not checked: whether the device's model takes each kind "
                              "and is one the set is for, and whether the firmware fits the "
                              "device's area\n"
                            : "; that the set is signed by a trusted key, its trusted comment "
                              "naming it, and that each file is the set's, of the size and "
                              "SHA-256 it gives; and that the connected model takes each kind "
                              "and is one the set is for\n";
            EXPECT_NE(text.err.find(sentence), std::string::npos) << text.err;
        } else {
            EXPECT_NE(text.err.find("fwload: the set " + manifest +
                                    " was refused: firmware file "
                                    "fw.EFM is not the set's"),
                      std::string::npos)
                << text.err;
        }
    }
    EXPECT_FALSE(fs::exists(DeviceOut("checked") / "001.bin"));
    EXPECT_TRUE(OnlyAskedWhoItIs(DeviceLog("checked")));
    EXPECT_FALSE(fs::exists(HistoryPath()));
}

// The set's file changes at the bench between two devices: the second is checked against
// the set anew, refused and sent nothing; the first was updated.
TEST_F(SignedSetTest, RepeatChecksTheSetAnewForEachDevice) {
    const Bytes body = fwimage::PatternBody(3000, 71);
    const fs::path firmware = Firmware("repeat", body);
    const std::string manifest = SignedSet("repeat", {"PX41DN"}, maker_);
    CommandProcess run({"--repeat", "--json", "--set", manifest}, Environment(), false);
    const auto resultsSeen = [&run](std::size_t count) {
        return run.waitForOutput(
            [count](const std::string& out) { return Count(out, "\"event\":\"result\"") == count; },
            RUN_LIMIT);
    };
    auto& first = StartDevice("r1", With(SMALL, {"--name", "\\Device\\USBSER000"}));
    ASSERT_TRUE(resultsSeen(1));
    FlipAByte(firmware);
    // Plugged in before the first leaves, so that it surely comes on another path.
    auto& second = StartDevice("r2", With(SMALL, {"--name", "\\Device\\USBSER001"}));
    StopDevice(first);
    ASSERT_TRUE(resultsSeen(2));
    run.signal(SIGINT);
    const CommandResult result = run.finish(RUN_LIMIT);
    ASSERT_TRUE(result.exitedNormally) << result.err;
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_TRUE(ValidEvents(folder(), result.out));
    // Checked before the first device, and again for each.
    EXPECT_EQ(Count(result.out, "\"event\":\"set\""), 3U) << result.out;
    EXPECT_TRUE(SameBytes(Recorded("r1", 1), WholeArea(body, SMALL_AREA)));
    const std::string secondResult =
        LineWith(result.out, "{\"event\":\"result\",\"port\":\"" + second.slavePath());
    EXPECT_NE(secondResult.find("\"outcome\":\"set-refused\",\"status\":7,\"reason\":\"the set " +
                                manifest + " was refused: firmware file fw.EFM is not the set's"),
              std::string::npos)
        << result.out;
    EXPECT_FALSE(fs::exists(DeviceOut("r2") / "001.bin"));
    EXPECT_TRUE(OnlyAskedWhoItIs(DeviceLog("r2")));
    const auto rows = HistoryRows(HistoryPath());
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[0].status, 0);
    EXPECT_EQ(rows[1].status, 7);
    EXPECT_EQ(rows[1].port, second.slavePath());
    StopDevice(second);
}

// The set vouches for the bytes it was checked against: a file written to in place while
// fwload waits for the device is not sent, with the set given or approving it beside.
TEST_F(SignedSetTest, AFileWrittenToAfterItsCheckAgainstASetIsNotSent) {
    for (const bool policy : {false, true}) {
        SCOPED_TRACE(policy ? "approved beside it" : "--set");
        ForgetHistory();
        const std::string name = policy ? "w-policy" : "w-set";
        const fs::path firmware = Firmware(name, fwimage::PatternBody(3000, 5));
        const std::string manifest = SignedSet(name, {"PX41DN"}, maker_);
        std::vector<std::string> args{"--json", "--wait", "60"};
        args = policy ? With(args, {"--firmware", firmware.string(), "--require-signed"})
                      : With(args, {"--set", manifest});
        CommandProcess run(args, Environment(), false);
        ASSERT_TRUE(run.waitForOutput(
            [](const std::string& out) { return out.find("\"event\":\"file\"") != out.npos; },
            RUN_LIMIT));
        FlipAByte(firmware);
        StartDevice(name, SMALL);
        const CommandResult result = run.finish(RUN_LIMIT);
        EXPECT_EQ(result.status, 7) << result.out << result.err;
        EXPECT_TRUE(ValidEvents(folder(), result.out));
        EXPECT_NE(result.out.find("\"outcome\":\"set-refused\",\"status\":7,\"reason\":\"" +
                                  firmware.string() +
                                  ": the file was written to after its check against the set; "
                                  "nothing was sent\"}"),
                  std::string::npos)
            << result.out;
        EXPECT_FALSE(fs::exists(DeviceOut(name) / "001.bin"));
        EXPECT_TRUE(OnlyAskedWhoItIs(DeviceLog(name)));
    }
}

// A later kind's file is loaded only when its turn comes, minutes after the check on a large
// firmware: written to in place meanwhile, it is refused as it is loaded, and none of it is
// sent.
TEST_F(SignedSetTest, ALaterKindsFileWrittenToDuringTheRunIsNotSent) {
    const fs::path firmware = Firmware("mid-run", fwimage::PatternBody(6000, 8));
    const fs::path voice = WriteBytes(
        "mid-run/voice.VOI",
        fwimage::BuildUpdateFile({2, 0x1000, 2000}, fwimage::PatternBody(2000, 9)));
    const std::string where = (folder() / "mid-run").string();
    const std::string manifest = fwtrust_test::WriteSignedSet(
        where, "set.json",
        fwtrust_test::ManifestOf(where, SET_NAME, SET_VERSION, {"PX41DN"},
                                 {{KIND_FIRMWARE, "fw.EFM"}, {KIND_VOICE, "voice.VOI"}}),
        maker_);
    // Late answers hold the firmware's transfer open while the voice file is written to.
    StartDevice("mid-run", With(SMALL, {"--reply-delay-ms", "20"}));
    CommandProcess run({"--json", "--wait", "60", "--set", manifest}, Environment(), false);
    ASSERT_TRUE(run.waitForOutput(
        [](const std::string& out) {
            return out.find("\"event\":\"progress\",") != out.npos &&
                   out.find("\"kind\":\"firmware\"") != out.npos;
        },
        RUN_LIMIT));
    FlipAByte(voice);
    const CommandResult result = run.finish(RUN_LIMIT);
    EXPECT_EQ(result.status, 7) << result.out << result.err;
    EXPECT_TRUE(ValidEvents(folder(), result.out));
    EXPECT_NE(result.out.find("\"outcome\":\"set-refused\",\"status\":7,\"reason\":\"" +
                              (folder() / "mid-run/voice.VOI").string() +
                              ": the file changed after its check against the set; it was "
                              "not sent\"}"),
              std::string::npos)
        << result.out;
    // The firmware went; of the voice file, nothing.
    EXPECT_TRUE(fs::exists(DeviceOut("mid-run") / "001.bin"));
    EXPECT_FALSE(fs::exists(DeviceOut("mid-run") / "002.bin"));
}

// With signed sets required, by the policy file or for one run, a file given by name goes
// only where a trusted set in its own folder approves it for the device's model.
struct PolicyCase {
    const char* name;
    bool inPolicyFile;                  // else --require-signed
    std::vector<std::string> setModels; // empty: no set beside the file
    int status;
    bool connects;
    const char* reason; // after "signed sets are required, and FILE is not approved: "
};

const PolicyCase kPolicyCases[] = {
    {"policy file, no set beside the file", true, {}, 7, false, nullptr},
    {"--require-signed, no set beside the file", false, {}, 7, false, nullptr},
    {"policy file, approved by the set beside it", true, {"PX41DN"}, 0, true, nullptr},
    {"--require-signed, approved for another model only",
     false,
     {"PX30"},
     7,
     true,
     "the set PX41DN-update 2.4.1 is for PX30, not for this PX41DN"},
};

TEST_F(SignedSetTest, WithSignedSetsRequiredOnlyAFileASetApprovesIsSent) {
    for (const PolicyCase& c : kPolicyCases) {
        SCOPED_TRACE(c.name);
        ForgetHistory();
        const std::string name = "p" + std::to_string(&c - kPolicyCases);
        auto& device = StartDevice(name, SMALL);
        const Bytes body =
            fwimage::PatternBody(3000, static_cast<std::uint8_t>(80 + (&c - kPolicyCases)));
        const fs::path firmware = Firmware(name, body);
        const std::string manifest =
            c.setModels.empty() ? "" : SignedSet(name, c.setModels, maker_);
        RequireSignedInPolicy(c.inPolicyFile);
        std::vector<std::string> args = Update(firmware, device.slavePath());
        if (!c.inPolicyFile) {
            args.push_back("--require-signed");
        }
        const CommandResult text = RunCommand(args, Environment());
        EXPECT_EQ(text.status, c.status) << text.out << text.err;
        const CommandResult json = RunCommand(With(args, {"--json"}), Environment());
        EXPECT_EQ(json.status, c.status) << json.out << json.err;
        EXPECT_TRUE(ValidEvents(folder(), json.out));
        EXPECT_EQ(json.out.find("\"event\":\"connected\"") != std::string::npos, c.connects)
            << json.out;
        if (c.status == 0) {
            EXPECT_NE(json.out.find("{\"event\":\"set\",\"port\":\"" + device.slavePath() +
                                    "\",\"name\":\"PX41DN-update\",\"version\":\"2.4.1\","
                                    "\"key_id\":\"" +
                                    maker_.id + "\",\"manifest\":\"" + manifest +
                                    "\",\"kinds\":[\"firmware\"]}\n"),
                      std::string::npos)
                << json.out;
            EXPECT_TRUE(SameBytes(Recorded(name, 1), WholeArea(body, SMALL_AREA)));
            EXPECT_TRUE(SameBytes(Recorded(name, 2), WholeArea(body, SMALL_AREA)));
            const std::string recorded =
                std::string(SET_NAME) + " " + SET_VERSION + " " + maker_.id;
            EXPECT_EQ(FileSets(HistoryPath()), (std::vector<std::string>{recorded, recorded}));
        } else {
            const std::string refused =
                "signed sets are required, and " + firmware.string() + " is not approved: " +
                (c.reason != nullptr
                     ? std::string(c.reason)
                     : "no trusted set in " + (folder() / name).string() + " names fw.EFM");
            EXPECT_NE(text.err.find("fwload: " + refused + "\n"), std::string::npos) << text.err;
            EXPECT_NE(json.out.find("\"outcome\":\"set-refused\",\"status\":7,\"reason\":" +
                                    JsonText(refused) + "}"),
                      std::string::npos)
                << json.out;
            EXPECT_FALSE(fs::exists(DeviceOut(name) / "001.bin"));
            EXPECT_TRUE(OnlyAskedWhoItIs(DeviceLog(name)));
            EXPECT_EQ(FileSets(HistoryPath()), (std::vector<std::string>{"none", "none"}));
        }
        StopDevice(device);
    }
}

// A history of the layout before sets gains their columns with the next record: its rows
// have none, the new one has its set.
TEST_F(SignedSetTest, AHistoryFromBeforeSetsIsBroughtUpToDate) {
    fs::create_directories(HistoryPath().parent_path());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(HistoryPath().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE runs (id INTEGER PRIMARY KEY, started TEXT NOT NULL,"
                           " ended TEXT NOT NULL, port TEXT NOT NULL, model TEXT NOT NULL,"
                           " usb_vendor TEXT, usb_product TEXT, usb_serial TEXT,"
                           " outcome TEXT NOT NULL, exit_status INTEGER NOT NULL,"
                           " failure TEXT NOT NULL);"
                           "CREATE TABLE files (run_id INTEGER NOT NULL REFERENCES runs(id)"
                           " ON DELETE CASCADE, kind TEXT NOT NULL, path TEXT NOT NULL,"
                           " size INTEGER, sha256 TEXT, bytes_sent INTEGER NOT NULL,"
                           " path_bytes BLOB);"
                           "CREATE INDEX files_of_run ON files(run_id);"
                           "PRAGMA user_version=2;"
                           "INSERT INTO runs VALUES (1, '2026-01-01T00:00:00.000Z',"
                           " '2026-01-01T00:00:09.000Z', '/dev/ttyACM0', 'PX41DN', NULL, NULL,"
                           " NULL, 'updated', 0, '');"
                           "INSERT INTO files VALUES (1, 'firmware', '/a/fw.EFM', 100, NULL, 100,"
                           " NULL);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);

    // Refused before any device is asked, its file vouched for by the set all the same.
    const fs::path firmware = Firmware("old", fwimage::PatternBody(3000, 9));
    const std::string manifest = SignedSet("old", {"PX41DN"}, maker_);
    FlipAByte(firmware);
    const CommandResult refused = RunCommand({"--set", manifest}, Environment());
    EXPECT_EQ(refused.status, 7) << refused.err;
    EXPECT_EQ(refused.err.find("history"), std::string::npos) << refused.err;

    const auto rows = HistoryRows(HistoryPath());
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[0].outcome, "updated");
    EXPECT_EQ(rows[1].outcome, "set-refused");
    EXPECT_EQ(FileSets(HistoryPath()),
              (std::vector<std::string>{"none", std::string(SET_NAME) + " " + SET_VERSION + " " +
                                                    maker_.id}));
    const CommandResult shown = RunCommand({"--history", "--json"}, Environment());
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_TRUE(ValidEvents(folder(), shown.out));
    EXPECT_NE(LineWith(shown.out, "\"id\":1,").find("\"bytes_sent\":100,\"set\":null}"),
              std::string::npos)
        << shown.out;
}

} // namespace
} // namespace clitest
