/*
 * Speaks to the backend's /api/v1 endpoints with a bearer token kept in the keychain under
 * "backend_token". request builds every call, and backendAnswerOf turns the HTTP response into a
 * BackendAnswer: nothing when no answer came or it came from another origin, the JSON object for a
 * 200, and otherwise the object marked with its status under kBackendStatusKey. Most calls get
 * their token through tokenOrRegister, and the config fetch and stats sync register again and
 * retry once on a 401. fetchConfig keeps a cache with a TTL, and syncStats runs one sync at a
 * time, parking later callers until it finishes.
 */
#include "backend/backend_client.h"

#include <cmath>

#include <QJsonArray>
#include <QJsonValue>
#include <QSet>
#include <QUuid>

#include "backend/host_info.h"
#include "core/config.h"
#include "core/http_client.h"
#include "core/keychain.h"
#include "core/log.h"
#include "core/peer_limits.h"
#include "core/service_urls.h"
#include "core/stats_store.h"
#include "core/stats_sync.h"
#include "core/time_service.h"

namespace pralo {

namespace {

const QString kTokenAccount = QStringLiteral("backend_token");
const QString kStatusKey = QString::fromLatin1(kBackendStatusKey);

// backendAnswerOf marks a 401 as {status: 401}, whatever the body said.
bool isRefused(const BackendAnswer& answer) {
    if (!answer) return false;
    const QJsonValue status = answer->value(kStatusKey);
    return status.isDouble() && status.toDouble() == 401;
}

// Success means an answer with no status mark, that is, an HTTP 200 whose body was a JSON object.
bool isSuccess(const BackendAnswer& answer) {
    return answer && !answer->contains(kStatusKey);
}

// 2^53 (9007199254740992) is the largest magnitude at which every integer is exact in a double, so
// the later cast to qint64 keeps the value; 3.5, NaN or 1e300 fail.
bool isWholeNumber(const QJsonValue& value) {
    if (!value.isDouble()) return false;
    const double number = value.toDouble();
    return std::isfinite(number) && std::floor(number) == number &&
           std::fabs(number) <= 9007199254740992.0;
}

// One history record of the statistics file as the sync endpoint takes it.
// Each field keeps the record's value only when it has the expected type.
QJsonObject syncEntry(const QJsonObject& record) {
    auto text = [&](const char* key, const QString& fallback) {
        const QJsonValue value = record.value(QLatin1String(key));
        return value.isString() ? value.toString() : fallback;
    };
    auto number = [&](const char* key) {
        const QJsonValue value = record.value(QLatin1String(key));
        return value.isDouble() ? value.toDouble() : 0.0;
    };
    const QJsonValue words = record.value(QLatin1String("words"));
    QJsonObject entry;
    // A record without a string entry_id gets a fresh UUID here, but that id is not collected into
    // sentIds, so the record is not marked synced.
    entry.insert(QStringLiteral("entry_id"),
                 text("entry_id", QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()));
    entry.insert(QStringLiteral("ts"), text("ts", QString()));
    // words is sent as an integer, 0 when it is missing or not whole.
    entry.insert(QStringLiteral("words"),
                 isWholeNumber(words) ? static_cast<qint64>(words.toDouble()) : qint64(0));
    entry.insert(QStringLiteral("duration"), number("duration"));
    entry.insert(QStringLiteral("wpm"), number("wpm"));
    entry.insert(QStringLiteral("text_preview"), text("text_preview", QString()));
    // The record's "type" is sent as entry_type, "normal" when missing.
    entry.insert(QStringLiteral("entry_type"), text("type", QStringLiteral("normal")));
    return entry;
}

QJsonObject statsBaseline() {
    const AllTimeStats totals = allTimeStats();
    QJsonObject baseline;
    baseline.insert(QStringLiteral("total_words"), totals.totalWords);
    baseline.insert(QStringLiteral("total_sessions"), totals.totalSessions);
    // Minutes are turned into seconds, e.g. 12 minutes gives 720.
    baseline.insert(QStringLiteral("total_duration_secs"), totals.totalMinutes * 60);
    baseline.insert(QStringLiteral("days_active"), totals.daysActive);
    return baseline;
}

// The limits a request to `path` keeps: those of the answers that may be
// long in coming, or else the backend's usual ones.
PeerRequest peerRequestOf(const QString& path) {
    // Paths are compared exactly, with no query or trailing slash.
    if (path == QLatin1String("/stats/sync")) return PeerRequest::BackendStatsSync;
    if (path == QLatin1String("/meeting/email")) return PeerRequest::BackendMeetingEmail;
    return PeerRequest::Backend;
}

// g++ 12 moves from any object named in `co_return`, members included, which
// would empty the cache; return copies made outside the coroutine instead.
BackendAnswer copyOf(const BackendAnswer& answer) {
    return answer;
}

}  // namespace

// 0 means no answer, 200 an unmarked answer, and anything else is the marked HTTP status, e.g. a
// 404 answer gives 404.
int backendStatus(const BackendAnswer& answer) {
    if (!answer) return 0;
    const QJsonValue status = answer->value(kStatusKey);
    if (status.isUndefined()) return 200;
    return status.toInt();
}

BackendAnswer backendAnswerOf(const HttpResponse& response, const QUrl& requested) {
    if (!response.hasAnswer()) return std::nullopt;
    // Only the backend speaks for the backend: an answer a redirect fetched
    // from another origin (a token, service keys) is not taken.
    if (!isSameOrigin(response.url, requested)) {
        log(QStringLiteral("[Pralo] ERROR: Backend: ignored an answer from another origin"));
        return std::nullopt;
    }
    // The body of a 401 is dropped, so callers see only the status.
    if (response.status == 401) return QJsonObject{{kStatusKey, 401}};
    std::optional<QJsonObject> object = response.jsonObject();
    // For a 200 the object is returned unmarked; a body that is not a JSON object gives nothing,
    // just as if no answer had come.
    if (response.status == 200) return object;
    // Other statuses keep whatever JSON object came with them, plus the status mark, e.g. a 500
    // with no JSON body gives {status: 500}.
    QJsonObject marked = object.value_or(QJsonObject());
    marked.insert(kStatusKey, response.status);
    return marked;
}

// Empty strings count as absent, so callers never receive an empty value.
std::optional<QString> configString(const BackendAnswer& config, const char* key) {
    if (!config) return std::nullopt;
    const QJsonValue value = config->value(QLatin1String(key));
    if (!value.isString() || value.toString().isEmpty()) return std::nullopt;
    return value.toString();
}

// Waits for the statistics sync in flight (including the extra run it was
// asked for) and yields that run's result.
struct BackendClient::SyncWaiter {
    // syncStats resumes this coroutine only after lastSyncResult_ is set, so await_resume reads
    // that run's result.
    BackendClient* client;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) { client->syncWaiters_.push_back(handle); }
    BackendAnswer await_resume() const { return client->lastSyncResult_; }
};

