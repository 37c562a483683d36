#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <future>
#include <thread>

#include <QDir>
#include <QFile>

#include "core/keychain.h"
#include "core/paths.h"
#include "support/environment_guard.h"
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

// "Saved" is said once the keyring has the value, never before: a keyring
// that takes its time keeps the line back until it answers, and one that
// refuses gets the failure line instead.
TEST_F(KeychainAnswersTest, TheSavedLineComesOnlyOnceTheStoreHasTheValue) {
    const QString line = QStringLiteral("[Pralo] Google: refresh token saved");
    keychainSave("google_refresh_token", "token", line);
    ASSERT_TRUE(pralo::test::spinUntil([&] { return store.waiting() == 1; }));
    pralo::test::spin(20);
    EXPECT_FALSE(readAll(Paths::logFile()).contains(line.toUtf8()));
    store.release();
    EXPECT_TRUE(pralo::test::spinUntil(
        [&] { return readAll(Paths::logFile()).contains(line.toUtf8() + '\n'); }));

    store.items.failWith(SecretStatus::Locked);
    keychainSave("google_refresh_token", "another", QStringLiteral("[Pralo] saved again"));
    keychainSettle(std::chrono::seconds(20));
    const QByteArray log = readAll(Paths::logFile());
    EXPECT_FALSE(log.contains("saved again"));
    EXPECT_TRUE(
        log.contains("[Pralo] ERROR: Keychain save failed for 'google_refresh_token': -3\n"));
}

// A sign-out's deletes are seen through: while the keyring has not carried
// one out, a note in the state folder names it and a read of it gives
// nothing; a later save gives the account its new value; the next start
// carries out what is left before any read.
TEST_F(KeychainTest, DeletesForGoodAreSeenThroughAcrossARefusalAndARestart) {
    const QString note = Paths::logDir() + QStringLiteral("/keyring-deletes");
    for (const char* account : {"google_refresh_token", "google_user_email", "google_user_name"}) {
        store.save(kService, account, "stored");
    }
    store.failWith(SecretStatus::Locked);
    keychainDeleteForGood({QStringLiteral("google_refresh_token"),
                           QStringLiteral("google_user_email"),
                           QStringLiteral("google_user_name")});
    keychainSettle(std::chrono::seconds(20));
    EXPECT_EQ(readAll(note), "google_refresh_token\ngoogle_user_email\ngoogle_user_name\n");
    EXPECT_EQ(pralo::test::modeOf(note), 0600);
    EXPECT_TRUE(logged().contains(
        "[Pralo] ERROR: Keychain delete failed for 'google_refresh_token': -3\n"));
    store.failWith(std::nullopt);
    EXPECT_EQ(store.item(kService, "google_refresh_token"), QByteArray("stored"));
    EXPECT_EQ(keychainLoad("google_refresh_token"), std::nullopt) << "signed out all the same";
    // A new sign-in's value is the account's from now on.
    keychainSave("google_user_name", "Grace");
    EXPECT_EQ(keychainLoad("google_user_name"), QString("Grace"));
    EXPECT_EQ(readAll(note), "google_refresh_token\ngoogle_user_email\n");

    // The next start, with a keyring that answers.
    EXPECT_EQ(keychainFinishInterruptedDeletes(), 2);
    EXPECT_EQ(keychainLoad("google_refresh_token"), std::nullopt);
    EXPECT_EQ(store.item(kService, "google_refresh_token"), std::nullopt);
    EXPECT_EQ(store.item(kService, "google_user_email"), std::nullopt);
    EXPECT_EQ(store.item(kService, "google_user_name"), QByteArray("Grace"));
    EXPECT_FALSE(QFile::exists(note));
    EXPECT_TRUE(
        logged().contains("[Pralo] Carrying out the keyring deletes an earlier run "
                          "left: google_refresh_token, google_user_email\n"));
    EXPECT_EQ(keychainFinishInterruptedDeletes(), 0) << "nothing is left";
}

// A note that is not the program's own writing names no account to delete.
TEST_F(KeychainTest, ANoteOfDeletesOnlyNamesAccounts) {
    const QString note = Paths::logDir() + QStringLiteral("/keyring-deletes");
    store.save(kService, "backend_token", "kept");
    pralo::test::writeAll(
        note, "backend_token\n../../etc\n\nnot an account\n" + QByteArray(100, 'x') + "\n");
    EXPECT_EQ(keychainFinishInterruptedDeletes(), 1);
    keychainSettle(std::chrono::seconds(20));
    EXPECT_EQ(store.item(kService, "backend_token"), std::nullopt);
    EXPECT_FALSE(QFile::exists(note));
}

