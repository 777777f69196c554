// The "Select File" rows through the real dialog: check boxes, path fields, "..." buttons
// and the real file picker, with the simulated device enabling the model's kinds.
#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/shared_state.h"
#include "updater_harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const std::string kStatusEntry = "Firmware file is downloading....................OK !!!\r\n";

struct Kind {
    const char* name;
    int checkId;
    int pathId;
    int browseId;
    std::atomic<std::int32_t>* flag;
    CString* path;
    CString* fileName;
    int (*member)(const CfwloadDlg&);
    const char* filter;
    const char* wildcard;
    const char* extension; // lower case, with the dot
    const char* label;     // nullptr: the log has no line for the kind
    bool needsDevice;      // enabled only for an identified PX41DN
};

// Test names show the case's name rather than its bytes.
void PrintTo(const Kind& kind, std::ostream* out) {
    *out << kind.name;
}

const Kind kKinds[] = {
    {"Firmware", IDC_CHECK_FIRMWARE, IDC_FIRMWARE_PATH, IDC_BROWSE_FIRMWARE, &g_useFirmware,
     &g_fwPath, &g_fwName, [](const CfwloadDlg& d) { return d.m_chkFirmware; },
     "Firmware File(*.efm)", "*.EFM", ".efm", "Firmware File  : ", false},
    {"Voice", IDC_CHECK_VOICE, IDC_VOICE_PATH, IDC_BROWSE_VOICE, &g_useVoice, &g_voicePath,
     &g_voiceName, [](const CfwloadDlg& d) { return d.m_chkVoice; }, "Voice File(*.voi)", "*.VOI",
     ".voi", "Voice File        : ", false},
    {"Database", IDC_CHECK_DATABASE, IDC_DATABASE_PATH, IDC_BROWSE_DATABASE, &g_useDatabase,
     &g_dbPath, &g_dbName, [](const CfwloadDlg& d) { return d.m_chkDatabase; },
     "Data Base File(*.db)", "*.DB", ".db", "Database File  : ", true},
    {"Radar", IDC_CHECK_RADAR, IDC_RADAR_PATH, IDC_BROWSE_RADAR, &g_useRadar, &g_radarPath,
     &g_radarName, [](const CfwloadDlg& d) { return int{d.m_chkRadar}; }, "Radar File(*.rd)",
     "*.RD", ".rd", "Radar File       : ", true},
    {"Wifi", IDC_CHECK_WIFI, IDC_WIFI_PATH, IDC_BROWSE_WIFI, &g_useWifi, &g_wifiPath, &g_wifiName,
     [](const CfwloadDlg& d) { return int{d.m_chkWifi}; }, "txt File(*.txt)", "*.txt", ".txt",
     nullptr, true},
};

std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

std::string Locked(const CString& text) {
    std::lock_guard<std::mutex> lock(g_textLock);
    return Utf8(text);
}

// The log after a rebuild with no status text.
std::string LogWith(bool connected, const std::vector<std::string>& fileLines) {
    std::string log = (connected ? kConnectedLine : "") + kRule + "\r\n";
    for (const auto& line : fileLines) {
        log += line + "\r\n";
    }
    return log + "\r\n";
}

class SelectionTest : public UpdaterTest {
protected:
    // Opens the dialog; with a device when the kind's box needs one.
    void Open(bool withDevice) {
        if (withDevice) {
            StartDevice();
        }
        OpenDialog();
        if (withDevice) {
            ASSERT_TRUE(WaitConnected());
        }
    }

    fs::path MakeFile(const std::string& name) {
        const fs::path file = Folder() / name;
        std::ofstream(file) << "content of " << name;
        return file;
    }

    void Pick(const Kind& kind, std::optional<std::string> answer) {
        automation::QueueFilePickerAnswer(std::move(answer));
        Click(kind.browseId);
    }

    std::string FieldText(const Kind& kind) {
        return Utf8(automation::ControlText(*dlg_, kind.pathId));
    }

    void ExpectRowEnabled(const Kind& kind, bool enabled) {
        EXPECT_EQ(Enabled(kind.pathId), enabled);
        EXPECT_EQ(Enabled(kind.browseId), enabled);
        EXPECT_EQ(*kind.flag, enabled ? 1 : 0);
        EXPECT_EQ(kind.member(*dlg_), enabled ? 1 : 0);
        EXPECT_EQ(automation::CheckState(*dlg_, kind.checkId),
                  enabled ? BST_CHECKED : BST_UNCHECKED);
    }

    // The log's line for the kind with this file name, none for a kind without a label.
    static std::vector<std::string> LineFor(const Kind& kind, const std::string& fileName) {
        if (kind.label == nullptr) {
            return {};
        }
        return {kind.label + fileName};
    }
};

class KindTest : public SelectionTest, public ::testing::WithParamInterface<Kind> {};

