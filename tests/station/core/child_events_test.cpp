// What a child's lines make of its device's run, line by line, and how a child's end
// without a result is told.
#include <gtest/gtest.h>

#include "station/core/child_events.h"

namespace {

using station::ChildEvents;
using station::DeviceRunState;
using station::RunPhase;

struct LinesCase {
    const char* name;
    std::vector<QByteArray> lines;
    RunPhase phase;
    QString reason;
    QString model = {};
    QString kind = {};
    int percent = 0;
    qint64 bytes = 0;
    qint64 total = 0;
    QString set = {};
};

const QByteArray CONNECTED = R"({"event":"connected","port":"/dev/pts/1","model":"PX41DN"})";
const QByteArray STARTED =
    R"({"event":"file-start","port":"/dev/pts/1","kind":"firmware","bytes":3000})";
const QByteArray PROGRESS = R"({"event":"progress","port":"/dev/pts/1","kind":"firmware",)"
                            R"("percent":41,"bytes":6720,"total":16384,"rate":0})";

TEST(ChildEvents, EachLineUpdatesTheRun) {
    const LinesCase cases[] = {
        {"connected", {CONNECTED}, RunPhase::Connected, "", "PX41DN"},
        {"file start",
         {CONNECTED, STARTED},
         RunPhase::Sending,
         "",
         "PX41DN",
         "firmware",
         0,
         0,
         3000},
        {"progress",
         {CONNECTED, STARTED, PROGRESS},
         RunPhase::Sending,
         "",
         "PX41DN",
         "firmware",
         41,
         6720,
         16384},
        {"updated",
         {CONNECTED, R"({"event":"result","port":"p","outcome":"updated","status":0})"},
         RunPhase::Passed,
         "",
         "PX41DN"},
        {"failed with the error before it",
         {CONNECTED, PROGRESS, R"({"event":"error","port":"p","message":"no answer in time"})",
          R"({"event":"result","port":"p","outcome":"failed","status":1,)"
          R"j("reason":"Download Fail!!! (firmware: no answer in time)"})j"},
         RunPhase::Failed,
         "Download Fail!!! (firmware: no answer in time)",
         "PX41DN",
         "firmware",
         41,
         6720,
         16384},
        {"failed, the reason only in an error",
         {R"({"event":"error","port":null,"message":"no device answered within 5 seconds"})",
          R"({"event":"result","port":null,"outcome":"no-device","status":4})"},
         RunPhase::Failed,
         "no device answered within 5 seconds"},
        {"stopped",
         {R"({"event":"result","port":"p","outcome":"stopped","status":143,)"
          R"("reason":"stopped by SIGTERM"})"},
         RunPhase::Failed,
         "stopped by SIGTERM"},
        {"file refused",
         {R"({"event":"file","port":"p","kind":"database","path":"E.DB","accepted":false,)"
          R"("reason":"not a database file"})",
          R"({"event":"result","port":"p","outcome":"refused","status":3})"},
         RunPhase::Refused,
         "E.DB: not a database file"},
        // The set the child verified, as it names it.
        {"set",
         {R"({"event":"set","port":"p","name":"PX41DN-update","version":"2.4.1",)"
          R"("key_id":"8E86A63E9B510CB9","manifest":"/sets/u.json","kinds":["firmware"]})",
          CONNECTED},
         RunPhase::Connected,
         "",
         "PX41DN",
         "",
         0,
         0,
         0,
         "PX41DN-update 2.4.1"},
        {"set refused",
         {CONNECTED, R"({"event":"result","port":"p","outcome":"set-refused","status":7,)"
                     R"("reason":"firmware file fw.EFM is 3001 bytes; the set says 3000"})"},
         RunPhase::Refused,
         "firmware file fw.EFM is 3001 bytes; the set says 3000",
         "PX41DN"},
        {"kind not taken, though the model takes every kind ticked",
         {CONNECTED, R"({"event":"result","port":"p","outcome":"kind-not-taken","status":5,)"
                     R"("reason":"it does not take --database updates"})"},
         RunPhase::Refused,
         "it does not take --database updates",
         "PX41DN"},
        // Told in the operator's words, the model as it names itself.
        {"another model",
         {R"({"event":"connected","port":"p","model":"other","model_name":"PX30",)"
          R"("takes":["firmware","voice"]})",
          R"({"event":"result","port":"p","outcome":"kind-not-taken","status":5,)"
          R"("reason":"the connected device is not a PX41DN: it does not take --database updates"})"},
         RunPhase::Refused,
         "This PX30 does not take Data Base updates",
         "PX30"},
        {"a model never told",
         {R"({"event":"connected","port":"p","model":"unknown","model_name":null,)"
          R"("takes":["firmware","voice"]})",
          R"({"event":"result","port":"p","outcome":"kind-not-taken","status":5,)"
          R"("reason":"the connected device has not told its model"})"},
         RunPhase::Refused,
         "This device did not tell its model; Data Base updates go only to a model that takes "
         "them"},
        {"another model from a fwload that does not name it",
         {R"({"event":"connected","port":"p","model":"other"})",
          R"({"event":"result","port":"p","outcome":"kind-not-taken","status":5})"},
         RunPhase::Refused,
         "This device is not a PX41DN and does not take Data Base updates"},
        // What the run cannot read changes nothing, and never ends it.
        {"not JSON",
         {"Firmware file is downloading", "{\"event\":", "[1,2]", ""},
         RunPhase::Starting,
         ""},
        {"unknown event",
         {R"({"event":"weather","port":"p","percent":99})"},
         RunPhase::Starting,
         ""},
        {"nothing after the result",
         {R"({"event":"result","port":"p","outcome":"updated","status":0})", CONNECTED, PROGRESS},
         RunPhase::Passed,
         ""},
    };
    for (const LinesCase& c : cases) {
        SCOPED_TRACE(c.name);
        ChildEvents events;
        DeviceRunState state;
        state.phase = RunPhase::Starting;
        state.kinds = {station::Kind::Firmware, station::Kind::Database};
        for (const QByteArray& line : c.lines) {
            events.Apply(line, state);
        }
        EXPECT_EQ(state.phase, c.phase);
        EXPECT_EQ(state.reason, c.reason);
        EXPECT_EQ(state.model, c.model);
        EXPECT_EQ(state.kind, c.kind);
        EXPECT_EQ(state.percent, c.percent);
        EXPECT_EQ(state.bytes, c.bytes);
        EXPECT_EQ(state.total, c.total);
        EXPECT_EQ(state.set, c.set);
    }
}

TEST(ChildEvents, AChildThatEndsWithoutAResultFailsWithHowItEnded) {
    const struct {
        int exitStatus;
        int signal;
        QString lastSaid; // on its standard error
        QString reason;
    } cases[] = {
        {-1, 9, "", "fwload ended by signal 9 (Killed)"},
        {-1, 11, "", "fwload ended by signal 11 (Segmentation fault)"},
        {1, 0, "", "fwload exited with status 1"},
        {0, 0, " \n", "fwload exited with status 0"},
        {2, 0, "fwload: --port /dev/x: no such port",
         "fwload exited with status 2: fwload: --port /dev/x: no such port"},
    };
    for (const auto& c : cases) {
        ChildEvents events;
        DeviceRunState state;
        events.Apply(CONNECTED, state);
        events.ApplyEnd(c.exitStatus, c.signal, c.lastSaid, state);
        EXPECT_EQ(state.phase, RunPhase::Failed);
        EXPECT_EQ(state.reason, c.reason);
    }
    // A run that had its result keeps it, however its child ended afterwards.
    ChildEvents events;
    DeviceRunState state;
    events.Apply(R"({"event":"result","port":"p","outcome":"updated","status":0})", state);
    events.ApplyEnd(-1, 9, "", state);
    EXPECT_EQ(state.phase, RunPhase::Passed);
}

// Across the kinds: the share of all the bytes, and the time left at the rate so far.
TEST(ChildEvents, ProgressAndTimeLeftAcrossTheKinds) {
    DeviceRunState state;
    state.slotLabel = "Slot 1";
    state.present = true;
    state.portText = "/dev/ttyACM1";
    state.phase = RunPhase::Starting;
    state.kinds = {station::Kind::Firmware, station::Kind::Voice};
    state.kindBytes = {1000, 1000}; // the files' sizes, until each transfer tells its own
    ChildEvents events;
    events.Apply(CONNECTED, state);
    events.Apply(STARTED, state); // firmware: 3000 bytes
    EXPECT_EQ(state.kindBytes, (QList<qint64>{3000, 1000}));
    events.Apply(R"({"event":"progress","port":"p","kind":"firmware","percent":50,)"
                 R"("bytes":1500,"total":3000,"rate":0})",
                 state);
    EXPECT_EQ(state.OverallPercent(), 37);
    EXPECT_EQ(state.LeftMs(), -1); // no rate yet
    state.sendingSinceMs = 1000;
    state.elapsedMs = 4000; // 1500 bytes in 3 s: 2500 more take 5 s
    EXPECT_EQ(state.LeftMs(), 5000);
    EXPECT_EQ(station::AccessibleSummary(state),
              "Slot 1, /dev/ttyACM1: sending firmware (kind 1 of 2), 50%, 37% in all, about "
              "0:05 left");
    events.Apply(R"({"event":"file-start","port":"p","kind":"voice","bytes":1000})", state);
    events.Apply(R"({"event":"progress","port":"p","kind":"voice","percent":50,)"
                 R"("bytes":500,"total":1000,"rate":0})",
                 state);
    EXPECT_EQ(state.KindNumber(), 2);
    EXPECT_EQ(state.OverallPercent(), 87);
    events.Apply(R"({"event":"error","port":"p","message":"the device went away"})", state);
    events.Apply(R"({"event":"result","port":"p","outcome":"failed","status":1})", state);
    EXPECT_EQ(station::AccessibleSummary(state),
              "Slot 1, /dev/ttyACM1: failed while sending voice (kind 2 of 2) at 50%: the device "
              "went away");
    state.present = false;
    EXPECT_TRUE(station::AccessibleSummary(state).startsWith(
        "Slot 1, /dev/ttyACM1: unplugged; last: failed while sending voice"));
}

} // namespace
