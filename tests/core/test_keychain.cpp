#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

#include "core/keychain.h"
#include "core/paths.h"
#include "support/memory_secret_store.h"
#include "support/temp_home.h"

using namespace pralo;
using pralo::test::MemorySecretStore;
using pralo::test::readAll;
using pralo::test::ScopedSecretStore;

namespace {
const QString kService = QStringLiteral("com.pralo.voicetotext");

QByteArray logged() {
    return readAll(Paths::logFile());
}
}  // namespace

class KeychainTest : public pralo::test::TempHomeTest {
protected:
    MemorySecretStore store;
    ScopedSecretStore installed{&store};
};

TEST_F(KeychainTest, SaveReplacesOneItemUnderTheServiceAsUtf8) {
    keychainSave("backend_token", "first");
    keychainSave("backend_token", "sécond");
    EXPECT_EQ(store.size(), 1u);
    EXPECT_EQ(store.item(kService, "backend_token"), QByteArray("s\xc3\xa9\x63ond"));
    EXPECT_EQ(keychainLoad("backend_token"), QString("sécond"));
    EXPECT_EQ(logged(), "");
}

TEST_F(KeychainTest, ValuesOfAnyContentRoundTrip) {
    const QString values[] = {
        "plain",
        R"(with "double" and 'single' quotes \ backslash)",
        "line one\nline two\r\n\ttabbed",
        QString("nul") + QChar(0) + "inside",
        "emoji 🚀 and 漢字",
        QString(1024 * 1024, 'x'),
    };
    for (const QString& value : values) {
        SCOPED_TRACE(value.left(40).toStdString());
        keychainSave("google_access_token", value);
        const auto back = keychainLoad("google_access_token");
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->size(), value.size());
        EXPECT_TRUE(*back == value);
    }
    EXPECT_EQ(logged(), "");
}

TEST_F(KeychainTest, AccountsAreSeparateAndOtherServicesIgnored) {
    store.save("com.other.app", "backend_token", "theirs");
    EXPECT_EQ(keychainLoad("backend_token"), std::nullopt);

    keychainSave("backend_token", "ours");
    keychainSave("google_user_email", "a@example.com");
    EXPECT_EQ(keychainLoad("backend_token"), QString("ours"));
    EXPECT_EQ(keychainLoad("google_user_email"), QString("a@example.com"));
    EXPECT_EQ(store.item("com.other.app", "backend_token"), QByteArray("theirs"));

    keychainDelete("backend_token");
    EXPECT_EQ(keychainLoad("backend_token"), std::nullopt);
    EXPECT_EQ(keychainLoad("google_user_email"), QString("a@example.com"));
    EXPECT_EQ(store.item("com.other.app", "backend_token"), QByteArray("theirs"));
}

TEST_F(KeychainTest, MissingEmptyOrUndecodableItemsLoadAsNothingSilently) {
    EXPECT_EQ(keychainLoad("never_saved"), std::nullopt);
    keychainDelete("never_saved");

    keychainSave("google_refresh_token", "");
    EXPECT_EQ(keychainLoad("google_refresh_token"), std::nullopt) << "empty token is no token";

    store.save(kService, "groq_api_key", QByteArray("\xff\xfe not utf-8"));
    EXPECT_EQ(keychainLoad("groq_api_key"), std::nullopt);
    store.save(kService, "groq_api_key", QByteArray("\xed\xa0\x80"));  // encoded surrogate
    EXPECT_EQ(keychainLoad("groq_api_key"), std::nullopt);

    EXPECT_EQ(logged(), "");
}

TEST_F(KeychainTest, FailedSaveIsLoggedWithoutValueAndKeepsOldValue) {
    keychainSave("backend_token", "old-token");
    store.failWith(SecretStatus::Unavailable);

    keychainSave("backend_token", "new-secret-token");
    EXPECT_EQ(logged(), "[Pralo] ERROR: Keychain save failed for 'backend_token': -2\n");
    EXPECT_EQ(keychainLoad("backend_token"), std::nullopt) << "unreachable store loads nothing";
    keychainDelete("backend_token");

    store.failWith(SecretStatus::Locked);
    keychainSave("auth_provider", "google");
    EXPECT_TRUE(logged().endsWith("[Pralo] ERROR: Keychain save failed for 'auth_provider': -3\n"));

    store.failWith(std::nullopt);
    EXPECT_EQ(keychainLoad("backend_token"), QString("old-token"));
    EXPECT_FALSE(logged().contains("secret")) << "values never reach the log";
}

