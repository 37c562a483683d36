#include <gtest/gtest.h>

#include "integration/secret_service.h"

#include <thread>
#include <vector>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QUuid>

#include "core/keychain.h"
#include "core/paths.h"
#include "platform/secret/secret_service_store.h"
#include "support/memory_secret_store.h"
#include "support/temp_home.h"

using namespace pralo;
using pralo::test::readAll;

namespace {

const QString kService = QStringLiteral("com.pralo.voicetotext");

// Runs secret-tool (the reference client of the Secret Service) and returns
// its standard output; the secret, when given, goes to its standard input.
QByteArray secretTool(const QStringList& args, const QByteArray& input = {}) {
    // What the keychain was asked to do so far is done before another client looks.
    keychainSettle(std::chrono::seconds(20));
    QProcess p;
    p.start(QStringLiteral("secret-tool"), args);
    EXPECT_TRUE(p.waitForStarted(10000)) << "secret-tool is not installed";
    p.write(input);
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(30000));
    return p.readAllStandardOutput();
}

// Items in the whole keyring that carry these attributes, whoever stored them.
int itemsWith(const QString& service, const QString& account) {
    const QByteArray out = secretTool({"search", "--all", "service", service, "account", account});
    int items = 0;
    for (const QByteArray& line : out.split('\n')) {
        if (line.startsWith("[/")) ++items;  // one "[/<object path>]" header per item
    }
    return items;
}

}  // namespace

// Talks to the real Secret Service of the session (gnome-keyring under
// scripts/services). Account names are unique per test so runs never meet.
class SecretServiceKeychainTest : public ::testing::Test {
protected:
    void SetUp() override {
        PRALO_REQUIRE_SECRET_SERVICE();
        installed_.emplace(&store);
    }

    void TearDown() override {
        for (const QString& account : used_) {
            store.remove(kService, account);
            store.remove(QStringLiteral("com.other.app"), account);
            secretTool({"clear", "service", kService, "account", account});
        }
    }

    QString account(const QString& name) {
        used_ << QStringLiteral("pralo-it-%1-%2")
                     .arg(QUuid::createUuid().toString(QUuid::WithoutBraces), name);
        return used_.last();
    }

    QByteArray logged() const {
        keychainSettle(std::chrono::seconds(20));
        return readAll(Paths::logFile());
    }

    pralo::test::TempHome home;  // the log goes here
    SecretServiceStore store;

private:
    std::optional<pralo::test::ScopedSecretStore> installed_;
    QStringList used_;
};

TEST_F(SecretServiceKeychainTest, SaveTwiceKeepsOneItemWithTheSecondValue) {
    const QString acc = account("backend_token");
    EXPECT_EQ(keychainLoadBlocking(acc), std::nullopt);

    keychainSave(acc, "first");
    keychainSave(acc, "second");
    EXPECT_EQ(keychainLoadBlocking(acc), QString("second"));
    EXPECT_EQ(itemsWith(kService, acc), 1);

    // The value is what other clients of the service see, as UTF-8.
    keychainSave(acc, "zweiter Wert ü");
    EXPECT_EQ(secretTool({"lookup", "service", kService, "account", acc}),
              QByteArray("zweiter Wert \xc3\xbc"));

    keychainDelete(acc);
    EXPECT_EQ(keychainLoadBlocking(acc), std::nullopt);
    EXPECT_EQ(itemsWith(kService, acc), 0);
    keychainDelete(acc);  // nothing left: still quiet
    EXPECT_EQ(logged(), "");
}

TEST_F(SecretServiceKeychainTest, ValuesOfAnyContentRoundTrip) {
    const QString acc = account("google_access_token");
    const QString values[] = {
        "plain",
        R"(with "double" and 'single' quotes \ backslash)",
        "line one\nline two\r\n\ttabbed",
        QString("nul") + QChar(0) + "inside",
        "emoji 🚀 and 漢字",
        QString(1024 * 1024, 'k'),
    };
    for (const QString& value : values) {
        SCOPED_TRACE(value.left(40).toStdString());
        keychainSave(acc, value);
        const auto back = keychainLoadBlocking(acc);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->size(), value.size());
        EXPECT_TRUE(*back == value);
    }
    EXPECT_EQ(itemsWith(kService, acc), 1);
    EXPECT_EQ(logged(), "");
}

TEST_F(SecretServiceKeychainTest, ItemsOfAnotherServiceOrSchemaAreNotFound) {
    const QString acc = account("google_refresh_token");

    // Same account under another service name.
    ASSERT_EQ(store.save("com.other.app", acc, "theirs"), SecretStatus::Ok);
    EXPECT_EQ(keychainLoadBlocking(acc), std::nullopt);

    // Same attributes, stored by another program without our schema.
    secretTool({"store", "--label=foreign", "service", kService, "account", acc}, "foreign");
    ASSERT_EQ(itemsWith(kService, acc), 1);
    EXPECT_EQ(keychainLoadBlocking(acc), std::nullopt);

    // Saving and deleting ours leaves both foreign items alone.
    keychainSave(acc, "ours");
    EXPECT_EQ(keychainLoadBlocking(acc), QString("ours"));
    keychainDelete(acc);
    EXPECT_EQ(keychainLoadBlocking(acc), std::nullopt);
    EXPECT_EQ(store.load("com.other.app", acc).value, QByteArray("theirs"));
    EXPECT_EQ(secretTool({"lookup", "service", kService, "account", acc}), QByteArray("foreign"));
}

TEST_F(SecretServiceKeychainTest, EmptyOrUndecodableItemsLoadAsNothing) {
    const QString acc = account("google_token_expiry");
    keychainSave(acc, "");
    EXPECT_EQ(itemsWith(kService, acc), 1);
    EXPECT_EQ(keychainLoadBlocking(acc), std::nullopt);

    ASSERT_EQ(store.save(kService, acc, QByteArray("\xc3\x28 bad")), SecretStatus::Ok);
    EXPECT_EQ(keychainLoadBlocking(acc), std::nullopt);
    EXPECT_EQ(logged(), "");
}

TEST_F(SecretServiceKeychainTest, CallsFromSeveralThreadsKeepTheirOwnValues) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 10;
    std::vector<QString> accounts;
    for (int t = 0; t < kThreads; ++t) accounts.push_back(account(QString::number(t)));

    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                const QString value = QStringLiteral("thread %1 round %2").arg(t).arg(r);
                keychainSave(accounts[t], value);
                if (keychainLoadBlocking(accounts[t]) != value) ++mismatches[t];
            }
        });
    }
    for (auto& th : threads) th.join();

    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
        EXPECT_EQ(itemsWith(kService, accounts[t]), 1);
    }
    EXPECT_EQ(logged(), "");
}
