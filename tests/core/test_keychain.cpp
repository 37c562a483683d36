#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

#include "core/keychain.h"
#include "core/paths.h"
#include "support/manual_time_service.h"
#include "support/memory_secret_store.h"
#include "support/run_task.h"
#include "support/spin.h"
#include "support/temp_home.h"

using namespace pralo;
using pralo::test::HeldSecretStore;
using pralo::test::MemorySecretStore;
using pralo::test::readAll;
using pralo::test::ScopedSecretStore;
using namespace std::chrono_literals;

namespace {
const QString kService = QStringLiteral("com.pralo.voicetotext");

// The log once every call made so far has been carried out.
QByteArray logged() {
    keychainSettle(std::chrono::seconds(20));
    return readAll(Paths::logFile());
}

std::optional<QString> keychainLoad(const char* account) {
    return keychainLoadBlocking(QString::fromLatin1(account));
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

TEST_F(KeychainTest, ChangesAreToldAtOnceAndCorrectedWhenTheStoreRefuses) {
    std::vector<std::pair<QString, std::optional<QString>>> told;
    const QMetaObject::Connection connection =
        QObject::connect(&KeychainChanges::shared(), &KeychainChanges::changed,
                         [&told](const QString& account, const std::optional<QString>& value) {
                             told.emplace_back(account, value);
                         });
    keychainSave("google_user_name", "Ada");
    ASSERT_EQ(told.size(), 1u) << "told before the store has done it";
    EXPECT_EQ(told.back().second, QString("Ada"));

    store.failWith(SecretStatus::Locked);
    keychainSave("google_user_name", "Grace");
    keychainDelete("google_user_email");
    ASSERT_EQ(told.size(), 3u);
    EXPECT_EQ(told[1].second, QString("Grace"));
    EXPECT_EQ(told[2].second, std::nullopt);
    store.failWith(std::nullopt);
    // The store refused both: what it holds is told after all.
    EXPECT_TRUE(pralo::test::spinUntil([&] { return told.size() == 5; }));
    EXPECT_EQ(told[3], std::make_pair(QString("google_user_name"), std::optional<QString>("Ada")));
    EXPECT_EQ(told[4].first, QString("google_user_email"));
    EXPECT_EQ(told[4].second, std::nullopt);
    QObject::disconnect(connection);
}

// A keyring that answers late, or not at all.
class KeychainAnswersTest : public pralo::test::TempHomeTest {
protected:
    ~KeychainAnswersTest() override { store.release(); }

    HeldSecretStore store;
    ScopedSecretStore installed{&store};
};

TEST_F(KeychainAnswersTest, AReadWaitsForTheStoreWithoutHoldingTheCaller) {
    store.items.save(kService, "backend_token", "token");
    std::optional<KeychainRead> read;
    auto reading = [](std::optional<KeychainRead>& into) -> QCoro::Task<> {
        into = co_await keychainRead(QStringLiteral("backend_token"));
    }(read);
    // Back here while the store has the call.
    ASSERT_TRUE(pralo::test::spinUntil([&] { return store.waiting() == 1; }));
    pralo::test::spin(20);
    EXPECT_FALSE(read.has_value());

    store.release();
    ASSERT_TRUE(pralo::test::spinUntil([&] { return read.has_value(); }));
    EXPECT_TRUE(read->answered);
    EXPECT_EQ(read->value, QString("token"));
}

TEST_F(KeychainAnswersTest, ALoadGivesUpAtTheLimitAndSaysSoWhileTheReadRunsOn) {
    pralo::test::ManualTimeService time;
    time.setKeychainPatience(0ms);
    store.items.save(kService, "backend_token", "token");
    std::optional<std::optional<QString>> loaded;
    auto loading = [](std::optional<std::optional<QString>>& into) -> QCoro::Task<> {
        into = co_await keychainLoad(QStringLiteral("backend_token"));
    }(loaded);
    ASSERT_TRUE(pralo::test::spinUntil([&] { return store.waiting() == 1; }));
    time.advance(kKeychainAnswerLimit - 1ms);
    EXPECT_FALSE(loaded.has_value());
    time.advance(1ms);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(*loaded, std::nullopt);
    EXPECT_TRUE(readAll(Paths::logFile())
                    .contains("[Pralo] The keyring has not answered; going on without "
                              "'backend_token'\n"));

    // The late answer goes nowhere; the next load is answered as usual.
    store.release();
    const auto again = pralo::test::runTask(keychainLoad(QStringLiteral("backend_token")));
    EXPECT_EQ(again, QString("token"));
}

TEST_F(KeychainAnswersTest, ReadsShareOneCallUntilAChangeAndKeepTheirOrderWithChanges) {
    store.items.save(kService, "backend_token", "old");
    std::vector<KeychainRead> answers;
    const auto read = [](std::vector<KeychainRead>& into) -> QCoro::Task<> {
        into.push_back(co_await keychainRead(QStringLiteral("backend_token")));
    };
    read(answers);
    read(answers);
    keychainSave("backend_token", "new");
    read(answers);
    keychainPrefetch("backend_token");
    read(answers);
    store.release();
    ASSERT_TRUE(pralo::test::spinUntil([&] { return answers.size() == 4; }));
    EXPECT_EQ(answers[0].value, QString("old"));
    EXPECT_EQ(answers[1].value, QString("old"));
    EXPECT_EQ(answers[2].value, QString("new"));
    EXPECT_EQ(answers[3].value, QString("new"));
    EXPECT_EQ(store.items.loads("backend_token"), 2u) << "one call before the save, one after";
}

TEST(KeychainShutDownTest, TheEndDoesNotWaitForAStoreThatNeverAnswers) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static HeldSecretStore never;
            setSecretStore(&never);
            keychainSave("backend_token", "value");
            keychainPrefetch("google_refresh_token");
            while (never.waiting() == 0) std::this_thread::yield();
            keychainShutDown(100ms);
            const bool told = never.toldToStop();
            // Later calls answer nothing at once.
            const bool nothing = !keychainLoadBlocking(QStringLiteral("backend_token"));
            std::_Exit(told && nothing ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
