/*
 * Puts a fake of the service's HTTP API on top of FakeHttpServer, with each endpoint registered
 * under "/api/v1". A request passes through the wrapper from `route`, then `answer`, which first
 * applies any scripted failure from `takeFailure`/`failureReply`, then checks the bearer token and
 * parses the JSON body, and only then runs the endpoint's own lambda. All state that tests read
 * back (issued and valid tokens, recorded bodies, merged stats entries, failure scripts, sign-in
 * answers, the trace callback) is shared between the server's threads and the test thread under
 * `mutex_`. `statsAnswerLocked` builds the sync answer from the merged entries and the last
 * baseline.
 */
#include "support/fake_backend.h"

#include <algorithm>

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonValue>

namespace pralo::test {

namespace {

// Callers pass paths without this prefix, for example "/config", and the server and its journal
// see "/api/v1/config".
const QString kPrefix = QStringLiteral("/api/v1");

QByteArray toJson(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

FakeReply jsonReply(int status, const QJsonObject& object) {
    return FakeReply::json(status, toJson(object));
}

FakeReply okReply() {
    return jsonReply(200, QJsonObject{{QStringLiteral("ok"), true}});
}

FakeReply badRequest(const QString& detail) {
    return jsonReply(400, QJsonObject{{QStringLiteral("detail"), detail}});
}

// A missing key and a value of another JSON type (number, null, object) both count as absent.
bool isStringField(const QJsonObject& body, const char* key) {
    return body.value(QLatin1String(key)).isString();
}

// Turns an ISO timestamp into the local calendar day, so an entry stamped in UTC just before
// midnight can count for the next day in a zone east of UTC. Text that does not parse yields an
// empty string, and that entry is then left out of the daily counters.
QString localDay(const QString& ts) {
    const QDateTime moment = QDateTime::fromString(ts, Qt::ISODate);
    if (!moment.isValid()) return {};
    return moment.toLocalTime().date().toString(QStringLiteral("yyyy-MM-dd"));
}

}  // namespace

FakeBackend::FakeBackend() {
    config_ = QJsonObject{
        {QStringLiteral("groq_api_key"), QStringLiteral("groq-test-key")},
        {QStringLiteral("gemini_api_key"), QStringLiteral("gemini-test-key")},
        {QStringLiteral("deepgram_api_key"), QStringLiteral("deepgram-test-key")},
        {QStringLiteral("xai_api_key"), QStringLiteral("xai-test-key")},
        {QStringLiteral("transcription_provider"), QStringLiteral("groq")},
    };

    // Registration is the one POST that needs no token, because it is how a client gets its token.
    route("POST", QStringLiteral("/register"), false,
          [this](const RecordedRequest&, const QJsonObject& body) {
              std::lock_guard<std::mutex> lock(mutex_);
              // While closed, the request is refused before its body is checked, and nothing is
              // recorded.
              if (!registrationOpen_) {
                  return jsonReply(500, QJsonObject{{QStringLiteral("detail"),
                                                     QStringLiteral("registration closed")}});
              }
              if (!isStringField(body, "device_id")) return badRequest("device_id missing");
              bodies_[QStringLiteral("/register")].append(body);
              // Numbering follows the count of tokens ever issued, so after `revokeTokens` the
              // third registration still gets "token-3" and no token is handed out twice.
              const QString token = QStringLiteral("token-%1").arg(issued_.size() + 1);
              issued_.append(token);
              // Only tokens in `valid_` pass the bearer check in `answer`; `revokeTokens` empties
              // this set but leaves `issued_` alone.
              valid_.insert(token);
              return jsonReply(200, QJsonObject{{QStringLiteral("token"), token}});
          });

    route("GET", QStringLiteral("/config"), true,
          [this](const RecordedRequest&, const QJsonObject&) {
              std::lock_guard<std::mutex> lock(mutex_);
              return jsonReply(200, config_);
          });

    // Registers a POST endpoint that only checks that the listed fields are strings, names the
    // first missing one in a 400, and records accepted bodies under their path.
    auto recordOnly = [this](const QString& path, std::vector<const char*> stringFields) {
        route(
            "POST", path, true,
            [this, path, stringFields](const RecordedRequest&, const QJsonObject& body) {
                for (const char* field : stringFields) {
                    if (!isStringField(body, field)) {
                        return badRequest(QString::fromLatin1(field) + QStringLiteral(" missing"));
                    }
                }
                // Validation reads only the request body, so the lock is taken just for the shared
                // map.
                std::lock_guard<std::mutex> lock(mutex_);
                bodies_[path].append(body);
                return okReply();
            });
    };
    recordOnly(QStringLiteral("/heartbeat"), {"app_version"});
    recordOnly(QStringLiteral("/event"), {"event_type"});
    recordOnly(QStringLiteral("/login"), {"email", "name", "device_id"});
    recordOnly(QStringLiteral("/profile"), {"device_id", "profession", "dictation_mode"});

    // Entries are merged by `entry_id`: a later sync carrying the same id replaces that entry
    // whole. Entries whose id is empty or not a string are skipped, yet the body is still
    // recorded.
    route("POST", QStringLiteral("/stats/sync"), true,
          [this](const RecordedRequest&, const QJsonObject& body) {
              if (!body.value(QLatin1String("entries")).isArray() ||
                  !body.value(QLatin1String("baseline")).isObject()) {
                  return badRequest("entries and baseline required");
              }
              std::lock_guard<std::mutex> lock(mutex_);
              bodies_[QStringLiteral("/stats/sync")].append(body);
              for (const QJsonValue& value : body.value(QLatin1String("entries")).toArray()) {
                  const QJsonObject entry = value.toObject();
                  const QString id = entry.value(QLatin1String("entry_id")).toString();
                  if (!id.isEmpty()) entries_[id] = entry;
              }
              // The baseline is replaced by each sync, not merged with the previous one.
              baseline_ = body.value(QLatin1String("baseline")).toObject();
              // Computed under the same lock as the merge, so the answer already includes this
              // sync's entries.
              return jsonReply(200, statsAnswerLocked());
          });

    route("POST", QStringLiteral("/meeting/email"), true,
          [this](const RecordedRequest&, const QJsonObject& body) {
              // The order of this list decides which missing field the 400 names when several are
              // absent.
              for (const char* field : {"email", "subject", "meeting_date", "duration"}) {
                  if (!isStringField(body, field)) {
                      return badRequest(QString::fromLatin1(field) + QStringLiteral(" missing"));
                  }
              }
              if (!body.value(QLatin1String("notes")).isObject())
                  return badRequest("notes missing");
              if (!body.value(QLatin1String("email")).toString().contains(QLatin1Char('@'))) {
                  return badRequest("invalid email");
              }
              std::lock_guard<std::mutex> lock(mutex_);
              bodies_[QStringLiteral("/meeting/email")].append(body);
              return jsonReply(
                  200, QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("queued"), true}});
          });

