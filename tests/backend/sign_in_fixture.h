#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QUrlQuery>

#include "core/paths.h"
#include "support/fake_browser.h"
#include "support/manual_time_service.h"
#include "core/keychain.h"
#include "support/memory_secret_store.h"
#include "support/temp_home.h"

namespace pralo::test {

// What sign-in tests share: a private home (for the log), an in-memory
// keychain, virtual time, a fake browser and the backend origin.
class SignInFixture : public ::testing::Test {
protected:
    static inline const QString kService = QStringLiteral("com.pralo.voicetotext");
    static inline const QByteArray kBackendOrigin = "https://backend.example.test";

    SignInFixture() { qputenv("PRALO_BACKEND_URL", kBackendOrigin); }
    ~SignInFixture() override { qunsetenv("PRALO_BACKEND_URL"); }

    // Spins the real event loop until `done` (virtual time stays put).
    static bool spinUntil(const std::function<bool()>& done, int guardMs = 15000) {
        QElapsedTimer elapsed;
        elapsed.start();
        while (!done()) {
            if (elapsed.elapsed() > guardMs) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return true;
    }
    // Spins the real event loop for a while, to let anything that would
    // happen happen.
    static void settle(int ms = 200) {
        QElapsedTimer elapsed;
        elapsed.start();
        while (elapsed.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    // The keychain's answers on their way (and those they lead to) arrive.
    static void caughtUp() {
        for (int round = 0; round < 3; ++round) {
            keychainSettle(std::chrono::seconds(20));
            QCoreApplication::sendPostedEvents();
        }
    }

    std::optional<QString> item(const QString& account) const {
        const auto value = store.item(kService, account);
        if (!value) return std::nullopt;
        return QString::fromUtf8(*value);
    }
    void put(const QString& account, const QString& value) {
        store.save(kService, account, value.toUtf8());
    }
    QString logged() const { return QString::fromUtf8(readAll(Paths::logFile())); }

    static QString queryItem(const QUrl& url, const QString& name) {
        return QUrlQuery(url).queryItemValue(name, QUrl::FullyDecoded);
    }
    static QStringList queryNames(const QUrl& url) {
        QStringList names;
        for (const auto& [name, value] : QUrlQuery(url).queryItems()) names << name;
        return names;
    }

    TempHome home;
    MemorySecretStore store;
    ScopedSecretStore installed{&store};
    ManualTimeService time;
    FakeBrowser browser;
};

}  // namespace pralo::test
