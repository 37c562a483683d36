// SIGTERM and SIGINT reach the main thread as a call it makes in its event
// loop; a main thread that does not take the call within its limit (stuck,
// or before its event loop runs) has the process end by the signal.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/linux/termination_signals.h"
#include "support/spin.h"

namespace pralo {
namespace {

using namespace std::chrono_literals;

TEST(TerminationSignals, EachSignalIsHandedToTheMainThreadsEventLoop) {
    for (const int number : {SIGTERM, SIGINT}) {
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

TEST(TerminationSignals, AMainThreadThatDoesNotTakeTheSignalInTimeEndsByIt) {
    // In a process of its own, which the signal ends.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            TerminationSignals handler([] { std::fprintf(stderr, "taken\n"); }, 200ms);
            ::raise(SIGTERM);
            std::this_thread::sleep_for(10s);  // never back to the event loop
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGTERM), "could not take the request to quit in time");
}

}  // namespace
}  // namespace pralo
