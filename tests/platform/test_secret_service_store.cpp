#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>

#include "core/keychain.h"
#include "core/paths.h"
#include "platform/secret/secret_service_store.h"
#include "support/memory_secret_store.h"
#include "support/temp_home.h"

using namespace pralo;

namespace {
// Sets an environment variable for its lifetime.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
        qputenv(name, value);
    }
    ~ScopedEnv() {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    const char* name_;
    bool had_;
    QByteArray old_;
};
}  // namespace

// With no session bus to talk to, every call fails cleanly: saves are logged,
// loads give nothing, and nothing is written anywhere else instead.
TEST(SecretServiceStoreTest, UnreachableServiceFailsWithoutFallback) {
    pralo::test::TempHome home;
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS",
                  "unix:path=" + QFile::encodeName(home.file("no-such-bus")));

    SecretServiceStore store;
    EXPECT_EQ(store.save("com.pralo.voicetotext", "backend_token", "v"), SecretStatus::Unavailable);
    EXPECT_EQ(store.load("com.pralo.voicetotext", "backend_token").status,
              SecretStatus::Unavailable);
    EXPECT_EQ(store.remove("com.pralo.voicetotext", "backend_token"), SecretStatus::Unavailable);

    pralo::test::ScopedSecretStore installed(&store);
    keychainSave("backend_token", "top-secret");
    EXPECT_EQ(keychainLoadBlocking("backend_token"), std::nullopt);
    keychainDelete("backend_token");
    EXPECT_EQ(pralo::test::readAll(Paths::logFile()),
              "[Pralo] ERROR: Keychain save failed for 'backend_token': -2\n");

    // Only the log was written in the home folder.
    QStringList files;
    for (QDirIterator it(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
         it.hasNext();) {
        files << it.next();
    }
    EXPECT_EQ(files, QStringList{Paths::logFile()});
}

// Attribute values are C strings on the wire: a name that cannot travel
// unchanged must not address some other item.
TEST(SecretServiceStoreTest, NamesThatCannotBeSentAreRefused) {
    SecretServiceStore store;
    const QString nul = QString("backend") + QChar(0) + "_token";
    const QString surrogate = QString("token") + QChar(0xDC00);
    for (const QString& account : {nul, surrogate}) {
        EXPECT_EQ(store.save("com.pralo.voicetotext", account, "v"), SecretStatus::InvalidInput);
        EXPECT_EQ(store.load("com.pralo.voicetotext", account).status, SecretStatus::InvalidInput);
        EXPECT_EQ(store.remove("com.pralo.voicetotext", account), SecretStatus::InvalidInput);
    }
    EXPECT_EQ(store.save(nul, "backend_token", "v"), SecretStatus::InvalidInput);
}