BackendClient& BackendClient::shared() {
    // Lives for the whole run, like the application's other services.
    static BackendClient* const instance = new BackendClient();
    return *instance;
}

// A null http_ means the shared HttpClient is used at send time.
BackendClient::BackendClient(HttpClient* http) : http_(http) {}

BackendClient::~BackendClient() = default;

QCoro::Task<BackendAnswer> BackendClient::request(QString method, QString path,
                                                  std::optional<QJsonObject> body,
                                                  std::optional<QString> token) {
    const QUrl url = ServiceUrls::endpoint(Service::Backend, QStringLiteral("/api/v1") + path);
    // With no backend configured, or an invalid endpoint, nothing is sent and nothing is returned.
    if (url.isEmpty() || !url.isValid()) co_return std::nullopt;

    HttpRequest request;
    request.method = method.toUtf8();
    request.url = url;
    withPeerLimits(request, peerRequestOf(path));
    if (body) {
        request.setJsonBody(*body);
    } else {
        // The backend expects the JSON content type on every request, GETs included.
        request.setHeader("Content-Type", "application/json");
    }
    // Without a token the request goes out without a bearer header, as the registration does.
    if (token) request.setBearer(*token);

    HttpClient& http = http_ ? *http_ : HttpClient::shared();
    const HttpResponse response = co_await http.send(std::move(request));
    co_return backendAnswerOf(response, url);
}

QCoro::Task<std::optional<QString>> BackendClient::registerDevice() {
    const QString machine = co_await host_info::machineName();
    const QJsonObject body{
        {QStringLiteral("device_id"), Config::shared().deviceId},
        {QStringLiteral("machine_name"), machine},
        {QStringLiteral("os_version"), host_info::osVersion()},
        {QStringLiteral("app_version"), host_info::appVersion()},
    };
    const BackendAnswer answer =
        co_await request(QStringLiteral("POST"), QStringLiteral("/register"), body, std::nullopt);
    if (!answer) co_return std::nullopt;
    const QJsonValue token = answer->value(QLatin1String("token"));
    // An empty token is no token: the keychain would not give it back anyway.
    if (!token.isString() || token.toString().isEmpty()) co_return std::nullopt;
    keychainSave(kTokenAccount, token.toString());
    log(QStringLiteral("[Pralo] Backend: registered"));
    co_return token.toString();
}

