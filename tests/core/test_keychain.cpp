#include <gtest/gtest.h>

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
