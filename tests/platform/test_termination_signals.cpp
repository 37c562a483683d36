// SIGTERM, SIGINT and SIGHUP reach the main thread as a call it makes in its
// event loop, a second one too while the first one's quit runs; a main thread
// that does not take the call within its limit (stuck, or before its event
// loop runs) has the process end by the signal, unless it is ending the run
// on purpose meanwhile.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include <QFile>

#include "core/log.h"
#include "core/paths.h"

#include "platform/linux/termination_signals.h"
#include "support/spin.h"
#include "support/temp_home.h"

namespace pralo {
namespace {

using namespace std::chrono_literals;

TEST(TerminationSignals, EachSignalIsHandedToTheMainThreadsEventLoop) {
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(number);
        int calls = 0;
        TerminationSignals handler([&calls] { ++calls; });
        ASSERT_TRUE(handler.isInstalled());
        ::raise(number);
        // Handed over, not called from the signal or the watching thread.
        EXPECT_EQ(calls, 0);
        EXPECT_TRUE(test::spinUntil([&] { return calls == 1; }));
        test::spin(50);
        EXPECT_EQ(calls, 1);
    }
}

// A logout sends more than one signal (systemd: SIGTERM, then SIGHUP at
// once): the later one is handed over like the first while the first one's
// quit keeps the words, and nothing ends the process under it.
TEST(TerminationSignals, ALaterSignalDuringTheQuitIsHandedOverAndEndsNothing) {
    struct Case {
        int first;
        int second;
    };
    for (const Case c : {Case{SIGTERM, SIGHUP}, Case{SIGHUP, SIGTERM}, Case{SIGINT, SIGHUP},
                         Case{SIGTERM, SIGTERM}}) {
        SCOPED_TRACE(testing::Message() << c.first << " then " << c.second);
        int calls = 0;
        TerminationSignals handler([&calls] { ++calls; }, 200ms);
        ::raise(c.first);
        ASSERT_TRUE(test::spinUntil([&] { return calls == 1; }));
        // The quit goes on in the event loop meanwhile, past the answer limit.
        test::spin(50);
        ::raise(c.second);
        EXPECT_TRUE(test::spinUntil([&] { return calls == 2; }));
        test::spin(400);
        EXPECT_EQ(calls, 2);
    }
}

// The display went away and the main thread keeps the words without its
// event loop: the signals of the logout that come meanwhile wait for that
// end instead of cutting it short; past it, they end the process as usual.
TEST(TerminationSignals, ASignalDuringAnEndOnPurposeWaitsForThatEnd) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            TerminationSignals handler([] {}, 100ms);
            TerminationSignals::endingUntil(std::chrono::steady_clock::now() + 5s);
            ::raise(SIGTERM);
            ::raise(SIGHUP);
            std::this_thread::sleep_for(600ms);  // the keeping, past the answer limit
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(3), "");
    EXPECT_EXIT(
        {
            TerminationSignals handler([] {}, 100ms);
            TerminationSignals::endingUntil(std::chrono::steady_clock::now() + 300ms);
            ::raise(SIGHUP);
            std::this_thread::sleep_for(10s);  // stuck past the end it promised
            std::_Exit(3);
        },
        ::testing::KilledBySignal(SIGHUP), "");
}

TEST(TerminationSignals, AMainThreadThatDoesNotTakeTheSignalInTimeEndsByIt) {
    // In a process of its own, which the signal ends.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this test again from its start: it keeps the home (and
    // so the log file) the parent made, which its environment points at.
    const char* const kChild = "PRALO_TERMINATION_TEST_HOME";
    std::optional<test::TempHome> home;
    if (qEnvironmentVariableIsEmpty(kChild)) {
        home.emplace();
        qputenv(kChild, "1");
    }
    struct Case {
        const char* what;
        bool stuckInTheLog;
    };
    for (const Case c : {Case{"asleep", false}, Case{"stuck writing a log line", true}}) {
        SCOPED_TRACE(c.what);
        QFile::remove(Paths::logFile());
        log(QStringLiteral("[Pralo] the log is there"));
        EXPECT_EXIT(
            {
                TerminationSignals handler([] { std::fprintf(stderr, "taken\n"); }, 200ms);
                ::raise(SIGTERM);
                if (c.stuckInTheLog) {
                    // Standard error a full pipe that nobody reads: the main
                    // thread's next line blocks while it holds the log's lock.
                    int pipe[2];
                    ASSERT_EQ(::pipe(pipe), 0);
                    ::fcntl(pipe[1], F_SETFL, O_NONBLOCK);
                    const std::string block(65536, 'x');
                    while (::write(pipe[1], block.data(), block.size()) > 0) {
                    }
                    ::fcntl(pipe[1], F_SETFL, 0);
                    ::dup2(pipe[1], STDERR_FILENO);
                    log(QStringLiteral("[Pralo] a line that never gets out"));
                }
                std::this_thread::sleep_for(10s);  // never back to the event loop
                std::exit(0);
            },
            ::testing::KilledBySignal(SIGTERM), "");
        EXPECT_TRUE(test::readAll(Paths::logFile())
                        .contains("[Pralo] ERROR: Tandril could not take the request to quit in "
                                  "time; it ends at once\n"));
    }
    qunsetenv(kChild);
}

TEST(TerminationSignals, TheForcedEndComesWhileAnotherThreadIsStuckWritingTheLog) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // Standard error is a pipe nobody reads, full to the brim: a
            // log line now waits in its write, holding the log's lock.
            int ends[2];
            if (::pipe2(ends, O_NONBLOCK) != 0) std::exit(2);
            const char block[4096] = {};
            while (::write(ends[1], block, sizeof block) > 0) {
            }
            ::fcntl(ends[1], F_SETFL, 0);
            ::dup2(ends[1], STDERR_FILENO);
            // Whether the logging thread is in its write before the signal
            // comes or only gets there after, the end must come.
            static std::atomic<bool> logging{false};
            std::thread([] {
                logging = true;
                log(QStringLiteral("stuck in its write"));
            }).detach();
            while (!logging) std::this_thread::yield();
            TerminationSignals handler([] {}, 200ms);
            ::raise(SIGTERM);
            std::this_thread::sleep_for(10s);  // never back to the event loop
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGTERM), "");
}

}  // namespace
}  // namespace pralo
