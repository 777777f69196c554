// The station's short-lived fwload children (the files' check before arming, the history
// read) end within their deadline: a fwload that hangs never keeps Arm or the history
// waiting for ever.
#include <QFile>
#include <fstream>
#include <sys/stat.h>

#include "station/core/files_check.h"
#include "station/core/history_records.h"
#include "station_fixture.h"

namespace stationtest {
namespace {

namespace fs = std::filesystem;

class HelperDeadlineTest : public StationTest {
protected:
    // A stand-in for fwload that prints nothing and never ends.
    QString HangingFwload() {
        const fs::path script = folder() / "hanging-fwload";
        std::ofstream(script) << "#!/bin/sh\nexec sleep 600\n";
        ::chmod(script.c_str(), 0755);
        return QFile::decodeName(script.c_str());
    }
};

TEST_F(HelperDeadlineTest, AFilesCheckThatHangsIsStoppedAndSaysSo) {
    const fs::path firmware = FirmwareFile("fw.EFM", Bytes(1000, 0x11));
    station::FilesCheck check(HangingFwload(), 1000);
    std::optional<std::pair<bool, QStringList>> answer;
    QObject::connect(&check, &station::FilesCheck::checked,
                     [&](bool ok, const QStringList& problems) { answer.emplace(ok, problems); });
    station::Profile profile;
    profile[station::Kind::Firmware] = {true, QByteArray::fromStdString(firmware.string())};
    check.Run(profile);
    ASSERT_TRUE(WaitUntil([&] { return answer.has_value(); }, std::chrono::seconds(30)));
    EXPECT_FALSE(answer->first);
    EXPECT_TRUE(answer->second.join(" ").contains("did not end within 1 s"))
        << answer->second.join(" ").toStdString();
}

TEST_F(HelperDeadlineTest, AHistoryReadThatHangsIsStoppedAndSaysSo) {
    station::HistoryReader reader(HangingFwload(), 1000);
    std::optional<QString> error;
    QObject::connect(
        &reader, &station::HistoryReader::loaded,
        [&](const QList<station::HistoryRecord>&, const QString& why) { error = why; });
    reader.Load(10);
    ASSERT_TRUE(WaitUntil([&] { return error.has_value(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(error->contains("did not end within 1 s")) << error->toStdString();
}

} // namespace
} // namespace stationtest
