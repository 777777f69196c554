// Finding the device, identifying it, keeping the link alive and tearing it down.
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "app/shared_state.h"
#include "comm/mycomm.h"
#include "sim_fixture.h"
#include "transfer/update_file.h"
#include "transfer_harness.h"
#include "updater_harness.h"

namespace e2e {
namespace {

const std::string kRule(83, '-');
const std::string kConnectedLog = "PX41DN is connected.\r\n" + kRule + "\r\n\r\n";

std::u16string ModelName() {
    return std::u16string(g_modelName, g_modelName + MODEL_NAME_LENGTH);
}

// Standard error of this process, caught in a file while the object lives.
class StderrCapture {
public:
    explicit StderrCapture(const std::filesystem::path& file) : file_(file) {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~StderrCapture() { Restore(); }
    std::string Text() {
        Restore();
        return simtest::readFile(file_);
    }

private:
    void Restore() {
        if (saved_ >= 0) {
            std::fflush(stderr);
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
            saved_ = -1;
        }
    }
    std::filesystem::path file_;
    int saved_ = -1;
};

int Occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

using LinkTest = UpdaterTest;

TEST_F(LinkTest, IdentifiesThePX41DNWithinTwoTicksAndEnablesItsKinds) {
    StartDevice();
    OpenDialog();
    ASSERT_TRUE(WaitConnected());
    EXPECT_LE(g_tickCount.load(), 2);
    EXPECT_TRUE(Enabled(IDC_DOWNLOAD));
    for (int id : {IDC_CHECK_DATABASE, IDC_CHECK_RADAR, IDC_CHECK_WIFI}) {
        EXPECT_TRUE(Enabled(id)) << id;
    }
    EXPECT_EQ(ModelName().substr(0, 6), u"PX41DN");
    EXPECT_EQ(LogText(), kConnectedLog);
}

TEST_F(LinkTest, AnotherModelGetsDownloadOnlyAndIsNamedPX41DN) {
    StartDevice({"--model", "XR200"});
    OpenDialog();
    ASSERT_TRUE(WaitConnected());
    for (int id : {IDC_CHECK_DATABASE, IDC_CHECK_RADAR, IDC_CHECK_WIFI}) {
        EXPECT_FALSE(Enabled(id)) << id;
    }
    EXPECT_EQ(ModelName().substr(0, 7), std::u16string(u"PX41DN\0", 7));
    EXPECT_EQ(LogText(), kConnectedLog);
}

TEST_F(LinkTest, ProbesAConnectedDeviceOncePerTick) {
    StartDevice();
    OpenDialog();
    ASSERT_TRUE(WaitConnected());
    const int firstTick = g_tickCount;
    const int firstCount = IdentifyRequests();
    ASSERT_TRUE(WaitUntil([&] { return g_tickCount >= firstTick + 5; }));
    // Each tick sends its request before it counts itself.
    ASSERT_TRUE(WaitUntil([&] { return IdentifyRequests() >= firstCount + 5; }));
    automation::RunUntil([] { return false; }, 200);
    EXPECT_EQ(IdentifyRequests() - firstCount, g_tickCount - firstTick);
    EXPECT_EQ(g_bootloaderSeen, 1);
}

TEST_F(LinkTest, SilentDeviceIsResetAtTheNextTickAndIdentifiedAgainWhenItAnswers) {
    StartDevice({"--silent-from", "3", "--silent-for", "3"});
    OpenDialog();
    ASSERT_TRUE(WaitConnected());
    ASSERT_TRUE(WaitUntil([&] { return g_bootloaderSeen == 0; }));
    EXPECT_EQ(LogText(), "");
    EXPECT_FALSE(Enabled(IDC_DOWNLOAD));
    for (int id : {IDC_CHECK_DATABASE, IDC_CHECK_RADAR, IDC_CHECK_WIFI}) {
        EXPECT_FALSE(Enabled(id)) << id;
    }
    EXPECT_EQ(g_modelName[0], 0);
    EXPECT_EQ(automation::ProgressPos(*dlg_, IDC_PROGRESS), 0);

    ASSERT_TRUE(WaitConnected());
    EXPECT_TRUE(Enabled(IDC_CHECK_RADAR));
    EXPECT_EQ(LogText(), kConnectedLog);
}

TEST_F(LinkTest, ReconnectRefusedByOurOwnClosingPortBlamesNoOtherProgram) {
    StartDevice({"--silent-from", "3", "--silent-for", "3"});
    StderrCapture diagnostics(Folder() / "stderr.txt");
    OpenDialog();
    ASSERT_TRUE(WaitConnected());
    // The lost-reply reset tries to connect again in the same tick, while the old port
    // object still holds the port.
    ASSERT_TRUE(WaitUntil([&] { return g_bootloaderSeen == 0; }));
    ASSERT_TRUE(WaitConnected());
    const std::string said = diagnostics.Text();
    EXPECT_EQ(said.find("cannot open"), std::string::npos) << said;
}

TEST_F(LinkTest, UnplugTearsTheLinkDownAndReplugConnectsAgain) {
    auto& device = StartDevice();
    OpenDialog();
    ASSERT_TRUE(WaitConnected());
    Click(IDC_CHECK_RADAR);
    const std::string log = LogText();
    // Wait for an answered request so that the unplug meets an identified device; no tick
    // runs between the two, so the next one finds the port gone (not a lost reply).
    ASSERT_TRUE(WaitUntil([] { return g_linkState == 2; }));
    UnplugDevice(device);
    ASSERT_TRUE(WaitUntil([&] { return !Enabled(IDC_DOWNLOAD); }));
    EXPECT_EQ(g_bootloaderSeen, 0);
    EXPECT_EQ(dlg_->m_pComm, nullptr);
    // The port-lost teardown keeps the log and the operator's ticks, but forgets the model:
    // its kinds wait for the next device's banner.
    EXPECT_EQ(LogText(), log);
    EXPECT_EQ(g_modelName[0], 0);
    for (int id : {IDC_CHECK_DATABASE, IDC_CHECK_RADAR, IDC_CHECK_WIFI}) {
        EXPECT_FALSE(Enabled(id)) << id;
    }
    EXPECT_EQ(automation::CheckState(*dlg_, IDC_CHECK_RADAR), BST_CHECKED);

    // The same model plugged back in: its banner gives the kinds back, ticks and all.
    StartDevice();
    ASSERT_TRUE(WaitConnected());
    for (int id : {IDC_CHECK_DATABASE, IDC_CHECK_RADAR, IDC_CHECK_WIFI}) {
        EXPECT_TRUE(Enabled(id)) << id;
    }
    EXPECT_EQ(automation::CheckState(*dlg_, IDC_CHECK_RADAR), BST_CHECKED);
    EXPECT_TRUE(dlg_->m_chkRadar);
    EXPECT_EQ(g_useRadar, 1);
    EXPECT_EQ(LogText(), log);
}

TEST_F(LinkTest, PlugCyclesLeaveNoPortObjectDescriptorOrThreadBehind) {
    OpenDialog();
    automation::RunUntil([] { return false; }, 100);
    const int descriptors = OpenDescriptorCount();
    const int threads = ThreadCount();
    for (int cycle = 0; cycle < 20; ++cycle) {
        auto& device = StartDevice();
        ASSERT_TRUE(WaitConnected()) << "cycle " << cycle;
        UnplugDevice(device);
        ASSERT_TRUE(WaitUntil([&] { return g_bootloaderSeen == 0 && dlg_->m_pComm == nullptr; }))
            << "cycle " << cycle;
    }
    // The last closed port object goes once its receive thread has said goodbye.
    EXPECT_TRUE(WaitUntil([&] { return OpenDescriptorCount() <= descriptors; }))
        << OpenDescriptorCount() << " descriptors, " << descriptors << " before";
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= threads; }))
        << ThreadCount() << " threads, " << threads << " before";
}

