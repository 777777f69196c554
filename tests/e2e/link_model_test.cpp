// A device's model, however its banner comes: whole, cut before the model's place or inside
// it (the rest following in another delivery, as on a busy USB link), with the rest of the
// first banner lost, or never whole at all; and another model. The same PX41DN plugged back
// in keeps every kind the operator ticked; another model never receives the database, radar
// and WiFi kinds; a model never told is never sent them, and the run says so.
#include "app/shared_state.h"
#include "transfer/update_file.h"
#include "transfer_harness.h"

namespace e2e {
namespace {

// What came before the device whose banner is under test.
enum class Before {
    Nothing,   // a fresh window
    PortLost,  // a PX41DN with every kind ticked, unplugged
    LostReply, // a PX41DN with every kind ticked, silent while its port stays listed
};

// How the model behind a banner turns out.
enum class Model { PX41DN, Other, NeverTold };

struct ModelBanner {
    const char* name;
    std::vector<std::string> knobs;
    Model model;
};

struct ModelCase {
    Before before;
    ModelBanner banner;
};

void PrintTo(const ModelCase& c, std::ostream* out) {
    *out << c.banner.name;
}

const char* BeforeName(Before before) {
    switch (before) {
    case Before::Nothing:
        return "Fresh";
    case Before::PortLost:
        return "AfterUnplug";
    case Before::LostReply:
        return "AfterLostReply";
    }
    return "";
}

constexpr std::uint32_t kModelKinds = 1u << KIND_DATABASE | 1u << KIND_RADAR | 1u << KIND_WIFI;
constexpr std::uint32_t kAllKinds = (1u << KIND_COUNT) - 1;
// What the operator ticks: a kind every model takes, and two of those only a PX41DN takes
// (radar goes as the database does, voice as the firmware).
constexpr std::uint32_t kChosen = 1u << KIND_FIRMWARE | 1u << KIND_DATABASE | 1u << KIND_WIFI;
constexpr int kModelBoxes[] = {IDC_CHECK_DATABASE, IDC_CHECK_RADAR, IDC_CHECK_WIFI};

// The updater's word of each device it identified, as the shell would hear it.
class ConnectedDevices final : public UpdaterListener {
public:
    void OnDeviceConnected(const ConnectedDevice& device) override { seen.push_back(device); }
    std::vector<ConnectedDevice> seen; // the interface thread's alone
};

class ModelTest : public TransferTest, public ::testing::WithParamInterface<ModelCase> {
protected:
    void SetUp() override {
        TransferTest::SetUp();
        for (int kind = 0; kind < KIND_COUNT; ++kind) {
            const std::uint8_t seed = static_cast<std::uint8_t>(60 + kind);
            bodies_[kind] = Pattern(kind == KIND_WIFI ? 1024 : 700, seed);
            files_[kind] =
                kind == KIND_WIFI
                    ? bodies_[kind]
                    : HeadedFile(kind == KIND_FIRMWARE ? 1 : 2,
                                 kind == KIND_FIRMWARE ? 0 : 0x10000u * kind, bodies_[kind]);
        }
    }

    void Open() {
        OpenDialog();
        dlg_->SetUpdaterListener(&connected_);
    }

    void Tick(std::uint32_t kinds) {
        for (int kind = 0; kind < KIND_COUNT; ++kind) {
            if ((kinds >> kind & 1u) != 0) {
                ASSERT_TRUE(Enabled(RowOf(kind).check)) << kind;
                ChooseFile(kind, WriteUpdateFile(RowOf(kind).fileName, files_[kind]));
            }
        }
    }

    std::uint32_t Ticked() {
        std::uint32_t kinds = 0;
        for (int kind = 0; kind < KIND_COUNT; ++kind) {
            if (automation::CheckState(*dlg_, RowOf(kind).check) == BST_CHECKED) {
                kinds |= 1u << kind;
            }
        }
        return kinds;
    }

    // A PX41DN whose banners come whole: connected, every kind ticked, then gone.
    void FirstDeviceGoes(Before before) {
        std::vector<std::string> knobs = Geometry(256, 64);
        if (before == Before::LostReply) {
            // Answers two requests, then nothing, while its port stays listed.
            knobs.insert(knobs.end(), {"--silent-from", "3"});
        }
        auto& first = StartDevice(knobs, "first.log");
        Open();
        ASSERT_TRUE(WaitUntil([&] { return !connected_.seen.empty(); }));
        Tick(kChosen);
        if (before == Before::PortLost) {
            // After an answered request, so that the next tick finds the port gone.
            ASSERT_TRUE(WaitUntil([] { return g_linkState == 2; }));
            UnplugDevice(first);
            ASSERT_TRUE(WaitUntil([] { return g_bootloaderSeen == 0; }));
            EXPECT_NE(LogText(), "") << "not the port-lost teardown";
        } else {
            ASSERT_TRUE(WaitUntil([] { return g_bootloaderSeen == 0; }));
            EXPECT_EQ(LogText(), "") << "not the lost-reply reset";
            UnplugDevice(first);
        }
        ASSERT_EQ(Ticked(), kChosen);
    }