    // Precedence: an answer set for this session, then the answer set for every session, then
    // "pending". An empty or absent session parameter is a 400.
    route("GET", QStringLiteral("/auth/apple/status"), false,
          [this](const RecordedRequest& request, const QJsonObject&) {
              const QString session = request.queryItem(QStringLiteral("session"));
              std::lock_guard<std::mutex> lock(mutex_);
              if (session.isEmpty()) return badRequest("session missing");
              const auto found = appleSessions_.find(session);
              if (found != appleSessions_.end()) return jsonReply(200, found->second);
              if (appleAll_) return jsonReply(200, *appleAll_);
              return jsonReply(200,
                               QJsonObject{{QStringLiteral("status"), QStringLiteral("pending")}});
          });
}

FakeBackend::~FakeBackend() = default;

// Each route answers on the full prefixed path. The trace callback is copied under the lock and
// called after it is released, so a callback that calls back into this object cannot deadlock on
// the non-recursive `mutex_`.
void FakeBackend::route(const QByteArray& method, const QString& path, bool needsToken, Body body) {
    server_.on(
        method, (kPrefix + path).toUtf8(),
        [this, method, path, needsToken, body](const RecordedRequest& request) {
            FakeReply reply = answer(method, path, needsToken, body, request);
            std::function<void(const QString&)> trace;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                trace = trace_;
            }
            if (trace) {
                // One line per request, for example "POST /api/v1/register -> 200", or "->
                // dropped" when the connection is closed unanswered.
                trace(QString::fromLatin1(method) + QLatin1Char(' ') + kPrefix + path +
                      QStringLiteral(" -> ") +
                      (reply.drop ? QStringLiteral("dropped") : QString::number(reply.status)));
            }
            return reply;
        });
}

