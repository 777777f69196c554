// The cues at a run's end against a notification service on a private session bus: each end
// is notified with its sound, and a service that never answers holds up neither the window's
// thread (the stand-in itself is served there) nor the cues that follow.
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QVariantMap>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>

#include "accessible_driver.h"
#include "login1_bus.h"
#include "station/ui/run_cues.h"

namespace stationtest {

// org.freedesktop.Notifications as a notification server offers it: Notify only.
class NotificationsStandIn : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        QString summary, body, soundName;
    };
    std::vector<Call> calls;
    bool answer = true;

public slots:
    uint Notify(const QString&, uint, const QString&, const QString& summary, const QString& body,
                const QStringList&, const QVariantMap& hints, int) {
        calls.push_back({summary, body, hints.value(QStringLiteral("sound-name")).toString()});
        if (!answer) {
            setDelayedReply(true); // and never replies
        }
        return static_cast<uint>(calls.size());
    }
};

namespace {

station::DeviceRunState Ended(station::RunPhase phase) {
    station::DeviceRunState state;
    state.slotLabel = QStringLiteral("Slot 1");
    state.present = true;
    state.port = "/dev/ttyACM1";
    state.portText = QStringLiteral("/dev/ttyACM1");
    state.model = QStringLiteral("PX41DN");
    state.serial = QStringLiteral("0042A1");
    state.phase = phase;
    state.kind = QStringLiteral("firmware");
    if (phase == station::RunPhase::Failed) {
        state.reason = QStringLiteral("Download Fail!!! (firmware: the device did not answer)");
    }
    return state;
}

class RunCuesTest : public ::testing::Test {
protected:
    // One bus for the process: Qt keeps its session bus connection once made.
    static void SetUpTestSuite() {
        std::string pattern = "/tmp/fwload-cues-test.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        bus_ = std::make_unique<login1test::Login1Bus>(folder_);
        ASSERT_FALSE(bus_->address().empty());
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
        QDBusConnection server = QDBusConnection::connectToBus(
            QString::fromStdString(bus_->address()), QStringLiteral("notification-server"));
        ASSERT_TRUE(server.isConnected());
        standIn_ = new NotificationsStandIn;
        ASSERT_TRUE(server.registerObject(QStringLiteral("/org/freedesktop/Notifications"),
                                          standIn_, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(server.registerService(QStringLiteral("org.freedesktop.Notifications")));
    }
    static void TearDownTestSuite() {
        QDBusConnection::disconnectFromBus(QStringLiteral("notification-server"));
        delete standIn_;
        bus_.reset();
        std::filesystem::remove_all(folder_);
    }
    void SetUp() override {
        ASSERT_NE(standIn_, nullptr);
        standIn_->calls.clear();
        standIn_->answer = true;
    }

    static inline std::filesystem::path folder_;
    static inline std::unique_ptr<login1test::Login1Bus> bus_;
    static inline NotificationsStandIn* standIn_ = nullptr;
};

TEST_F(RunCuesTest, EachEndIsNotifiedWithItsSound) {
    station::RunCues cues;
    cues.RunEnded(Ended(station::RunPhase::Passed));
    cues.RunEnded(Ended(station::RunPhase::Failed));
    ASSERT_TRUE(WaitUntil([] { return standIn_->calls.size() == 2; }, std::chrono::seconds(20)));
    EXPECT_EQ(standIn_->calls[0].summary, QStringLiteral("Slot 1, /dev/ttyACM1: passed"));
    EXPECT_EQ(standIn_->calls[0].soundName, QStringLiteral("complete"));
    EXPECT_EQ(standIn_->calls[1].summary,
              QStringLiteral("Slot 1, /dev/ttyACM1: failed: Download Fail!!! (firmware: the "
                             "device did not answer)"));
    EXPECT_EQ(standIn_->calls[1].soundName, QStringLiteral("dialog-error"));
    EXPECT_TRUE(standIn_->calls[1].body.contains(QStringLiteral("serial number 0042A1")));
}

TEST_F(RunCuesTest, AServiceThatNeverAnswersHoldsUpNeitherTheWindowNorTheNextCue) {
    standIn_->answer = false;
    station::RunCues cues;
    cues.RunEnded(Ended(station::RunPhase::Passed));
    cues.RunEnded(Ended(station::RunPhase::Failed));
    // The second call comes once the first has reached its deadline.
    ASSERT_TRUE(WaitUntil([] { return standIn_->calls.size() == 2; }, std::chrono::seconds(20)));
    EXPECT_EQ(standIn_->calls[1].soundName, QStringLiteral("dialog-error"));
}

} // namespace
} // namespace stationtest

#include "run_cues_test.moc"