TEST_F(LinkTest, PortHeldByAnotherProgramIsTriedEachTickWithoutAccumulating) {
    auto& device = StartDevice();
    const int holder = ::open(device.slavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

    StderrCapture diagnostics(Folder() / "stderr.txt");
    OpenDialog();
    ASSERT_TRUE(WaitUntil([] { return g_tickCount >= 1; }));
    const int descriptors = OpenDescriptorCount();
    const int threads = ThreadCount();
    ASSERT_TRUE(WaitUntil([] { return g_tickCount >= 5; }));
    EXPECT_FALSE(Enabled(IDC_DOWNLOAD));
    EXPECT_EQ(dlg_->m_pComm, nullptr);
    EXPECT_EQ(IdentifyRequests(), 0);
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    EXPECT_EQ(ThreadCount(), threads);
    // Said once, not once a tick, with the port and the way out.
    const std::string said = diagnostics.Text();
    EXPECT_EQ(Occurrences(said, "cannot open the USB serial port " + device.slavePath()), 1)
        << said;
    EXPECT_NE(said.find("ID_MM_DEVICE_IGNORE=1"), std::string::npos) << said;

    ::close(holder);
    EXPECT_TRUE(WaitConnected());
}

TEST_F(LinkTest, DeviceAnsweringItsFirstRequestLateIsIdentifiedOnTheSamePortObject) {
    StartDevice({"--first-reply-delay-ms", "1500"});
    OpenDialog();
    ASSERT_TRUE(WaitUntil([&] { return dlg_->m_pComm != nullptr; }));
    CMycomm* const firstPort = dlg_->m_pComm;
    ASSERT_TRUE(WaitConnected());
    EXPECT_EQ(dlg_->m_pComm, firstPort);
    EXPECT_GE(IdentifyRequests(), 2);
}

TEST_F(LinkTest, OnlyTheFirstUpperCaseUsbserValueIsUsed) {
    StartDevice({"--name", "\\Device\\usbser000"}, "lower.log");
    StartDevice({"--name", "\\Device\\Serial0"}, "serial.log");
    StartDevice({"--name", "\\Device\\USBSER001"}, "first.log");
    StartDevice({"--name", "\\Device\\USBSER002"}, "second.log");
    OpenDialog();
    ASSERT_TRUE(WaitConnected());
    ASSERT_TRUE(WaitUntil([&] { return IdentifyRequests("first.log") >= 3; }));
    for (const char* log : {"lower.log", "serial.log", "second.log"}) {
        EXPECT_EQ(IdentifyRequests(log), 0) << log;
    }
}

struct BannerCase {
    const char* name;
    std::vector<std::string> blocks;
    bool identified;
    bool modelKinds;
    // A block that ends before the model's place tells no model: it stays to be told.
    bool modelTold = true;
};

std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (int v : values) {
        bytes += static_cast<char>(v);
    }
    return bytes;
}

