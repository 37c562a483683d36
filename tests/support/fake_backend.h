#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include "support/fake_http_server.h"

namespace pralo::test {

// Tandril's backend on loopback, for tests and for trying the application
// without the real service. It speaks the whole "/api/v1" contract:
//
//   POST /register        issues a new token ("token-1", "token-2", ...)
//   GET  /config          the service keys of its own settings
//   POST /heartbeat, /event, /login, /profile     recorded, {"ok": true}
//   POST /stats/sync      merges the entries by `entry_id`, answers the totals,
//                         today's and every day's counters and the history
//   POST /meeting/email   records the e-mail it would send
//   GET  /auth/apple/status?session=<id>   the answer set for that session
//
// Every endpoint but /register and the Apple status wants "Authorization:
// Bearer <token>" with a token it issued and has not revoked; anything else gets
// 401. Failures can be scripted per endpoint, once or for good. Thread-safe:
// requests are answered on the server's threads.
class FakeBackend {
public:
    enum class Failure {
        Unauthorized,  // 401 with a JSON body
        ServerError,   // 500 with a JSON object
        NotJson,       // 200 with an HTML page
        Slow,          // the normal answer, after `slowDelay`
        Dropped,       // the connection closes without an answer
    };

    FakeBackend();
    ~FakeBackend();
    FakeBackend(const FakeBackend&) = delete;
    FakeBackend& operator=(const FakeBackend&) = delete;

    // The origin to put into PRALO_BACKEND_URL ("http://127.0.0.1:<port>").
    QString baseUrl() const { return server_.baseUrl(); }
    // The server underneath, for its journal or hand-made replies
    // (paths there carry the "/api/v1" prefix).
    FakeHttpServer& server() { return server_; }

    // What GET /config answers. By default it holds the four service keys
    // ("groq-test-key", ...) and "transcription_provider": "groq".
    void setConfig(const QJsonObject& config);
    QJsonObject config() const;

    // Tokens issued so far, oldest first.
    QStringList issuedTokens() const;
    // Every token issued so far is refused from now on (a new registration helps).
    void revokeTokens();
    // Whether /register hands out tokens; when off it answers 500.
    void setRegistrationOpen(bool open);

    // `path` is below "/api/v1" (e.g. "/config"). The next `times` requests of
    // that endpoint get the failure instead of their answer.
    void failNext(const QString& path, Failure failure, int times = 1);
    // Every request of that endpoint gets the failure until `clearFailures`.
    void failAlways(const QString& path, Failure failure);
    void clearFailures();
    // How long `Failure::Slow` waits before answering (default 6 s).
    void setSlowDelay(std::chrono::milliseconds delay);

    // The Apple sign-in status answer for one session; unknown sessions are
    // "pending". `setAppleStatusForAll` answers every session with one answer.
    void setAppleStatus(const QString& session, const QJsonObject& answer);
    void setAppleStatusForAll(const QJsonObject& answer);

    // Bodies of the accepted requests, per endpoint, oldest first.
    QList<QJsonObject> registrations() const;
    QList<QJsonObject> heartbeats() const;
    QList<QJsonObject> events() const;
    QList<QJsonObject> logins() const;
    QList<QJsonObject> profiles() const;
    QList<QJsonObject> statsSyncs() const;
    QList<QJsonObject> meetingEmails() const;
    // Requests of an endpoint (path below "/api/v1") in the journal, answered or not.
    size_t requestCount(const QString& path) const;
    // The entries the server holds after merging, by `entry_id`.
    std::map<QString, QJsonObject> serverEntries() const;
    // The server's answer to a sync right now (what the next sync would get
    // before its own entries are merged).
    QJsonObject statsAnswer() const;

    // Called (on a server thread) with one line per request: method, path and
    // the status answered; never a header, token or body. For the stand-alone program.
    void setTrace(std::function<void(const QString&)> trace);

private:
    using Body = std::function<FakeReply(const RecordedRequest&, const QJsonObject&)>;

    void route(const QByteArray& method, const QString& path, bool needsToken, Body body);
    FakeReply answer(const QByteArray& method, const QString& path, bool needsToken,
                     const Body& body, const RecordedRequest& request);
    std::optional<Failure> takeFailure(const QString& path);
    FakeReply failureReply(Failure failure) const;
    QJsonObject statsAnswerLocked() const;

    mutable std::mutex mutex_;
    QJsonObject config_;
    QStringList issued_;
    std::set<QString> valid_;
    bool registrationOpen_ = true;
    std::map<QString, std::vector<Failure>> nextFailures_;
    std::map<QString, Failure> alwaysFailures_;
    std::chrono::milliseconds slowDelay_{6000};
    std::map<QString, QJsonObject> appleSessions_;
    std::optional<QJsonObject> appleAll_;
    std::map<QString, QList<QJsonObject>> bodies_;
    std::map<QString, QJsonObject> entries_;
    QJsonObject baseline_;
    std::function<void(const QString&)> trace_;

    FakeHttpServer server_;  // last: its threads stop before the state above goes
};

}  // namespace pralo::test