// A sign-out's note where the state folder cannot take it (here a folder
// stands in its place; a full disk does the same): it waits in a private
// folder of the runtime folder, which outlives the run but not the session,
// and goes to the state folder as soon as that takes it. A keyring that
// refuses the deletes is asked again, less often each time, until it has
// carried them out; the notes go then.
class KeychainNoteTest : public KeychainTest {
protected:
    KeychainNoteTest() {
        QDir().mkpath(runtime());
        QFile::setPermissions(runtime(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        environment.setPath("XDG_RUNTIME_DIR", runtime());
    }

    QString runtime() const { return home.file("runtime"); }
    static QString diskNote() { return Paths::logDir() + QStringLiteral("/keyring-deletes"); }
    QString runtimeNote() const {
        return runtime() + QStringLiteral("/tandril-keyring/deletes-") +
               Paths::runtimeKey(diskNote());
    }
    // Runs what the keyring's answers handed to the main thread.
    static void settled() {
        keychainSettle(std::chrono::seconds(20));
        pralo::test::spin(50);
    }

    pralo::test::EnvironmentGuard environment;
    pralo::test::ManualTimeService time;
};

TEST_F(KeychainNoteTest, ANoteTheStateFolderCannotTakeWaitsInTheRuntimeFolderUntilItCan) {
    for (const char* account : {"google_refresh_token", "google_user_email"}) {
        store.save(kService, account, "stored");
    }
    store.failWith(SecretStatus::Locked);
    ASSERT_TRUE(QDir().mkpath(diskNote()));
    int told = 0;
    keychainDeleteForGood(
        {QStringLiteral("google_refresh_token"), QStringLiteral("google_user_email")},
        [&told](const WriteFailure&) { ++told; });
    settled();
    EXPECT_EQ(readAll(runtimeNote()), "google_refresh_token\ngoogle_user_email\n");
    EXPECT_EQ(pralo::test::modeOf(runtimeNote()), 0600);
    EXPECT_EQ(pralo::test::modeOf(runtime() + "/tandril-keyring"), 0700);
    EXPECT_TRUE(logged().contains(
        "[Pralo] ERROR: Could not note the keyring deletes under way in " + diskNote().toUtf8()))
        << logged().toStdString();
    EXPECT_TRUE(
        logged().contains("; noted in " + runtimeNote().toUtf8() + " until the session ends\n"));
    EXPECT_EQ(keychainLoad("google_refresh_token"), std::nullopt) << "signed out all the same";
    time.advance(kKeychainAnswerLimit);
    EXPECT_EQ(told, 0) << "a note holds them";

    // Room in the state folder again: the next try moves the note there.
    ASSERT_TRUE(QDir(diskNote()).removeRecursively());
    time.advance(std::chrono::seconds(5));
    settled();
    EXPECT_EQ(readAll(diskNote()), "google_refresh_token\ngoogle_user_email\n");
    EXPECT_FALSE(QFile::exists(runtimeNote()));
    EXPECT_EQ(logged().count("[Pralo] Asking the keyring again to delete 'google_refresh_token'"),
              1);
    EXPECT_EQ(store.item(kService, "google_refresh_token"), QByteArray("stored"));

    // Asked again less often: not after another 5 s, after 10.
    time.advance(std::chrono::seconds(5));
    settled();
    EXPECT_EQ(logged().count("[Pralo] Asking the keyring again to delete 'google_refresh_token'"),
              1);
    store.failWith(std::nullopt);
    time.advance(std::chrono::seconds(5));
    settled();
    EXPECT_EQ(logged().count("[Pralo] Asking the keyring again to delete 'google_refresh_token'"),
              2);
    EXPECT_EQ(store.item(kService, "google_refresh_token"), std::nullopt);
    EXPECT_EQ(store.item(kService, "google_user_email"), std::nullopt);
    EXPECT_FALSE(QFile::exists(diskNote()));
    EXPECT_FALSE(QFile::exists(runtimeNote()));
}

// The next start finds the note wherever the last run could leave it, reads
// nothing of those accounts, and carries the deletes out.
TEST_F(KeychainNoteTest, TheNextStartFindsTheNoteInTheStateOrTheRuntimeFolder) {
    struct Case {
        const char* what;
        QByteArray onDisk;
        QByteArray inRuntime;
        QStringList deleted;
    };
    const Case cases[] = {
        {"in the state folder", "google_refresh_token\n", {}, {"google_refresh_token"}},
        {"in the runtime folder", {}, "google_refresh_token\n", {"google_refresh_token"}},
        {"an older note in each",
         "google_refresh_token\n",
         "google_user_email\n",
         {"google_refresh_token", "google_user_email"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* account : {"google_refresh_token", "google_user_email", "backend_token"})
            store.save(kService, account, "stored");
        if (!c.onDisk.isEmpty()) pralo::test::writeAll(diskNote(), c.onDisk);
        if (!c.inRuntime.isEmpty()) {
            ASSERT_TRUE(QDir().mkpath(runtime() + "/tandril-keyring"));
            pralo::test::writeAll(runtimeNote(), c.inRuntime);
        }
        store.failWith(SecretStatus::Locked);
        EXPECT_EQ(keychainFinishInterruptedDeletes(), c.deleted.size());
        settled();
        EXPECT_EQ(readAll(diskNote()), c.deleted.join('\n').toUtf8() + '\n')
            << "the state folder holds them now";
        EXPECT_FALSE(QFile::exists(runtimeNote()));

        // The keyring answers again, and still holds them: they are never read.
        store.failWith(std::nullopt);
        for (const QString& account : c.deleted) {
            EXPECT_EQ(keychainLoadBlocking(account), std::nullopt) << account.toStdString();
            EXPECT_EQ(store.item(kService, account), QByteArray("stored"));
        }
        EXPECT_EQ(keychainLoad("backend_token"), QString("stored")) << "what no note names is";
        time.advance(std::chrono::seconds(5));
        settled();
        for (const QString& account : c.deleted) {
            EXPECT_EQ(store.item(kService, account), std::nullopt) << account.toStdString();
        }
        EXPECT_FALSE(QFile::exists(diskNote()));
        time.advance(std::chrono::minutes(10));  // no try left over for the next case
    }
}

// Where neither the state folder nor the runtime folder takes the note, the
// sign-out hears of it, once the keyring has had its moment to confirm the
// deletes and has not; a keyring that confirms them in time tells nothing.
TEST_F(KeychainNoteTest, ASignOutNeitherTheKeyringNorANoteHoldsIsTold) {
    struct Case {
        const char* what;
        std::optional<SecretStatus> keyring;
        bool told;
    };
    const Case cases[] = {
        {"the keyring confirms them", std::nullopt, false},
        {"the keyring refuses them", SecretStatus::Locked, true},
    };
    ASSERT_TRUE(QDir().mkpath(diskNote()));
    pralo::test::writeAll(runtime() + "/tandril-keyring", "not a folder");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        store.save(kService, "google_refresh_token", "stored");
        store.failWith(c.keyring);
        std::optional<WriteFailure> told;
        keychainDeleteForGood({QStringLiteral("google_refresh_token")},
                              [&told](const WriteFailure& failure) { told = failure; });
        settled();
        EXPECT_TRUE(
            logged().contains("[Pralo] ERROR: Could not note the keyring deletes under "
                              "way: " +
                              diskNote().toUtf8()))
            << logged().toStdString();
        time.advance(kKeychainAnswerLimit - 1ms);
        EXPECT_FALSE(told);
        time.advance(1ms);
        EXPECT_EQ(told.has_value(), c.told);
        if (told) {
            EXPECT_EQ(told->folder, Paths::logDir());
            EXPECT_FALSE(told->error.isEmpty());
            EXPECT_TRUE(
                logged().contains("[Pralo] ERROR: The keyring has not confirmed the "
                                  "deletes and they could be noted nowhere"));
        }
        EXPECT_EQ(keychainLoad("google_refresh_token"), std::nullopt) << "for this run at least";
        store.failWith(std::nullopt);
        time.advance(std::chrono::minutes(10));
        settled();
        EXPECT_EQ(store.item(kService, "google_refresh_token"), std::nullopt);
    }
}

// At the end of the run, the saves and deletes queued behind a slow keyring
// are carried out in their order while it answers within the limit; a read
// still open is not waited for.
TEST(KeychainShutDownTest, ChangesQueuedBehindASlowStoreAreCarriedOutInOrder) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            pralo::test::TempHome home;
            static HeldSecretStore slow;
            setSecretStore(&slow);
            keychainSave("backend_token", "first");
            keychainDelete("backend_token");
            keychainSave("google_refresh_token", "1");
            keychainDelete("google_refresh_token");
            keychainSave("google_refresh_token", "2");
            std::thread([] {
                std::this_thread::sleep_for(150ms);
                slow.release();
            }).detach();
            keychainShutDown(std::chrono::seconds(10));
            const bool inOrder = !slow.items.item(kService, "backend_token") &&
                                 slow.items.item(kService, "google_refresh_token") == "2";
            const bool quiet = !readAll(Paths::logFile()).contains("not carried out");
            std::_Exit(inOrder && quiet ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A keyring that never answers: the end of the run does not wait past its
// limit, and says by name which changes were not carried out; a sign-out's
// deletes are left to the next start, which it says too.
TEST(KeychainShutDownTest, WhatANeverAnsweringStoreDidNotCarryOutIsNamed) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            pralo::test::TempHome home;
            static HeldSecretStore never;
            setSecretStore(&never);
            keychainSave("google_refresh_token", "token");
            keychainPrefetch("backend_token");
            keychainDeleteForGood({QStringLiteral("google_user_email")});
            keychainSave("google_user_name", "Ada");
            while (never.waiting() == 0) std::this_thread::yield();
            keychainShutDown(100ms);
            const QByteArray log = readAll(Paths::logFile());
            std::fprintf(stderr, "%s", log.constData());
            std::_Exit(never.toldToStop() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0),
        "Keychain save failed for 'google_refresh_token': -6\n"
        ".*not carried out before Tandril ended: delete 'google_user_email', save "
        "'google_user_name'\n"
        ".*The next start carries out the keyring deletes left: google_user_email\n");
}
