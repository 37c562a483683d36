// The display going away ends the program, and the words under way are kept
// first: whoever notices the loss (Qt's own word on the main thread, a
// connection of a worker thread), the keeping runs on the main thread without
// the event loop, within its limit, a logout's signals meanwhile waiting for
// it; then the process ends with status 1.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include "core/paths.h"
#include "platform/linux/display_loss.h"
#include "platform/linux/termination_signals.h"
#include "support/spin.h"
#include "support/temp_home.h"

namespace pralo {
namespace {

using namespace std::chrono_literals;

TEST(DisplayLoss, QtsOwnWordsOfABrokenConnectionAreTheLoss) {
    struct Case {
        const char* message;
        bool loss;
    };
    const Case cases[] = {
        {"The X11 connection broke (error 1). Did the X11 server die?", true},
        {"The X11 connection broke: I/O error (code 1)", true},
        {"The Wayland connection broke. Did the Wayland compositor die?", true},
        {"The Wayland connection experienced a fatal error: Protocol error", true},
        {"QXcbConnection: XCB error: 3 (BadWindow), sequence: 1, resource id: 2", false},
        {"qt.qpa.xcb: could not connect to display :99", false},
        {"Warning: The X11 connection broke", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DisplayLoss::isConnectionLoss(QString::fromLatin1(c.message)), c.loss)
            << c.message;
    }
}

// Each way the loss is noticed runs the keeping once, on the main thread, and
// ends the process with status 1 after it.
TEST(DisplayLoss, TheWordsAreKeptOnTheMainThreadBeforeTheEnd) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    enum class Noticed { QtWarning, ThisThread, AnotherThread };
    for (const Noticed noticed :
         {Noticed::QtWarning, Noticed::ThisThread, Noticed::AnotherThread}) {
        SCOPED_TRACE(static_cast<int>(noticed));
        EXPECT_EXIT(
            {
                const auto mainThread = std::this_thread::get_id();
                DisplayLoss::install([mainThread] {
                    std::fprintf(stderr, "kept on the %s thread\n",
                                 std::this_thread::get_id() == mainThread ? "main" : "wrong");
                });
                switch (noticed) {
                    case Noticed::QtWarning:
                        qWarning("The X11 connection broke (error 1). Did the X11 server die?");
                        break;
                    case Noticed::ThisThread:
                        DisplayLoss::lost(QStringLiteral("the X server is gone"));
                    case Noticed::AnotherThread:
                        std::thread([] {
                            DisplayLoss::lost(QStringLiteral("a worker's connection broke"));
                        }).detach();
                        // The main thread's event loop takes it.
                        test::spin(5000);
                        break;
                }
                std::fprintf(stderr, "went on\n");
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(1), "kept on the main thread\n");
    }
}

TEST(DisplayLoss, AKeepingThatDoesNotEndInTimeDoesNotHoldTheEnd) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reruns this test and keeps the parent's home (its log file).
    const char* const kChild = "PRALO_DISPLAY_LOSS_TEST_HOME";
    std::optional<test::TempHome> home;
    if (qEnvironmentVariableIsEmpty(kChild)) {
        home.emplace();
        qputenv(kChild, "1");
    }
    QFile::remove(Paths::logFile());
    EXPECT_EXIT(
        {
            DisplayLoss::install([] { std::this_thread::sleep_for(30s); }, 300ms);
            DisplayLoss::lost(QStringLiteral("the compositor went away"));
        },
        ::testing::ExitedWithCode(1), "");
    const QByteArray log = test::readAll(Paths::logFile());
    EXPECT_TRUE(
        log.contains("[Pralo] The display is gone (the compositor went away); the words "
                     "under way are kept before Tandril ends\n"))
        << log.toStdString();
    EXPECT_TRUE(
        log.contains("[Pralo] ERROR: Tandril could not keep the words in time after its "
                     "display went away; it ends at once\n"))
        << log.toStdString();
    qunsetenv(kChild);
}

// A logout ends the display and sends SIGTERM and SIGHUP: the signals that
// come while the words are kept do not end the process under the keeping.
TEST(DisplayLoss, TheLogoutsSignalsDoNotCutTheKeepingShort) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            TerminationSignals watched([] {}, 100ms);
            DisplayLoss::install([] {
                ::raise(SIGTERM);
                ::raise(SIGHUP);
                // Longer than the signals' answer limit.
                std::this_thread::sleep_for(700ms);
                std::fprintf(stderr, "kept whole\n");
            });
            DisplayLoss::lost(QStringLiteral("the X server is gone"));
        },
        ::testing::ExitedWithCode(1), "kept whole\n");
}

}  // namespace
}  // namespace pralo
