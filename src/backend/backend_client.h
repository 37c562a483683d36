#pragma once

#include <chrono>
#include <coroutine>
#include <optional>
#include <vector>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace pralo {

class HttpClient;
struct HttpResponse;

// What a backend call yields: nothing (no connection, time-out, a reply that is
// not HTTP, an unreadable 200 body) or a JSON object. Every reply other than 200
// carries its status as the integer "_status"; a 401 is exactly {"_status": 401}.
// Success is an answer without "_status".
using BackendAnswer = std::optional<QJsonObject>;

// The key that marks an answer of a reply other than 200.
inline constexpr char kBackendStatusKey[] = "_status";

// The status an answer carries: 200 for an answer without "_status", the
// "_status" integer otherwise, 0 for no answer.
int backendStatus(const BackendAnswer& answer);

// The answer a reply to a request for `requested` yields by the rules above:
// nothing without an HTTP answer or when it came from another origin (a
// redirect elsewhere), the body's object for 200, {"_status": 401} for 401,
// and for any other status the body's object (or an empty one) marked with
// the status.
BackendAnswer backendAnswerOf(const HttpResponse& response, const QUrl& requested);

// Keys of the remote configuration that the speech and language-model clients
// read. A reader takes a value only when it is a non-empty string.
namespace ConfigKeys {
inline constexpr char groqApiKey[] = "groq_api_key";
inline constexpr char geminiApiKey[] = "gemini_api_key";
inline constexpr char deepgramApiKey[] = "deepgram_api_key";
inline constexpr char xaiApiKey[] = "xai_api_key";
// "deepgram" selects Deepgram; anything else (or nothing) selects Groq.
inline constexpr char transcriptionProvider[] = "transcription_provider";
}  // namespace ConfigKeys

// `key` of a configuration when it is a non-empty string; nothing otherwise
// (no configuration, missing key, another type, empty text).
std::optional<QString> configString(const BackendAnswer& config, const char* key);

// The one client of Tandril's own backend ("<PRALO_BACKEND_URL>/api/v1").
//
// All operations are coroutines on the main thread; they interleave only while
// a request is in flight. None of them throws or shows anything: failures end
// as "no answer" or the results named below. The bearer token lives only in the
// keychain (account "backend_token") and is read afresh by every operation.
// Without a configured backend every request behaves like a transport failure.
class BackendClient {
public:
    // The instance the application uses, created on first use.
    static BackendClient& shared();

    // Requests go through `http` (HttpClient::shared() when null).
    explicit BackendClient(HttpClient* http = nullptr);
    ~BackendClient();
    BackendClient(const BackendClient&) = delete;
    BackendClient& operator=(const BackendClient&) = delete;

    // How long an accepted remote configuration is served without asking.
    static constexpr std::chrono::seconds kConfigTTL{1800};

    // The last accepted remote configuration and when it was accepted, on the
    // monotonic clock of the time service; both empty until the first success.
    const BackendAnswer& configCache() const { return configCache_; }
    std::optional<std::chrono::nanoseconds> configFetchedAt() const { return configFetchedAt_; }

    // The remote configuration (service keys, transcription provider). Served
    // from the cache while it is younger than 1800 s; otherwise asked for, and
    // an answer holding "groq_api_key" replaces the cache. When asking fails the
    // previous cache (possibly stale) or nothing is returned.
    QCoro::Task<BackendAnswer> fetchConfig();

    // Only with a stored token; a refused token leads to a new registration.
    QCoro::Task<> heartbeat();
    // Analytics event of the onboarding steps.
    QCoro::Task<> sendEvent(QString eventType);
    // The signed-in user's details for this device.
    QCoro::Task<> login(QString email, QString name);
    // The profession profile of the settings.
    QCoro::Task<> syncProfile();

    // Sends a meeting's notes to be e-mailed. `userNotes` and
    // `additionalRecipients` are sent only when not empty, `transcript` only when
    // given (an empty text is still sent). True only for a 200 JSON answer.
    QCoro::Task<bool> sendMeetingEmail(QString email, QString subject, QJsonObject notes,
                                       QString meetingDate, QString duration, QString userNotes,
                                       std::optional<QString> transcript,
                                       QStringList additionalRecipients);

    // Sends the history entries the backend has not received plus the local
    // totals; on success marks the sent entries as synced, hands the answer to
    // the statistics store and returns it. One sync runs at a time: a call while
    // one is in flight makes it run once more afterwards and waits for that run.
    QCoro::Task<BackendAnswer> syncStats();

    // Registers the device (POST "/register") and stores the token it is given.
    // The new token, or nothing (then nothing is stored).
    QCoro::Task<std::optional<QString>> registerDevice();

    // One request to the backend: `path` (starting with "/") below
    // "<origin>/api/v1", JSON body when given, bearer token when given,
    // within the limits of its kind (PeerRequest). Sent once: a request
    // whose body went out may have been carried out (an e-mail sent), so
    // nothing sends it again by itself.
    QCoro::Task<BackendAnswer> request(QString method, QString path,
                                       std::optional<QJsonObject> body,
                                       std::optional<QString> token);

private:
    struct SyncWaiter;
    QCoro::Task<std::optional<QString>> tokenOrRegister();
    QCoro::Task<BackendAnswer> syncStatsOnce();

    HttpClient* http_;
    BackendAnswer configCache_;
    std::optional<std::chrono::nanoseconds> configFetchedAt_;

    bool syncRunning_ = false;
    bool syncAgain_ = false;
    BackendAnswer lastSyncResult_;
    std::vector<std::coroutine_handle<>> syncWaiters_;
};

}  // namespace pralo