// A stored token is used as is; registration happens only when the keyring answered and held none.
QCoro::Task<std::optional<QString>> BackendClient::tokenOrRegister() {
    const KeychainRead stored = co_await keychainReadWithinLimit(kTokenAccount);
    if (stored.value) co_return stored.value;
    // A keyring that has not answered may well hold a token: a registration
    // now would replace it.
    if (!stored.answered) co_return std::nullopt;
    auto registration = registerDevice();
    co_return co_await registration;
}

QCoro::Task<BackendAnswer> BackendClient::fetchConfig() {
    const TimeService& time = TimeService::shared();
    // A cached config younger than kConfigTTL is returned without touching the keychain or the
    // network; the age is measured on the monotonic clock.
    if (configCache_ && configFetchedAt_ && time.monotonic() - *configFetchedAt_ < kConfigTTL) {
        co_return copyOf(configCache_);
    }

    const std::optional<QString> token = co_await tokenOrRegister();
    // Without a token the older cache is returned, possibly empty and even past its TTL.
    if (!token) co_return copyOf(configCache_);

    BackendAnswer answer =
        co_await request(QStringLiteral("GET"), QStringLiteral("/config"), std::nullopt, token);
    // A refused token is replaced by registering again, and the fetch is retried once with the new
    // one; if registration fails, the refused answer is kept and the cache is returned below.
    if (isRefused(answer)) {
        if (const std::optional<QString> fresh = co_await registerDevice()) {
            answer = co_await request(QStringLiteral("GET"), QStringLiteral("/config"),
                                      std::nullopt, fresh);
        }
    }

    // Only an answer with the Groq key replaces the cache, so a partial or failed
    // fetch never wipes out keys that worked.
    if (answer && answer->contains(QLatin1String(ConfigKeys::groqApiKey))) {
        configCache_ = answer;
        configFetchedAt_ = TimeService::shared().monotonic();
        log(QStringLiteral("[Pralo] Backend: config fetched"));
        co_return answer;
    }
    co_return copyOf(configCache_);
}

QCoro::Task<> BackendClient::heartbeat() {
    // keychainLoad rather than tokenOrRegister: a heartbeat never registers a device that has no
    // token.
    const std::optional<QString> token = co_await keychainLoad(kTokenAccount);
    if (!token) co_return;
    const QJsonObject body{{QStringLiteral("app_version"), host_info::appVersion()}};
    const BackendAnswer answer =
        co_await request(QStringLiteral("POST"), QStringLiteral("/heartbeat"), body, token);
    // The new token serves the next heartbeat; this one is not repeated.
    if (isRefused(answer)) co_await registerDevice();
}

QCoro::Task<> BackendClient::sendEvent(QString eventType) {
    const std::optional<QString> token = co_await tokenOrRegister();
    if (!token) co_return;
    const QJsonObject body{{QStringLiteral("event_type"), eventType}};
    // The answer is not checked; the event is logged as sent whatever came back.
    co_await request(QStringLiteral("POST"), QStringLiteral("/event"), body, token);
    log(QStringLiteral("[Pralo] Backend: event sent — ") + eventType);
}

QCoro::Task<> BackendClient::login(QString email, QString name) {
    const std::optional<QString> token = co_await tokenOrRegister();
    if (!token) co_return;
    const QJsonObject body{
        {QStringLiteral("email"), email},
        {QStringLiteral("name"), name},
        {QStringLiteral("device_id"), Config::shared().deviceId},
    };
    co_await request(QStringLiteral("POST"), QStringLiteral("/login"), body, token);
    log(QStringLiteral("[Pralo] Backend: login sent for ") + logExcerpt(email));
}

QCoro::Task<> BackendClient::syncProfile() {
    const std::optional<QString> token = co_await tokenOrRegister();
    if (!token) co_return;
    const Config& config = Config::shared();
    const QJsonObject body{
        {QStringLiteral("device_id"), config.deviceId},
        {QStringLiteral("profession"), config.profession},
        {QStringLiteral("profession_role"), config.professionRole},
        {QStringLiteral("profession_specialties"),
         QJsonArray::fromStringList(config.professionSpecialties)},
        {QStringLiteral("dictation_types"), QJsonArray::fromStringList(config.dictationTypes)},
        {QStringLiteral("practice_areas"), QJsonArray::fromStringList(config.lawyerPracticeAreas)},
        {QStringLiteral("dictation_mode"), config.dictationMode},
    };
    const BackendAnswer answer =
        co_await request(QStringLiteral("POST"), QStringLiteral("/profile"), body, token);
    if (isSuccess(answer)) log(QStringLiteral("[Pralo] Backend: profile synced"));
}