TEST_F(KeychainTest, UnencodableValueIsRefusedAndOldValueKept) {
    keychainSave("google_user_name", "Ada");
    keychainSave("google_user_name", QString("broken ") + QChar(0xD800));  // lone surrogate
    EXPECT_EQ(logged(), "[Pralo] ERROR: Keychain save failed for 'google_user_name': -4\n");
    EXPECT_EQ(keychainLoad("google_user_name"), QString("Ada"));
}

TEST(KeychainWithoutStoreTest, LoadsNothingAndSaveLogsTheFailure) {
    pralo::test::TempHome home;
    ScopedSecretStore none{nullptr};
    keychainSave("backend_token", "value");
    EXPECT_EQ(keychainLoad("backend_token"), std::nullopt);
    keychainDelete("backend_token");
    EXPECT_EQ(logged(), "[Pralo] ERROR: Keychain save failed for 'backend_token': -2\n");
}

namespace {

// A store that counts its reads; a read takes its answer first and then waits
// for `release`, so an answer can be held on its way while the test changes
// the item.
class SlowStore : public SecretStore {
public:
    ~SlowStore() override {
        while (inside.load() > 0) std::this_thread::yield();
    }
    SecretStatus save(const QString& service, const QString& account,
                      const QByteArray& value) override {
        return items.save(service, account, value);
    }
    SecretLookup load(const QString& service, const QString& account) override {
        ++inside;
        SecretLookup answer = items.load(service, account);
        ++reads;
        released.wait();
        --inside;
        return answer;
    }
    SecretStatus remove(const QString& service, const QString& account) override {
        return items.remove(service, account);
    }

    MemorySecretStore items;
    std::atomic<int> reads{0};
    std::atomic<int> inside{0};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
};

}  // namespace

class KeychainPrefetchTest : public pralo::test::TempHomeTest {
protected:
    SlowStore store;
    ScopedSecretStore installed{&store};
};

TEST_F(KeychainPrefetchTest, FirstLoadTakesTheEarlyAnswerLaterLoadsAskAgain) {
    store.items.save(kService, "google_refresh_token", "early");
    keychainPrefetch("google_refresh_token");
    // The item changes behind the keychain's back once the early read is done.
    while (store.reads.load() == 0) std::this_thread::yield();
    store.items.save(kService, "google_refresh_token", "later");
    store.release.set_value();

    EXPECT_EQ(keychainLoad("google_refresh_token"), QString("early"));
    EXPECT_EQ(store.reads.load(), 1) << "the first load waits for the early read";
    EXPECT_EQ(keychainLoad("google_refresh_token"), QString("later"));
    EXPECT_EQ(store.reads.load(), 2);
    EXPECT_EQ(keychainLoad("backend_token"), std::nullopt) << "other accounts are read as usual";
}

TEST_F(KeychainPrefetchTest, ChangeWhileTheEarlyAnswerIsOnItsWayIsNeverUndone) {
    struct Case {
        const char* name;
        std::function<void()> change;
        std::optional<QString> expected;
    };
    MemorySecretStore other;
    other.save(kService, "google_refresh_token", "other store");
    const Case cases[] = {
        {"save", [] { keychainSave("google_refresh_token", "saved"); }, QString("saved")},
        {"delete", [] { keychainDelete("google_refresh_token"); }, std::nullopt},
        {"other store", [&other] { setSecretStore(&other); }, QString("other store")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SlowStore slow;
        ScopedSecretStore scoped{&slow};
        slow.items.save(kService, "google_refresh_token", "stale");
        keychainPrefetch("google_refresh_token");
        while (slow.reads.load() == 0) std::this_thread::yield();
        c.change();
        slow.release.set_value();
        EXPECT_EQ(keychainLoad("google_refresh_token"), c.expected);
    }
}
