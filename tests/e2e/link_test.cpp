// Finding the device, identifying it, keeping the link alive and tearing it down.
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "app/shared_state.h"
#include "comm/mycomm.h"
#include "sim_fixture.h"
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
    // Wait for an answered request so that the unplug meets an identified device.
    ASSERT_TRUE(WaitUntil([] { return g_linkState == 2; }));
    UnplugDevice(device);
    ASSERT_TRUE(WaitUntil([&] { return !Enabled(IDC_DOWNLOAD); }));
    EXPECT_EQ(g_bootloaderSeen, 0);
    EXPECT_EQ(dlg_->m_pComm, nullptr);
    if (g_modelName[0] != 0) {
        // The port-lost teardown keeps the model, the log and the model's kinds.
        EXPECT_EQ(LogText(), kConnectedLog);
        EXPECT_TRUE(Enabled(IDC_CHECK_RADAR));
    }

    StartDevice();
    ASSERT_TRUE(WaitConnected());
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
        EXPECT_EQ(Enabled(IDC_CHECK_RADAR), banner.modelKinds);
        EXPECT_EQ(ModelName().substr(0, 6), u"PX41DN");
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
        BannerCase{"ShortBlockWithoutModel", {"BOOTLOADER\r\n"}, true, false},
        BannerCase{"CutInsideTheModel", {"BOOTLOADER V2.1PX41"}, true, false},
        BannerCase{"TruncatedBanner", {"BOOTLOADE"}, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace e2e
