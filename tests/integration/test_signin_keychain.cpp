/*
 * Tests the Google and Apple sign-in managers against the session's real Secret Service, with a
 * fake Google, backend and browser on loopback and a manual clock. Each test lets a manager write
 * the keyring, then reads every item back through secret-tool as an outside client would. The
 * fixture installs the keyring store for the test's lifetime, clears all seven accounts before and
 * after, and points the program at the fake services through environment variables.
 */
#include <gtest/gtest.h>

#include "integration/secret_service.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QProcess>
#include <QUrlQuery>

#include "backend/apple_auth_manager.h"
#include "backend/google_auth_manager.h"
#include "core/keychain.h"
#include "platform/secret/secret_service_store.h"
#include "support/fake_backend.h"
#include "support/fake_browser.h"
#include "support/fake_google.h"
#include "support/fake_http_server.h"
#include "support/manual_time_service.h"
#include "support/memory_secret_store.h"
#include "support/run_task.h"
#include "support/temp_home.h"

using namespace pralo;
using namespace pralo::test;
using namespace std::chrono_literals;

namespace {

const QString kService = QStringLiteral("com.pralo.voicetotext");
const QStringList kFiveItems = {"google_access_token", "google_refresh_token",
                                "google_token_expiry", "google_user_email", "google_user_name"};
// The seven accounts tests clear and check; sign-out empties only the five Google ones, the last
// two survive it.
const QStringList kAllItems = kFiveItems + QStringList{"auth_provider", "backend_token"};

// What another client of the Secret Service (secret-tool) finds for an
// account, once the keyring has carried out every call the program made.
QByteArray lookup(const QString& account) {
    EXPECT_TRUE(keychainSettle(std::chrono::seconds(20)));
    QProcess p;
    // An account with no item gives empty output, which the tests compare against "".
    p.start("secret-tool", {"lookup", "service", kService, "account", account});
    EXPECT_TRUE(p.waitForFinished(30000));
    return p.readAllStandardOutput();
}

// Runs Qt's event loop in 5 ms slices so queued callbacks can fire, and gives up with false once
// guardMs (20 s by default) has passed.
bool spinUntil(const std::function<bool()>& done, int guardMs = 20000) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        if (elapsed.elapsed() > guardMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

}  // namespace

// Sign-in, refresh and sign-out against the session's real Secret Service
// (gnome-keyring under scripts/services), with loopback Google and backend.
class SignInKeychain : public ::testing::Test {
protected:
    void SetUp() override {
        PRALO_REQUIRE_SECRET_SERVICE();
        // Set only after the requirement check passes, so TearDown deletes items only when this
        // store was really installed.
        installed_.emplace(&store);
        // Removes items left by an earlier run, so each lookup sees only what this test wrote.
        for (const QString& account : kAllItems) keychainDelete(account);
        google.exportEnvironment();
        qputenv("PRALO_BACKEND_URL", backend.baseUrl().toUtf8());
    }
    void TearDown() override {
        if (installed_) {
            for (const QString& account : kAllItems) keychainDelete(account);
        }
        qunsetenv("PRALO_BACKEND_URL");
    }

    TempHome home;
    ManualTimeService time;
    SecretServiceStore store;
    FakeGoogle google{"0123456789-it.apps.example", "GOCSPX-it-secret"};
    FakeBackend backend;
    FakeBrowser browser;

private:
    std::optional<ScopedSecretStore> installed_;
};

TEST_F(SignInKeychain, GoogleSignInRefreshAndSignOut) {
    keychainSave("backend_token", "bt-integration");
    keychainSave("auth_provider", "google");

    GoogleAuthManager manager;
    std::optional<GoogleAuthManager::SignInResult> result;
    browser.setFollowOpenedUrls(true);
    manager.signIn([&](const auto& r) { result = r; });
    ASSERT_TRUE(spinUntil([&] { return result.has_value(); }));
    ASSERT_TRUE(result->isSuccess()) << GoogleAuthManager::description(result->error).toStdString();

    const QByteArray refreshToken = lookup("google_refresh_token");
    EXPECT_TRUE(refreshToken.startsWith("1//refresh-"));
    EXPECT_TRUE(lookup("google_access_token").startsWith("ya29.access-"));
    // The expiry is the manual clock's time plus 3599 s in UTC ISO form: at 12:00:00Z it reads
    // "2…T12:59:59Z"-style, one second short of the hour.
    EXPECT_EQ(lookup("google_token_expiry"),
              time.now().addSecs(3599).toUTC().toString(Qt::ISODate).toUtf8());
    EXPECT_EQ(lookup("google_user_email"), "ada@example.com");
    EXPECT_EQ(lookup("google_user_name"), "Ada Lovelace");
    EXPECT_TRUE(runTask(manager.isSignedIn()));

    // Within 300 s of the expiry the token is refreshed in place.
    time.advance(3599s - 300s);
    // At 3299 s, 300 s remain before the expiry, which is inside the refresh window.
    EXPECT_TRUE(runTask(manager.refreshIfNeeded()));
    EXPECT_TRUE(lookup("google_access_token").startsWith("ya29.refreshed-"));
    // A refresh replaces only the access token; the refresh token stays as it was.
    EXPECT_EQ(lookup("google_refresh_token"), refreshToken);

    // Sign-out clears the Google items but must leave the provider and backend token, checked
    // below.
    manager.signOut();
    for (const QString& account : kFiveItems) {
        EXPECT_EQ(lookup(account), "") << account.toStdString();
    }
    EXPECT_EQ(lookup("auth_provider"), "google");
    EXPECT_EQ(lookup("backend_token"), "bt-integration");
    EXPECT_FALSE(runTask(manager.isSignedIn()));
    EXPECT_EQ(manager.userEmail(), std::nullopt);
}

TEST_F(SignInKeychain, AppleSignInLeavesTheSharedItems) {
    backend.setAppleStatusForAll(QJsonObject{{"status", "ok"}, {"email", "grace@example.com"}});
    AppleAuthManager manager;
    std::optional<AppleAuthManager::Result> result;
    manager.signIn([&](const auto& r) { result = r; });
    ASSERT_TRUE(detail::spin([&] { return result.has_value(); }, &time, 500ms, 20s));
    ASSERT_TRUE(result->isSuccess());

    // The session is the state parameter of the first URL the browser was asked to open; the Apple
    // refresh token is that session prefixed with "apple_".
    const QString session = QUrlQuery(browser.openedUrls().value(0)).queryItemValue("state");
    EXPECT_EQ(lookup("google_refresh_token"), "apple_" + session.toUtf8());
    EXPECT_EQ(lookup("google_user_email"), "grace@example.com");
    EXPECT_EQ(lookup("google_user_name"), "grace");
    EXPECT_EQ(lookup("auth_provider"), "apple");
    EXPECT_EQ(lookup("google_access_token"), "");
    EXPECT_EQ(lookup("google_token_expiry"), "");

    GoogleAuthManager google;
    // The Google manager counts Apple's shared items as a sign-in, though it has no access token
    // to refresh.
    EXPECT_TRUE(runTask(google.isSignedIn()));
    EXPECT_FALSE(runTask(google.refreshIfNeeded()));  // nothing to refresh for Apple
    google.signOut();
    EXPECT_FALSE(runTask(google.isSignedIn()));
    // A Google sign-out does not reset the provider chosen by the Apple sign-in.
    EXPECT_EQ(lookup("auth_provider"), "apple");
}