    void ExpectSent(std::uint32_t kinds) {
        int transfer = 0;
        for (int kind = 0; kind < KIND_COUNT; ++kind) {
            if ((kinds >> kind & 1u) == 0) {
                continue;
            }
            ++transfer;
            SCOPED_TRACE(RowOf(kind).fileName);
            const std::size_t area = kind == KIND_FIRMWARE ? 256 * 64
                                     : kind == KIND_WIFI   ? 4096
                                                           : 768;
            EXPECT_EQ(Report(transfer)["mode"], kind == KIND_FIRMWARE ? "d" : "s");
            EXPECT_EQ(FirstDifference(Recorded(transfer), DeviceContents(bodies_[kind], area)),
                      std::nullopt);
        }
        EXPECT_FALSE(std::filesystem::exists(Transfer(transfer + 1, "txt")));
    }

    ConnectedDevices connected_;
    std::vector<std::uint8_t> bodies_[KIND_COUNT];
    std::vector<std::uint8_t> files_[KIND_COUNT];
};

TEST_P(ModelTest, KindsFollowTheModelTheDeviceTellsWhateverPiecesItsBannerComesIn) {
    const ModelCase& c = GetParam();
    const bool takes = c.banner.model == Model::PX41DN;
    if (c.before != Before::Nothing) {
        FirstDeviceGoes(c.before);
        if (HasFatalFailure()) {
            return;
        }
    }
    std::vector<std::string> knobs = Geometry(256, 64);
    knobs.insert(knobs.end(), c.banner.knobs.begin(), c.banner.knobs.end());
    StartDevice(knobs);
    if (c.before == Before::Nothing) {
        Open();
        // The operator ticks what the boxes offer once the device is there.
        ASSERT_TRUE(WaitUntil([&] { return !connected_.seen.empty(); }));
        Tick(takes ? kChosen : kChosen & ~kModelKinds);
    }
    // Pressed the moment it is enabled: the rest of a cut banner is still on its way.
    ASSERT_TRUE(WaitConnected());
    ASSERT_TRUE(RunDownload());

    const std::uint32_t ticked =
        c.before == Before::Nothing
            ? (takes ? kChosen : kChosen & ~kModelKinds)
            : (c.banner.model == Model::Other ? kChosen & ~kModelKinds : kChosen);
    EXPECT_EQ(Ticked(), ticked);
    for (int id : kModelBoxes) {
        EXPECT_EQ(Enabled(id), takes) << id;
    }
    if (c.banner.model == Model::NeverTold && (ticked & kModelKinds) != 0) {
        // Nothing is sent rather than a ticked kind left out.
        EXPECT_EQ(Boxes(), (std::vector<BoxSeen>{{"Data Base was not sent !!!!\r\nThe device "
                                                  "has not told its model.",
                                                  MB_OK}}));
        ExpectSent(0);
    } else {
        EXPECT_EQ(Boxes(), std::vector<BoxSeen>{kSuccessBox});
        ExpectSent(ticked);
    }

    // As the shell hears of the device: the model its banner tells, and its kinds.
    ASSERT_TRUE(WaitUntil(
        [&] { return connected_.seen.size() == (c.before == Before::Nothing ? 1u : 2u); }));
    const ConnectedDevice& device = connected_.seen.back();
    EXPECT_EQ(device.kinds, takes ? kAllKinds : kAllKinds & ~kModelKinds);
    EXPECT_EQ(device.modelTold, c.banner.model != Model::NeverTold);
    const char* model = c.banner.model == Model::Other ? "OTHER1    " : "PX41DN    ";
    EXPECT_EQ(Utf8(device.model), device.modelTold ? model : "");
}

std::vector<ModelCase> ModelCases() {
    const ModelBanner whole{"Whole", {}, Model::PX41DN};
    const ModelBanner cutBefore{"CutBeforeTheModel", {"--cut-banner", "12"}, Model::PX41DN};
    const ModelBanner cutInside{"CutInsideTheModel", {"--cut-banner", "18"}, Model::PX41DN};
    const ModelBanner firstRestLost{
        "FirstRestLost", {"--cut-banner", "12", "--lose-banner-rest", "1"}, Model::PX41DN};
    const ModelBanner neverWhole{
        "NeverWhole", {"--cut-banner", "18", "--lose-banner-rest", "1000000"}, Model::NeverTold};
    const ModelBanner other{"OtherModel", {"--model", "OTHER1"}, Model::Other};
    // The rest lost and a model never told are the run's own waits: one teardown shows them.
    return {
        {Before::Nothing, whole},          {Before::Nothing, cutBefore},
        {Before::Nothing, cutInside},      {Before::Nothing, neverWhole},
        {Before::Nothing, other},          {Before::PortLost, whole},
        {Before::PortLost, cutBefore},     {Before::PortLost, cutInside},
        {Before::PortLost, firstRestLost}, {Before::PortLost, neverWhole},
        {Before::PortLost, other},         {Before::LostReply, whole},
        {Before::LostReply, cutBefore},    {Before::LostReply, cutInside},
        {Before::LostReply, other},
    };
}

INSTANTIATE_TEST_SUITE_P(Banners, ModelTest, ::testing::ValuesIn(ModelCases()),
                         [](const auto& info) {
                             return std::string(BeforeName(info.param.before)) +
                                    info.param.banner.name;
                         });

} // namespace
} // namespace e2e