QCoro::Task<bool> BackendClient::sendMeetingEmail(QString email, QString subject, QJsonObject notes,
                                                  QString meetingDate, QString duration,
                                                  QString userNotes,
                                                  std::optional<QString> transcript,
                                                  QStringList additionalRecipients) {
    // Like heartbeat, only an existing token is used and a 401 is not retried; the caller learns
    // only whether it succeeded.
    const std::optional<QString> token = co_await keychainLoad(kTokenAccount);
    if (!token) co_return false;
    QJsonObject envelope{
        {QStringLiteral("email"), email},       {QStringLiteral("subject"), subject},
        {QStringLiteral("notes"), notes},       {QStringLiteral("meeting_date"), meetingDate},
        {QStringLiteral("duration"), duration},
    };
    // Optional fields are left out when empty or absent instead of being sent blank.
    if (!userNotes.isEmpty()) envelope.insert(QStringLiteral("user_notes"), userNotes);
    if (transcript) envelope.insert(QStringLiteral("transcript"), *transcript);
    if (!additionalRecipients.isEmpty()) {
        envelope.insert(QStringLiteral("additional_recipients"),
                        QJsonArray::fromStringList(additionalRecipients));
    }
    const BackendAnswer answer =
        co_await request(QStringLiteral("POST"), QStringLiteral("/meeting/email"), envelope, token);
    co_return isSuccess(answer);
}

QCoro::Task<BackendAnswer> BackendClient::syncStats() {
    // While a sync runs, later callers start none of their own: they ask for one more run and
    // wait, and all of them resume with the last run's result.
    if (syncRunning_) {
        // The running sync may already have read the unsynced entries; one more
        // run afterwards carries whatever this caller wanted sent.
        syncAgain_ = true;
        // A named awaiter: g++ 12 destroys braced temporaries in a co_await twice.
        SyncWaiter running{this};
        co_return co_await running;
    }
    syncRunning_ = true;
    BackendAnswer result;
    // Repeats while any caller asked again during a run, e.g. two callers arriving during the
    // first run cause exactly one extra run.
    do {
        syncAgain_ = false;
        result = co_await syncStatsOnce();
    } while (syncAgain_);
    syncRunning_ = false;
    lastSyncResult_ = result;

    // Waiters are swapped out before they resume, so a resumed waiter that calls syncStats again
    // cannot change the list being walked.
    std::vector<std::coroutine_handle<>> waiters;
    waiters.swap(syncWaiters_);
    for (std::coroutine_handle<> waiter : waiters) waiter.resume();
    co_return result;
}

QCoro::Task<BackendAnswer> BackendClient::syncStatsOnce() {
    const std::optional<QString> token = co_await tokenOrRegister();
    if (!token) co_return std::nullopt;

    // The entries are read once; sentIds holds only their string ids, the ones markSynced will
    // get.
    const QList<QJsonObject> records = unsyncedEntries();
    QJsonArray entries;
    QSet<QString> sentIds;
    for (const QJsonObject& record : records) {
        entries.append(syncEntry(record));
        const QJsonValue id = record.value(QLatin1String("entry_id"));
        if (id.isString()) sentIds.insert(id.toString());
    }
    const QJsonObject body{
        {QStringLiteral("entries"), entries},
        {QStringLiteral("baseline"), statsBaseline()},
    };

    BackendAnswer answer =
        co_await request(QStringLiteral("POST"), QStringLiteral("/stats/sync"), body, token);
    // On a refused token, register once, and give up with nothing if that fails.
    if (isRefused(answer)) {
        const std::optional<QString> fresh = co_await registerDevice();
        if (!fresh) co_return std::nullopt;
        answer =
            co_await request(QStringLiteral("POST"), QStringLiteral("/stats/sync"), body, fresh);
    }
    // A failed sync marks and merges nothing, so the same entries are sent again next time.
    if (!isSuccess(answer)) co_return std::nullopt;

    // Only what was sent is marked: entries recorded meanwhile go with the next sync.
    if (!records.isEmpty()) markSynced(sentIds);
    // The server's answer is merged only after a successful sync.
    mergeServerStats(*answer);
    log(QStringLiteral("[Pralo] Stats: synced %1 entries, merged from server").arg(records.size()));
    co_return answer;
}

}  // namespace pralo
