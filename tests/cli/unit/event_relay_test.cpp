// The updater's events as the shell's listeners hear them, and what a run decides by, with
// no device and no dialog: the events are told as the updater tells them.
#include <gtest/gtest.h>

#include "cli/events/device_model.h"
#include "cli/run/event_relay.h"

namespace {

using fwcli::EventRelay;
using fwcli::UpdaterEvent;

// Every call, as one line of text.
class Recorder final : public fwcli::RunListener {
public:
    std::vector<std::string> heard;

    void OnConnected(const ConnectedDevice& device) override {
        heard.push_back("connected " + device.port + " " + fwcli::ModelShown(device));
    }
    void OnFileChecked(const fwcli::FileCheck& check) override {
        heard.push_back("checked " + check.path);
    }
    void OnFileStart(fwcli::Kind kind, std::uint64_t bytes) override {
        heard.push_back("start " + std::to_string(kind) + " " + std::to_string(bytes));
    }
    void OnProgress(const fwcli::ProgressReport& progress) override {
        heard.push_back("progress " + std::to_string(progress.percent) + " " +
                        std::to_string(progress.bytesDone) + "/" +
                        std::to_string(progress.bytesTotal));
    }
    void OnStatusLine(const std::string& line) override { heard.push_back("status " + line); }
    void OnMessage(const std::string& text) override { heard.push_back("message " + text); }
    void OnError(const std::string& text) override { heard.push_back("error " + text); }
    void OnResult(const fwcli::RunResult& result) override {
        heard.push_back("result " + result.outcome);
    }
};

const std::array<std::string, fwcli::KIND_COUNT> kFiles{"fw.EFM", "", "", "", "wifi.txt"};

ConnectedDevice Device(const char* port, std::uint32_t kinds) {
    return {port, CString(u"PX41DN    "), kinds};
}

FileEnd Ended(int kind, FileOutcome outcome, std::uint64_t bytesSent) {
    FileEnd end;
    end.kind = kind;
    end.outcome = outcome;
    end.bytesSent = bytesSent;
    return end;
}

TEST(EventRelay, KeepsTheDeviceFromItsConnectionToItsTeardownAndTellsNoOne) {
    Recorder recorder;
    EventRelay relay(recorder, kFiles);
    EXPECT_FALSE(relay.device());
    relay.Apply(Device("/dev/ttyACM0", 0x1F));
    ASSERT_TRUE(relay.device());
    EXPECT_EQ(relay.device()->port, "/dev/ttyACM0");
    EXPECT_TRUE(relay.device()->Takes(KIND_RADAR));
    relay.Apply(DeviceGone::LostReply);
    EXPECT_FALSE(relay.device());
    relay.Apply(Device("/dev/ttyACM1", 0x03));
    EXPECT_FALSE(relay.device()->Takes(KIND_DATABASE));
    relay.Apply(DeviceGone::PortLeft);
    EXPECT_FALSE(relay.device());
    EXPECT_TRUE(recorder.heard.empty());
}

// A failed run as the worker tells it: its line completed by "FAIL !!!" before its box, and
// why, which the box does not say.
TEST(EventRelay, AFailedRunTellsItsFailLineItsBoxAndWhy) {
    Recorder recorder;
    EventRelay relay(recorder, kFiles);
    const std::vector<UpdaterEvent> events{
        fwcli::RunStarted{},
        fwcli::StatusText{CString(u"Firmware file is downloading....................")},
        fwcli::FileLoaded{KIND_FIRMWARE, 3000},
        fwcli::Progress{KIND_FIRMWARE, 256, 16384},
        Ended(KIND_FIRMWARE, FileOutcome::TooManyRejections, 256),
        fwcli::StatusText{CString(u"FAIL !!!\r\n")},
        fwcli::MessageShown{UpdaterMessage::Failed, KIND_FIRMWARE, CString(u"Download Fail!!!")},
        RunEnd{RunOutcome::Failed, Ended(KIND_FIRMWARE, FileOutcome::TooManyRejections, 256)},
    };
    for (const UpdaterEvent& event : events) {
        EXPECT_FALSE(relay.runEnd());
        relay.Apply(event);
    }
    EXPECT_TRUE(relay.runStarted());
    ASSERT_TRUE(relay.runEnd());
    EXPECT_EQ(relay.runEnd()->outcome, RunOutcome::Failed);
    EXPECT_FALSE(relay.lastPacketAccepted());
    const std::vector<std::string> expected{
        "status Firmware file is downloading....................",
        "start 0 3000",
        "progress 1 256/16384",
        "status Firmware file is downloading....................FAIL !!!",
        "message Download Fail!!!",
        "error firmware: the device rejected a packet 11 times in a row",
    };
    EXPECT_EQ(recorder.heard, expected);
    EXPECT_EQ(relay.Reason(),
              "Download Fail!!! (firmware: the device rejected a packet 11 times in a row)");

    relay.ForgetRun();
    EXPECT_FALSE(relay.runStarted());
    EXPECT_FALSE(relay.runEnd());
    EXPECT_EQ(relay.Reason(), "");
}

// Each percent once; the last packet of the last kind given, and only of it, lets a signal
// wait for the run's end.
TEST(EventRelay, TellsEachPercentOnceAndKnowsWhenTheLastPacketWasAccepted) {
    Recorder recorder;
    EventRelay relay(recorder, kFiles);
    relay.Apply(fwcli::RunStarted{});
    relay.Apply(fwcli::FileLoaded{KIND_FIRMWARE, 100});
    relay.Apply(fwcli::Progress{KIND_FIRMWARE, 256, 1024});
    relay.Apply(fwcli::Progress{KIND_FIRMWARE, 257, 1024});
    relay.Apply(fwcli::Progress{KIND_FIRMWARE, 1024, 1024});
    relay.Apply(Ended(KIND_FIRMWARE, FileOutcome::Complete, 1024));
    EXPECT_FALSE(relay.lastPacketAccepted()) << "the settings file is still to come";
    relay.Apply(fwcli::FileLoaded{KIND_WIFI, 12});
    relay.Apply(fwcli::Progress{KIND_WIFI, 4096, 4096});
    EXPECT_TRUE(relay.lastPacketAccepted());
    const std::vector<std::string> expected{"start 0 100", "progress 25 256/1024",
                                            "progress 100 1024/1024", "start 4 12",
                                            "progress 100 4096/4096"};
    EXPECT_EQ(recorder.heard, expected);
}

TEST(EventRelay, ADeviceThatEndsTheLastFileEarlyHasTakenItWhole) {
    Recorder recorder;
    EventRelay relay(recorder, kFiles);
    relay.Apply(fwcli::RunStarted{});
    relay.Apply(Ended(KIND_WIFI, FileOutcome::EndedByDevice, 256));
    EXPECT_TRUE(relay.lastPacketAccepted());
}

} // namespace