TEST_P(KindTest, TickingEnablesTheRowAndUntickingKeepsTheChoice) {
    const Kind& kind = GetParam();
    Open(kind.needsDevice);
    ExpectRowEnabled(kind, false);

    Click(kind.checkId);
    ExpectRowEnabled(kind, true);
    EXPECT_EQ(LogText(), LogWith(kind.needsDevice, LineFor(kind, "")));

    const fs::path file = MakeFile(std::string("chosen") + kind.extension);
    Pick(kind, file.string());
    ASSERT_EQ(Locked(*kind.path), file.string());

    Click(kind.checkId);
    ExpectRowEnabled(kind, false);
    EXPECT_EQ(Locked(*kind.path), file.string());
    EXPECT_EQ(Locked(*kind.fileName), file.filename().string());
    EXPECT_EQ(FieldText(kind), file.string() + "\r\n");
    EXPECT_EQ(LogText(), LogWith(kind.needsDevice, {}));

    Click(kind.checkId);
    ExpectRowEnabled(kind, true);
    EXPECT_EQ(LogText(), LogWith(kind.needsDevice, LineFor(kind, file.filename().string())));
}

// The picker shows the kind's filter with its wildcard in the name box, lists the kind's
// files whatever the letter case of their extension, and a second pick replaces the first.
TEST_P(KindTest, PickerOffersTheKindsFilesAndASecondPickReplacesTheFirst) {
    const Kind& kind = GetParam();
    Open(kind.needsDevice);
    Click(kind.checkId);
    const fs::path lower = MakeFile(std::string("fw") + kind.extension);
    const fs::path upper = MakeFile("FW2" + Upper(kind.extension));
    MakeFile("notes.bin");

    Pick(kind, lower.string());
    EXPECT_EQ(Locked(*kind.path), lower.string());
    EXPECT_EQ(Locked(*kind.fileName), lower.filename().string());
    EXPECT_EQ(FieldText(kind), lower.string() + "\r\n");

    Pick(kind, upper.string());
    EXPECT_EQ(Locked(*kind.path), upper.string());
    EXPECT_EQ(Locked(*kind.fileName), upper.filename().string());
    EXPECT_EQ(FieldText(kind), upper.string() + "\r\n");
    EXPECT_EQ(LogText(), LogWith(kind.needsDevice, LineFor(kind, upper.filename().string())));

    const auto pickers = automation::FilePickersSeen();
    ASSERT_EQ(pickers.size(), 2u);
    for (const auto& picker : pickers) {
        EXPECT_EQ(Utf8(picker.filter), kind.filter);
        EXPECT_EQ(Utf8(picker.initialName), kind.wildcard);
        EXPECT_TRUE(picker.accepted);
        std::vector<std::string> listed;
        for (const auto& name : picker.listed) {
            listed.push_back(Utf8(name));
        }
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed,
                  (std::vector<std::string>{upper.filename().string(), lower.filename().string()}));
    }
}

INSTANTIATE_TEST_SUITE_P(AllKinds, KindTest, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

// A picker that does not end with a chosen file leaves the choice, the field, the status
// text and the log as they were.
struct UnacceptedPick {
    const char* name;
    bool cancel; // otherwise a file that does not exist is answered
};

void PrintTo(const UnacceptedPick& pick, std::ostream* out) {
    *out << pick.name;
}

class UnacceptedPickTest : public SelectionTest,
                           public ::testing::WithParamInterface<UnacceptedPick> {};

TEST_P(UnacceptedPickTest, ChangesNothing) {
    const Kind& firmware = kKinds[0];
    Open(false);
    Click(firmware.checkId);
    const fs::path file = MakeFile("kept.efm");
    Pick(firmware, file.string());
    SetStatusText(kStatusEntry);
    dlg_->UpdateStatusLog();
    const std::string log = LogText();
    ASSERT_NE(log.find(kStatusEntry), std::string::npos);

    Pick(firmware, GetParam().cancel
                       ? std::nullopt
                       : std::optional<std::string>((Folder() / "gone.efm").string()));

    const auto pickers = automation::FilePickersSeen();
    ASSERT_EQ(pickers.size(), 2u);
    EXPECT_FALSE(pickers.back().accepted);
    EXPECT_EQ(Locked(g_fwPath), file.string());
    EXPECT_EQ(Locked(g_fwName), "kept.efm");
    EXPECT_EQ(FieldText(firmware), file.string() + "\r\n");
    EXPECT_EQ(Locked(g_statusText), kStatusEntry);
    EXPECT_EQ(LogText(), log);
}

INSTANTIATE_TEST_SUITE_P(Answers, UnacceptedPickTest,
                         ::testing::Values(UnacceptedPick{"Cancel", true},
                                           UnacceptedPick{"MissingFile", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every tick, pick and untick of every row empties the pending status text, and the
// rebuilt log no longer shows it.
TEST_F(SelectionTest, EveryTickPickAndUntickEmptiesTheStatusText) {
    Open(true);
    for (const Kind& kind : kKinds) {
        const fs::path file = MakeFile(std::string("any") + kind.extension);
        const std::pair<const char*, std::function<void()>> actions[] = {
            {"tick", [&] { Click(kind.checkId); }},
            {"pick", [&] { Pick(kind, file.string()); }},
            {"untick", [&] { Click(kind.checkId); }},
        };
        for (const auto& [action, act] : actions) {
            SCOPED_TRACE(std::string(kind.name) + " " + action);
            SetStatusText(kStatusEntry);
            dlg_->UpdateStatusLog();
            ASSERT_NE(LogText().find(kStatusEntry), std::string::npos);
            act();
            EXPECT_EQ(Locked(g_statusText), "");
            EXPECT_EQ(LogText().find("OK !!!"), std::string::npos);
        }
    }
}

} // namespace
} // namespace e2e