FakeReply FakeBackend::answer(const QByteArray&, const QString& path, bool needsToken,
                              const Body& body, const RecordedRequest& request) {
    // A scripted failure wins before the token check, so a failing endpoint fails even for a
    // request without a token, and each request uses up one queued failure. `Slow` alone goes on
    // to the normal answer.
    const std::optional<Failure> failure = takeFailure(path);
    if (failure && *failure != Failure::Slow) return failureReply(*failure);

    FakeReply reply = [&] {
        if (needsToken) {
            const QByteArray auth = request.header("Authorization");
            // "Bearer " is seven bytes long. Any other scheme or a missing header yields an empty
            // token, which is never in `valid_`.
            const QString token =
                auth.startsWith("Bearer ") ? QString::fromUtf8(auth.mid(7)) : QString();
            std::lock_guard<std::mutex> lock(mutex_);
            if (!valid_.count(token)) {
                return jsonReply(401, QJsonObject{{QStringLiteral("detail"),
                                                   QStringLiteral("invalid or expired token")}});
            }
        }
        QJsonObject object;
        // A GET may have no body. A POST without one, or a body that is not a JSON object (an
        // array, for example), gets a 400 before the endpoint lambda runs.
        if (!request.body.isEmpty()) {
            QJsonParseError error;
            const QJsonDocument document = QJsonDocument::fromJson(request.body, &error);
            if (error.error != QJsonParseError::NoError || !document.isObject()) {
                return badRequest("body is not a JSON object");
            }
            object = document.object();
        } else if (request.method == "POST") {
            return badRequest("body missing");
        }
        return body(request, object);
    }();

    // Only `Failure::Slow` reaches this point with a failure set, so only it gets the delay, added
    // to whatever answer came back, 401 included.
    if (failure) {
        std::lock_guard<std::mutex> lock(mutex_);
        reply.delay = slowDelay_;
    }
    return reply;
}

// Queued one-shot failures are used first, oldest first; once a path's queue is empty, its
// standing failure applies. For example, `failNext(p, ServerError, 2)` with `failAlways(p,
// Dropped)` gives two 500s and then drops every later request.
std::optional<FakeBackend::Failure> FakeBackend::takeFailure(const QString& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto next = nextFailures_.find(path);
    if (next != nextFailures_.end() && !next->second.empty()) {
        const Failure failure = next->second.front();
        next->second.erase(next->second.begin());
        return failure;
    }
    const auto always = alwaysFailures_.find(path);
    if (always != alwaysFailures_.end()) return always->second;
    return std::nullopt;
}

// `answer` never passes `Slow` here. If it were passed, it would fall through to a plain {"ok":
// true}.
FakeReply FakeBackend::failureReply(Failure failure) const {
    switch (failure) {
        case Failure::Unauthorized:
            return jsonReply(
                401, QJsonObject{{QStringLiteral("detail"), QStringLiteral("token expired")}});
        case Failure::ServerError:
            return jsonReply(
                500, QJsonObject{{QStringLiteral("detail"), QStringLiteral("internal error")}});
        case Failure::NotJson:
            return FakeReply::text(200, "<html><body>Bad gateway</body></html>")
                .header("Content-Type", "text/html");
        case Failure::Dropped: {
            FakeReply reply;
            reply.drop = true;
            return reply;
        }
        case Failure::Slow:
            break;
    }
    return okReply();
}

void FakeBackend::setConfig(const QJsonObject& config) {
    std::lock_guard<std::mutex> lock(mutex_);
    config_ = config;
}

QJsonObject FakeBackend::config() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return config_;
}

QStringList FakeBackend::issuedTokens() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return issued_;
}

void FakeBackend::revokeTokens() {
    std::lock_guard<std::mutex> lock(mutex_);
    valid_.clear();
}

void FakeBackend::setRegistrationOpen(bool open) {
    std::lock_guard<std::mutex> lock(mutex_);
    registrationOpen_ = open;
}

// A `times` of zero or less queues nothing. Calls add to the same path's queue in order.
void FakeBackend::failNext(const QString& path, Failure failure, int times) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int i = 0; i < times; ++i) nextFailures_[path].push_back(failure);
}

// Replaces any standing failure set earlier for this path.
void FakeBackend::failAlways(const QString& path, Failure failure) {
    std::lock_guard<std::mutex> lock(mutex_);
    alwaysFailures_[path] = failure;
}

void FakeBackend::clearFailures() {
    std::lock_guard<std::mutex> lock(mutex_);
    nextFailures_.clear();
    alwaysFailures_.clear();
}

void FakeBackend::setSlowDelay(std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> lock(mutex_);
    slowDelay_ = delay;
}

void FakeBackend::setAppleStatus(const QString& session, const QJsonObject& answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    appleSessions_[session] = answer;
}

void FakeBackend::setAppleStatusForAll(const QJsonObject& answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    appleAll_ = answer;
}

// Each accessor returns a copy of the bodies accepted on its path, or an empty list when none were
// accepted.
#define FAKE_BACKEND_BODIES(name, path)                                       \
    QList<QJsonObject> FakeBackend::name() const {                            \
        std::lock_guard<std::mutex> lock(mutex_);                             \
        const auto found = bodies_.find(QStringLiteral(path));                \
        return found == bodies_.end() ? QList<QJsonObject>() : found->second; \
    }
