// The window keeps the machine awake while it sends an update: logind's inhibitor (sleep,
// shutdown and idle, in block mode) is taken on the system bus before the first packet and
// let go when the transfer ends, however it ends. The bus is a private one of the test's,
// where a stand-in for logind records each call and when its descriptor is closed.
#include <cstdlib>
#include <memory>

#include "login1_bus.h"
#include "platform/linux/bus/login_manager_bus.h"
#include "platform/linux/sleep_inhibitor.h"
#include "transfer_harness.h"

namespace e2e {
namespace {

using login1test::Login1Bus;

constexpr const char* kInhibitArguments = "sleep:shutdown:idle|fwload|Updating a device|block";

enum class Ending { Success, Failure, Exit };

struct WindowCase {
    const char* name;
    Ending ending;
    std::uint32_t packets; // of the device's area, each 256 bytes
    std::vector<std::string> deviceKnobs;
    std::vector<std::string> login1Knobs;
};

void PrintTo(const WindowCase& c, std::ostream* out) {
    *out << c.name;
}

class SleepInhibitorWindowTest : public TransferTest,
                                 public ::testing::WithParamInterface<WindowCase> {
protected:
    // Qt keeps one connection to the system bus per process: one bus for all the cases.
    static void SetUpTestSuite() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "fwload-login1.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        busFolder_ = pattern;
        bus_ = std::make_unique<Login1Bus>(busFolder_);
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_->address().c_str(), 1);
    }
    static void TearDownTestSuite() {
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        bus_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(busFolder_, ignored);
    }

    void SetUp() override {
        TransferTest::SetUp();
        // As the window's start-up does.
        fwlinux::InstallSleepInhibitCall();
    }
    void TearDown() override {
        TransferTest::TearDown();
        fwlinux::StopSleepInhibitCalls();
        bus_->StopLogin1();
    }

    static inline std::filesystem::path busFolder_;
    static inline std::unique_ptr<Login1Bus> bus_;
};

TEST_P(SleepInhibitorWindowTest, HeldFromBeforeTheFirstPacketToTheEnd) {
    const WindowCase& c = GetParam();
    bus_->StartLogin1(SimLog(), c.login1Knobs);
    std::vector<std::string> knobs = Geometry(256, c.packets);
    knobs.insert(knobs.end(), c.deviceKnobs.begin(), c.deviceKnobs.end());
    ConnectDevice(knobs);
    // Without the x64 host's pause of a second the first packet follows the file's check
    // within a tenth of a second: sooner than a slow logind answers.
    g_hostIs64Bit = 0;

    if (c.ending == Ending::Success) {
        SCOPED_TRACE("outside a transfer");
        // Connected, keep-alives answered, a file refused before anything is sent: no
        // transfer, so nothing is asked.
        ASSERT_TRUE(WaitUntil([&] { return IdentifyRequests() >= 3; }));
        Bytes refused = HeadedFile(1, 0, Pattern(600, 3));
        refused[0] = 'X';
        ChooseFile(KIND_FIRMWARE, WriteUpdateFile("refused.EFM", refused));
        ASSERT_TRUE(RunDownload());
        ASSERT_EQ(Boxes().size(), 1U);
        EXPECT_EQ(Boxes()[0].text, "File is not correct !!!!");
        automation::ClearMessageBoxesSeen();
        EXPECT_TRUE(bus_->Events().empty()) << bus_->RecordText();
    }

    ChooseFile(KIND_FIRMWARE,
               WriteUpdateFile("update.EFM", HeadedFile(1, 0, Pattern(c.packets * 200, 7))));
    // The box that ends the run may wait for the operator for hours: the inhibitor is let
    // go before it shows. The box stays open until the stand-in has seen the release.
    bool releasedWhileBoxOpen = false;
    automation::SetMessageBoxAnswerer([&](const automation::MessageBoxSeen&) {
        releasedWhileBoxOpen =
            WaitOnThisThread([&] { return bus_->Find("release").has_value(); }, 10000);
        return std::optional<int>(IDOK);
    });
    if (c.ending == Ending::Exit) {
        Click(IDC_DOWNLOAD);
        ASSERT_TRUE(WaitUntil([&] { return DeviceEvents("packet 2 ok") == 1; }));
        CloseDialog();
        EXPECT_TRUE(simtest::waitFor([&] { return bus_->Find("release").has_value(); }))
            << "the inhibitor outlived the window's EXIT";
    } else {
        ASSERT_TRUE(RunDownload());
        EXPECT_EQ(Boxes(),
                  std::vector<BoxSeen>{c.ending == Ending::Success ? kSuccessBox : kFailBox});
        EXPECT_TRUE(releasedWhileBoxOpen) << "still held while the run's last box was open";
    }

    simtest::waitFor([&] { return bus_->Find("release").has_value(); });
    const auto inhibit = bus_->Find("inhibit");
    const auto answer = bus_->Find("answer");
    const auto release = bus_->Find("release");
    ASSERT_TRUE(inhibit && answer && release) << bus_->RecordText();
    EXPECT_EQ(inhibit->arguments, kInhibitArguments);
    // Answered before the device's data phase began: held by the first packet.
    EXPECT_EQ(answer->starts, 0) << bus_->RecordText();
    switch (c.ending) {
    case Ending::Success:
        EXPECT_EQ(release->packets, static_cast<int>(c.packets)) << bus_->RecordText();
        break;
    case Ending::Failure:
        EXPECT_EQ(release->packets, 2) << bus_->RecordText();
        break;
    case Ending::Exit:
        EXPECT_GE(release->packets, 2) << bus_->RecordText();
        EXPECT_LT(release->packets, static_cast<int>(c.packets)) << bus_->RecordText();
        break;
    }
    EXPECT_FALSE(bus_->Find("inhibit", 2)) << "asked twice in one run\n" << bus_->RecordText();
}

INSTANTIATE_TEST_SUITE_P(
    Endings, SleepInhibitorWindowTest,
    ::testing::Values(
        // logind answers after 0.6 s: the transfer waits for it, up to the bus's deadline.
        WindowCase{"Success", Ending::Success, 16, {}, {"--answer-after-ms", "600"}},
        // Packet 3 rejected eleven times: "Download Fail!!!".
        WindowCase{
            "Failure", Ending::Failure, 16, {"--reject-packet", "3", "--reject-times", "11"}, {}},
        // EXIT while packets flow (each answer 20 ms late, so that they still do).
        WindowCase{"Exit", Ending::Exit, 64, {"--reply-delay-ms", "20"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace e2e
