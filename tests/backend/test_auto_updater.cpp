/*
 * Tests the updater's dotted-version comparison and its update check, run against a fake HTTP feed
 * and a fake browser inside a temporary home. The fixture points the feed environment variable at
 * the fake server before any check and clears it afterwards, and check() requires every check to
 * emit checkFinished once. A strictly newer feed version opens its download page. Equal, older,
 * malformed, unsafe or unreachable feeds open nothing and report upToDate or failed, each with a
 * non-empty message.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QSignalSpy>

#include "backend/auto_updater.h"
#include "core/paths.h"
#include "support/fake_browser.h"
#include "support/fake_http_server.h"
#include "support/run_task.h"
#include "support/temp_home.h"

using namespace pralo;
using namespace pralo::test;
using Kind = AutoUpdater::CheckResult::Kind;

TEST(AutoUpdaterVersions, ComparesDottedNumbers) {
    struct Case {
        const char* a;
        const char* b;
        std::optional<int> order;
    };
    // Comparison is numeric per part, so 1.9 is below 1.10, and a missing trailing part counts as
    // zero, so 1.0 matches 1.0.0; surrounding spaces are ignored. A prefix such as v, an empty or
    // negative part, a suffix or a trailing dot gives no order at all.
    const Case cases[] = {
        {"1.0.0", "1.0.0", 0},
        {"1.0", "1.0.0", 0},
        {"1.9", "1.10", -1},
        {"2", "1.99.99", 1},
        {"1.0.0", "1.0.1", -1},
        {"10.0", "9.9", 1},
        {" 1.2.0 ", "1.2", 0},
        {"1.0.0", "v1.0.1", std::nullopt},
        {"", "1", std::nullopt},
        {"1..2", "1", std::nullopt},
        {"1.0.0-beta", "1", std::nullopt},
        {"1.-1", "1", std::nullopt},
        {"1.2.", "1.2", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(AutoUpdater::compareVersions(c.a, c.b), c.order);
        // Ordered pairs must also compare in reverse with the sign flipped; unparsable pairs are
        // only checked one way.
        if (c.order) {
            EXPECT_EQ(AutoUpdater::compareVersions(c.b, c.a), -*c.order);
        }
    }
}

class AutoUpdaterCheck : public TempHomeTest {
protected:
    // Set here so it is in place before the first check; the destructor clears it so no later test
    // inherits this server's URL.
    AutoUpdaterCheck() {
        qputenv("PRALO_UPDATE_FEED_URL", feed.url("/tandril/latest.json").toEncoded());
    }
    ~AutoUpdaterCheck() override { qunsetenv("PRALO_UPDATE_FEED_URL"); }

    AutoUpdater::CheckResult check() {
        // The spy exists before the task starts, so the signal is caught even if the check
        // finishes at once.
        QSignalSpy spy(&updater, &AutoUpdater::checkFinished);
        const auto result = runTask(updater.checkForUpdates());
        EXPECT_EQ(spy.count(), 1);
        return result;
    }

    FakeHttpServer feed;
    FakeBrowser browser;
    // Every case compares the feed's version against this 1.1.0.
    AutoUpdater updater{"1.1.0"};
};

TEST_F(AutoUpdaterCheck, ANewerVersionOpensItsDownloadPage) {
    feed.on("GET", "/tandril/latest.json",
            FakeReply::json(
                200, R"({"version":"1.2.0","url":"https://tandril.example/download/1.2.0"})"));
    const auto result = check();
    EXPECT_EQ(result.kind, Kind::updateAvailable);
    EXPECT_EQ(result.currentVersion, "1.1.0");
    EXPECT_EQ(result.latestVersion, "1.2.0");
    EXPECT_EQ(browser.openedUrls(), QList<QUrl>{QUrl("https://tandril.example/download/1.2.0")});
    EXPECT_TRUE(result.message().contains("1.2.0"));
    // It only looked: one request for the feed, nothing fetched or written.
    EXPECT_EQ(feed.requestCount(), 1u);
    EXPECT_EQ(QDir(home.path()).entryList(QDir::Files | QDir::NoDotAndDotDot).size(), 0);
}

TEST_F(AutoUpdaterCheck, NothingNewerOrNothingUsableOpensNothing) {
    struct Case {
        const char* name;
        std::optional<FakeReply> reply;  // none: no feed configured
        Kind kind;
    };
    // The no-feed case stays last because it unsets the variable for the rest of the loop.
    const Case cases[] = {
        {"same version", FakeReply::json(200, R"({"version":"1.1.0","url":"https://t.example/"})"),
         Kind::upToDate},
        {"older version", FakeReply::json(200, R"({"version":"1.0.9","url":"https://t.example/"})"),
         Kind::upToDate},
        {"feed missing", FakeReply::json(404, R"({"version":"9.0"})"), Kind::failed},
        {"not JSON", FakeReply::text(200, "<rss/>"), Kind::failed},
        {"unreadable version",
         FakeReply::json(200, R"({"version":"latest","url":"https://t.example/"})"), Kind::failed},
        {"version that is a number",
         FakeReply::json(200, R"({"version":2,"url":"https://t.example/"})"), Kind::failed},
        {"page that is a local file",
         FakeReply::json(200, R"({"version":"2.0","url":"file:///usr/bin/tandril"})"),
         Kind::failed},
        {"page over plain http",
         FakeReply::json(200, R"({"version":"2.0","url":"http://t.example/"})"), Kind::failed},
        {"page of another scheme",
         FakeReply::json(200, R"j({"version":"2.0","url":"javascript:alert(1)"})j"), Kind::failed},
        {"no page", FakeReply::json(200, R"({"version":"2.0"})"), Kind::failed},
        {"no feed configured", std::nullopt, Kind::failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.reply) {
            feed.on("GET", "/tandril/latest.json", *c.reply);
        } else {
            qunsetenv("PRALO_UPDATE_FEED_URL");
        }
        const auto result = check();
        EXPECT_EQ(result.kind, c.kind);
        // Failures and up-to-date results both still carry a message for the user.
        EXPECT_FALSE(result.message().isEmpty());
        EXPECT_TRUE(browser.openedUrls().isEmpty());
    }
}

TEST_F(AutoUpdaterCheck, AnUnreachableFeedFails) {
    // Replaces the constructor's URL with a loopback port nothing listens on, so the request fails
    // to connect.
    qputenv("PRALO_UPDATE_FEED_URL",
            QString("http://127.0.0.1:%1/latest.json").arg(unusedLoopbackPort()).toUtf8());
    const auto result = check();
    EXPECT_EQ(result.kind, Kind::failed);
    EXPECT_TRUE(browser.openedUrls().isEmpty());
    EXPECT_TRUE(readAll(Paths::logFile()).startsWith("[Pralo] ERROR: Update check failed: "));
    // The logged error must not echo the feed address.
    EXPECT_FALSE(readAll(Paths::logFile()).contains("127.0.0.1"));
}
