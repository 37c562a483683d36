/*
 * Gives backend tests a shared gtest fixture: each test gets a temporary home, an in-memory secret
 * store installed for the test's lifetime, `PRALO_BACKEND_URL` unset until `pointAt`, and a
 * `BackendClient` of its own. The members are built in declaration order, so the home and the
 * secret store exist before the client, and all of them exist before the constructor body sets the
 * device id and clears the server stats. Helpers reach the stored token through the keychain, read
 * the log back, and run coroutine tasks to completion.
 */
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include "backend/backend_client.h"
#include "core/config.h"
#include "core/keychain.h"
#include "core/paths.h"
#include "core/stats_sync.h"
#include "support/memory_secret_store.h"
#include "support/run_task.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

// Readable failure messages for the Qt values these tests compare.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QJsonObject& object, std::ostream* os) {
    *os << QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}
// `QJsonDocument` holds only an object or an array, so the value is wrapped in a one-element array
// and prints as, say, `["x"]`.
inline void PrintTo(const QJsonValue& value, std::ostream* os) {
    *os << QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).toStdString();
}

namespace pralo::test {

// A temporary home, an in-memory keychain, no backend configured until a test
// points PRALO_BACKEND_URL somewhere, and a client of the test's own.
class BackendTest : public ::testing::Test {
protected:
    BackendTest() {
        Config::shared().deviceId = QStringLiteral("7D3F5C2A-1B4E-4F60-9A8B-0C1D2E3F4A5B");
        // Cleared here and again in the destructor, so stats never carry from one test into the
        // next.
        clearServerStats();
    }
    ~BackendTest() override { clearServerStats(); }

    void pointAt(const QString& origin) { backendUrl.set(origin.toUtf8()); }

    void storeToken(const QString& token) { keychainSave(QStringLiteral("backend_token"), token); }
    std::optional<QString> storedToken() const {
        return keychainLoadBlocking(QStringLiteral("backend_token"));
    }

    // Every line the log has taken since the test began.
    QStringList logLines() const {
        // The whole log file is read; `SkipEmptyParts` drops the empty piece after the final
        // newline.
        const QString text = QString::fromUtf8(readAll(Paths::logFile()));
        return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    template <typename T>
    T run(QCoro::Task<T> task) {
        return runTask(std::move(task));
    }

    TempHome home;
    MemorySecretStore secrets;
    ScopedSecretStore secretScope{&secrets};
    ScopedEnv backendUrl{"PRALO_BACKEND_URL", std::nullopt};
    BackendClient client;
};

inline QJsonObject parseObject(const QByteArray& json) {
    return QJsonDocument::fromJson(json).object();
}

// "none" marks an empty answer; otherwise the answer's JSON is printed on one line for comparison.
inline QString compact(const BackendAnswer& answer) {
    if (!answer) return QStringLiteral("none");
    return QString::fromUtf8(QJsonDocument(*answer).toJson(QJsonDocument::Compact));
}

}  // namespace pralo::test