FAKE_BACKEND_BODIES(registrations, "/register")
FAKE_BACKEND_BODIES(heartbeats, "/heartbeat")
FAKE_BACKEND_BODIES(events, "/event")
FAKE_BACKEND_BODIES(logins, "/login")
FAKE_BACKEND_BODIES(profiles, "/profile")
FAKE_BACKEND_BODIES(statsSyncs, "/stats/sync")
FAKE_BACKEND_BODIES(meetingEmails, "/meeting/email")
#undef FAKE_BACKEND_BODIES

size_t FakeBackend::requestCount(const QString& path) const {
    // The journal records every request, rejected and failed ones included, so this counts
    // attempts rather than accepted bodies.
    const QByteArray full = (kPrefix + path).toUtf8();
    const std::vector<RecordedRequest> requests = server_.requests();
    return static_cast<size_t>(
        std::count_if(requests.begin(), requests.end(),
                      [&](const RecordedRequest& r) { return r.path == full; }));
}

std::map<QString, QJsonObject> FakeBackend::serverEntries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
}

QJsonObject FakeBackend::statsAnswer() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return statsAnswerLocked();
}

void FakeBackend::setTrace(std::function<void(const QString&)> trace) {
    std::lock_guard<std::mutex> lock(mutex_);
    trace_ = std::move(trace);
}

// The caller must hold `mutex_`. Missing words or duration read as 0. Totals, daily counters and
// history all come from the merged entries, so resending an entry does not count it twice.
QJsonObject FakeBackend::statsAnswerLocked() const {
    qint64 words = 0;
    double duration = 0;
    std::map<QString, QJsonObject> daily;
    std::vector<QJsonObject> history;
    for (const auto& [id, entry] : entries_) {
        const qint64 entryWords = entry.value(QLatin1String("words")).toInteger();
        const double entryDuration = entry.value(QLatin1String("duration")).toDouble();
        words += entryWords;
        duration += entryDuration;
        const QString day = localDay(entry.value(QLatin1String("ts")).toString());
        if (!day.isEmpty()) {
            // The first entry of a day creates an empty object, so its counters start from 0.
            QJsonObject& counters = daily[day];
            counters[QStringLiteral("words")] =
                counters.value(QLatin1String("words")).toInteger() + entryWords;
            counters[QStringLiteral("sessions")] =
                counters.value(QLatin1String("sessions")).toInteger() + 1;
            counters[QStringLiteral("duration")] =
                counters.value(QLatin1String("duration")).toDouble() + entryDuration;
        }
        // The stored `entry_type` is answered under the key "type".
        history.push_back(QJsonObject{
            {QStringLiteral("entry_id"), id},
            {QStringLiteral("ts"), entry.value(QLatin1String("ts"))},
            {QStringLiteral("words"), entryWords},
            {QStringLiteral("duration"), entryDuration},
            {QStringLiteral("wpm"), entry.value(QLatin1String("wpm")).toDouble()},
            {QStringLiteral("text_preview"), entry.value(QLatin1String("text_preview"))},
            {QStringLiteral("type"), entry.value(QLatin1String("entry_type"))},
        });
    }
    // Newest first, like the application's own history.
    std::stable_sort(history.begin(), history.end(),
                     [](const QJsonObject& a, const QJsonObject& b) {
                         // Timestamps are compared as text, which orders ISO timestamps of one
                         // format by time. The stable sort keeps equal timestamps in the map's
                         // `entry_id` order.
                         return a.value(QLatin1String("ts")).toString() >
                                b.value(QLatin1String("ts")).toString();
                     });

    // The device's own totals may predate the entries the server has seen.
    auto atLeast = [this](const char* key, double own) {
        // Each total is the larger of the merged sum and the baseline's value (0 when the key is
        // missing). For example, a baseline "total_words" of 500 with entries summing to 120
        // answers 500, while entries summing to 800 answer 800.
        return std::max(own, baseline_.value(QLatin1String(key)).toDouble());
    };
    QJsonObject dailyObject;
    // The map's ordering puts the days in ascending "yyyy-MM-dd" order.
    for (const auto& [day, counters] : daily) dailyObject.insert(day, counters);
    QJsonArray historyArray;
    for (const QJsonObject& entry : history) historyArray.append(entry);
    return QJsonObject{
        {QStringLiteral("total_words"),
         static_cast<qint64>(atLeast("total_words", static_cast<double>(words)))},
        {QStringLiteral("total_sessions"),
         static_cast<qint64>(atLeast("total_sessions", static_cast<double>(entries_.size())))},
        {QStringLiteral("total_duration_secs"), atLeast("total_duration_secs", duration)},
        {QStringLiteral("days_active"),
         static_cast<qint64>(atLeast("days_active", static_cast<double>(daily.size())))},
        {QStringLiteral("daily"), dailyObject},
        {QStringLiteral("history"), historyArray},
    };
}

}  // namespace pralo::test