class BannerTest : public UpdaterTest, public ::testing::WithParamInterface<BannerCase> {};

TEST_P(BannerTest, RecognisesTheBannerOnlyWhereTheDeviceMustPutIt) {
    const BannerCase& banner = GetParam();
    ScriptedDevice device(MapPath(), banner.blocks);
    OpenDialog();
    if (banner.identified) {
        ASSERT_TRUE(WaitConnected());
        // A few banners: each is the same.
        ASSERT_TRUE(WaitUntil([&] { return device.Requests() >= 3; }));
        EXPECT_EQ(Enabled(IDC_CHECK_RADAR), banner.modelKinds);
        EXPECT_EQ(ModelName().substr(0, 6),
                  banner.modelTold ? std::u16string(u"PX41DN") : std::u16string(6, u'\0'));
    } else {
        ASSERT_TRUE(WaitUntil([&] { return device.Requests() >= 3; }));
        EXPECT_EQ(g_bootloaderSeen, 0);
        EXPECT_FALSE(Enabled(IDC_DOWNLOAD));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, BannerTest,
    ::testing::Values(
        BannerCase{"AtStart", {"BOOTLOADER V2.1PX41DN    \r\n"}, true, true},
        BannerCase{"MidBlockModelStillAt15", {"\r\n>>BOOTLOADERPX41DN  \r\n"}, true, false},
        BannerCase{"ModelAt15AfterMidBanner", {"xyzBOOTLOADERxxPX41DN\r\n"}, true, true},
        BannerCase{"BAfterBanner", {"BOOTLOADER V2.1PX41DN  B \r\n"}, false, false},
        BannerCase{"SplitOverTwoBlocks", {"BOOTLO", "ADER V2.1PX41DN    \r\n"}, false, false},
        BannerCase{"HighBytesAround",
                   {Bytes({0xC2, 0x80}) + "BOOTLOADER" + Bytes({0xFF, 0xFE, 0x81}) + "PX41DN\r\n"},
                   true,
                   true},
        BannerCase{"HighBytesInsteadOfLetters",
                   {"BOOT" + Bytes({0xCC}) + "OADER V2.1PX41DN\r\n"},
                   false,
                   false},
        BannerCase{"ShortBlockWithoutModel", {"BOOTLOADER\r\n"}, true, false, false},
        BannerCase{"CutInsideTheModel", {"BOOTLOADER V2.1PX41"}, true, false, false},
        BannerCase{"ModelPlaceHeldUpToItsSixthCharacter", {"BOOTLOADER V2.1PX41DN"}, true, true},
        BannerCase{"AnotherNameAtTheModelsPlace", {"BOOTLOADER V2.1PX41DX"}, true, false},
        BannerCase{"TruncatedBanner", {"BOOTLOADE"}, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A device's kinds are its own banner's: whatever the device before it took, however that
// one went (unplugged, or silent while its port stays listed), and whatever the operator
// ticked for it.
enum class Teardown { PortLost, LostReply };

struct SwapCase {
    const char* name;
    const char* firstModel;
    const char* secondModel;
    Teardown teardown;
};

void PrintTo(const SwapCase& swap, std::ostream* out) {
    *out << swap.name;
}

constexpr int kModelRows[][3] = {{IDC_CHECK_DATABASE, IDC_DATABASE_PATH, IDC_BROWSE_DATABASE},
                                 {IDC_CHECK_RADAR, IDC_RADAR_PATH, IDC_BROWSE_RADAR},
                                 {IDC_CHECK_WIFI, IDC_WIFI_PATH, IDC_BROWSE_WIFI}};

class DeviceSwapTest : public TransferTest, public ::testing::WithParamInterface<SwapCase> {
protected:
    static bool TakesModelKinds(const char* model) { return std::string(model) == "PX41DN"; }

    std::vector<std::string> Knobs(const char* model, bool goesSilent) {
        std::vector<std::string> knobs = Geometry(256, 64);
        knobs.insert(knobs.end(), {"--model", model});
        if (goesSilent) {
            // Answers the first two requests, then nothing, while its port stays listed.
            knobs.insert(knobs.end(), {"--silent-from", "3"});
        }
        return knobs;
    }

    // Every row of the three kinds unticked: box, member and flag; its field and button off.
    void ExpectModelKindsUnticked() {
        const int members[] = {dlg_->m_chkDatabase, int{dlg_->m_chkRadar}, int{dlg_->m_chkWifi}};
        const std::int32_t flags[] = {g_useDatabase, g_useRadar, g_useWifi};
        for (int row = 0; row < 3; ++row) {
            SCOPED_TRACE(kModelRows[row][0]);
            EXPECT_EQ(automation::CheckState(*dlg_, kModelRows[row][0]), BST_UNCHECKED);
            EXPECT_EQ(members[row], 0);
            EXPECT_EQ(flags[row], 0);
            EXPECT_FALSE(Enabled(kModelRows[row][1]));
            EXPECT_FALSE(Enabled(kModelRows[row][2]));
        }
    }
};

TEST_P(DeviceSwapTest, TheNextDeviceGetsOnlyTheKindsItsOwnBannerEnables) {
    const SwapCase& c = GetParam();
    const bool firstTakes = TakesModelKinds(c.firstModel);
    const bool secondTakes = TakesModelKinds(c.secondModel);
    const auto firmware = Pattern(3000, 41);
    const auto database = Pattern(512, 42);

    auto& first = StartDevice(Knobs(c.firstModel, c.teardown == Teardown::LostReply), "first.log");
    OpenDialog();
    ASSERT_TRUE(WaitConnected());
    ASSERT_EQ(Enabled(IDC_CHECK_DATABASE), firstTakes);
    // The operator ticks, with a file each, every kind the first device takes.
    ChooseFile(KIND_FIRMWARE, WriteUpdateFile("update.EFM", HeadedFile(1, 0, firmware)));
    if (firstTakes) {
        ChooseFile(KIND_DATABASE, WriteUpdateFile("update.DB", HeadedFile(2, 0x10000, database)));
        ChooseFile(KIND_RADAR,
                   WriteUpdateFile("update.RD", HeadedFile(2, 0x20000, Pattern(300, 43))));
        ChooseFile(KIND_WIFI, WriteUpdateFile("settings.txt", Pattern(100, 44)));
    }

    if (c.teardown == Teardown::PortLost) {
        // Unplugged after an answered request, with no tick in between: the next tick
        // finds the port gone.
        ASSERT_TRUE(WaitUntil([] { return g_linkState == 2; }));
        const std::string log = LogText();
        UnplugDevice(first);
        ASSERT_TRUE(WaitUntil([] { return g_bootloaderSeen == 0; }));
        EXPECT_EQ(LogText(), log) << "not the port-lost teardown";
    } else {
        ASSERT_TRUE(WaitUntil([] { return g_bootloaderSeen == 0; }));
        EXPECT_EQ(LogText(), "") << "not the lost-reply reset";
        UnplugDevice(first);
    }
    // Either way the model is forgotten and its kinds wait for the next banner.
    EXPECT_EQ(g_modelName[0], 0);
    for (const auto& row : kModelRows) {
        EXPECT_FALSE(Enabled(row[0])) << row[0];
    }

    StartDevice(Knobs(c.secondModel, false), "second.log");
    ASSERT_TRUE(WaitConnected());
    for (const auto& row : kModelRows) {
        EXPECT_EQ(Enabled(row[0]), secondTakes) << row[0];
    }
    // The model read from this device's own banner ("PX41DN" stands for any other model).
    EXPECT_EQ(ModelName().substr(0, 7),
              secondTakes ? std::u16string(u"PX41DN ") : std::u16string(u"PX41DN\0", 7));
    // Ticks made for a device that took the kinds do not carry over to one that does not.
    ExpectModelKindsUnticked();
    EXPECT_EQ(LogText(), kConnectedLine + kRule + "\r\n" + "Firmware File  : update.EFM\r\n\r\n");

    if (secondTakes) {
        // A picker answer queued for a disabled row would be taken by a later test.
        ASSERT_TRUE(Enabled(IDC_CHECK_DATABASE));
        ChooseFile(KIND_DATABASE, WriteUpdateFile("update.DB", HeadedFile(2, 0x10000, database)));
    }
    ASSERT_TRUE(RunDownload());
    EXPECT_EQ(Boxes(), std::vector<BoxSeen>{kSuccessBox});
    // What reached the device: the firmware, then the database only if it takes it.
    EXPECT_EQ(Report(1)["mode"], "d");
    EXPECT_FALSE(FirstDifference(Recorded(1), DeviceContents(firmware, 256 * 64)).has_value());
    if (secondTakes) {
        EXPECT_EQ(Report(2)["address"], "0x10000");
        EXPECT_FALSE(FirstDifference(Recorded(2), DeviceContents(database, 512)).has_value());
    }
    EXPECT_FALSE(std::filesystem::exists(Transfer(secondTakes ? 3 : 2, "txt")));
}

INSTANTIATE_TEST_SUITE_P(
    Swaps, DeviceSwapTest,
    ::testing::Values(
        SwapCase{"PX41DNThenOtherAfterUnplug", "PX41DN", "OTHER1", Teardown::PortLost},
        SwapCase{"OtherThenPX41DNAfterUnplug", "OTHER1", "PX41DN", Teardown::PortLost},
        SwapCase{"PX41DNThenOtherAfterLostReply", "PX41DN", "OTHER1", Teardown::LostReply},
        SwapCase{"OtherThenPX41DNAfterLostReply", "OTHER1", "PX41DN", Teardown::LostReply}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace e2e
