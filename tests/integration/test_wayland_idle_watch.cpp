// The pause in the person's typing as KWin counts it (ext-idle-notify), on
// the headless KWin session, with keys typed through the desktop portal as a
// keyboard would.
#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include <chrono>
#include <optional>
#include <thread>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "ext-idle-notify-v1-client-protocol.h"
#include "integration/wayland_kit.h"
#include "platform/wayland/wayland_connection.h"
#include "platform/wayland/wayland_idle_watch.h"
#include "support/spin.h"

namespace pralo::test {
namespace {

// What KWin says of a pause of its own counting: a notification of the
// test's own, on the watch's connection, that tells when KWin has taken a key.
class InputSeen {
public:
    explicit InputSeen(WaylandConnection& connection) : connection_(connection) {
        notifier_ = static_cast<ext_idle_notifier_v1*>(
            connection.bind(&ext_idle_notifier_v1_interface, 1));
        if (!notifier_ || !connection.seat()) return;
        notification_ = ext_idle_notifier_v1_get_idle_notification(notifier_, 1, connection.seat());
        ext_idle_notification_v1_add_listener(notification_, &kListener, this);
        connection.flush();
    }
    ~InputSeen() {
        if (notification_) ext_idle_notification_v1_destroy(notification_);
        if (notifier_) ext_idle_notifier_v1_destroy(notifier_);
        connection_.flush();
    }
    bool isReady() const { return notification_ != nullptr; }
    int resumptions() const { return resumptions_; }

private:
    static void onIdled(void*, ext_idle_notification_v1*) {}
    static void onResumed(void* data, ext_idle_notification_v1*) {
        ++static_cast<InputSeen*>(data)->resumptions_;
    }
    static constexpr ext_idle_notification_v1_listener kListener = {onIdled, onResumed};

    WaylandConnection& connection_;
    ext_idle_notifier_v1* notifier_ = nullptr;
    ext_idle_notification_v1* notification_ = nullptr;
    int resumptions_ = 0;
};

class WaylandIdleWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        PRALO_REQUIRE_WAYLAND();
        ASSERT_TRUE(connection.isConnected());
        ASSERT_TRUE(watch.isAvailable()) << "KWin counts pauses (ext-idle-notify)";
        ASSERT_TRUE(keyboard.open()) << keyboard.error().toStdString();
    }

    // Starts a count of a 100 ms pause, for at most 3 s.
    void startPause() {
        [](WaylandIdleWatch& watch, std::optional<bool>& paused) -> QCoro::Task<> {
            paused = co_await watch.pauseFromNow(std::chrono::milliseconds(100),
                                                 std::chrono::milliseconds(3000));
        }(watch, paused);
    }

    WaylandConnection connection{qgetenv("PRALO_WAYLAND_DISPLAY").constData()};
    WaylandIdleWatch watch{connection};
    RemoteKeyboard keyboard;
    std::optional<bool> paused;
};

// With no key, the pause comes.
TEST_F(WaylandIdleWatchTest, APauseWithoutInputIsSaid) {
    startPause();
    ASSERT_TRUE(spinUntil([&] { return paused.has_value(); }, 5000));
    EXPECT_TRUE(*paused);
}

// A program too busy to look when KWin said that the pause came: a key typed
// after that, before the program looks, holds it until a pause after the key.
TEST_F(WaylandIdleWatchTest, AKeyTypedBeforeTheProgramTookThePauseHoldsItForAnotherPause) {
    InputSeen seen(connection);
    ASSERT_TRUE(seen.isReady());
    ASSERT_TRUE(connection.roundtrip());
    const int before = seen.resumptions();
    startPause();
    // Busy, the event loop not turning, while KWin counts the pause and says so.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(keyboard.tap(KEY_X)) << keyboard.error().toStdString();
    // KWin has taken the key once it tells the test's own notification.
    QElapsedTimer clock;
    clock.start();
    while (seen.resumptions() == before && clock.elapsed() < 5000) {
        ASSERT_TRUE(connection.roundtrip());
    }
    ASSERT_GT(seen.resumptions(), before) << "KWin took the key";
    // The program looks: the pause it was told of is over.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(paused.has_value()) << "the pause before the key was taken";
    ASSERT_TRUE(spinUntil([&] { return paused.has_value(); }, 5000));
    EXPECT_TRUE(*paused) << "a pause after the key";
}

}  // namespace
}  // namespace pralo::test
