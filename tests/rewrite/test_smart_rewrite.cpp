// The language-model client against loopback Gemini and Groq servers:
// request shape, key lookup, provider routing, answer handling, the requests
// sent again on failures that may pass, the rewrite's refusal guard and
// timing, and the AI command and memory recall.
// Every test ends by checking that no key reached the log.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "backend/backend_client.h"
#include "core/config.h"
#include "core/paths.h"
#include "core/stats_store.h"
#include "core/stats_sync.h"
#include "rewrite/expected_prompts.h"
#include "rewrite/smart_rewrite.h"
#include "support/environment_guard.h"
#include "support/fake_backend.h"
#include "support/fake_http_server.h"
#include "support/manual_time_service.h"
#include "support/memory_secret_store.h"
#include "support/run_task.h"
#include "support/temp_home.h"

namespace pralo {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using test::FakeHttpServer;
using test::FakeReply;
using test::RecordedRequest;

// Paths the fake servers answer on; the client joins them to the base URLs the fixture puts in
// PRALO_GEMINI_URL and PRALO_GROQ_URL.
const QByteArray kGeminiPath = "/v1beta/models/gemini-2.0-flash:generateContent";
const QByteArray kGroqPath = "/openai/v1/chat/completions";
// Both keys contain "SECRET", so TearDown can catch these or any other test key in the log with
// one search.
const QString kGeminiKey = u"gem-SECRET-4f9a"_s;
const QString kGroqKey = u"groq-SECRET-77c1"_s;

// The smallest success body the client reads: the text sits at
// candidates[0].content.parts[0].text.
QByteArray geminiAnswer(const QString& text) {
    const QJsonObject part{{u"text"_s, text}};
    const QJsonObject candidate{
        {u"content"_s, QJsonObject{{u"parts"_s, QJsonArray{part}}, {u"role"_s, u"model"_s}}}};
    return QJsonDocument(QJsonObject{{u"candidates"_s, QJsonArray{candidate}}}).toJson();
}

// The same for Groq: the text sits at choices[0].message.content.
QByteArray groqAnswer(const QString& text) {
    const QJsonObject choice{
        {u"message"_s, QJsonObject{{u"role"_s, u"assistant"_s}, {u"content"_s, text}}}};
    return QJsonDocument(QJsonObject{{u"choices"_s, QJsonArray{choice}}}).toJson();
}

// A body that is not a JSON object parses to an empty object, which then fails any comparison.
QJsonObject bodyOf(const RecordedRequest& request) {
    return QJsonDocument::fromJson(request.body).object();
}

// Holds a scripted answer back until the test lets it go, so the test can
// move virtual time while a request is in flight.
class Gate {
public:
    // Opening in the destructor releases a server thread still blocked in wait() when a test ends
    // early.
    ~Gate() { open(); }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // The predicate returns at once if open() already ran, and keeps spurious wakeups from letting
    // the answer through.
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// Every test of this fixture and its subclasses starts with fresh fake servers, no key variables,
// default settings and a backend client of its own; the environment guard, secret store and manual
// clock are members, so they end with the test object.
class SmartRewriteTest : public test::TempHomeTest {
protected:
    SmartRewriteTest() {
        // The servers come first so their URLs are in the environment before any request can go
        // out.
        resetServers();
        // Keys from the real environment are removed; each test sets only what it needs.
        env.unset("GEMINI_API_KEY");
        env.unset("GROQ_API_KEY");
        config = Config();
        useOwnBackend(client);
    }

    // The backend client keeps the configuration it fetched; each test asks a
    // backend client of its own, never the one of the process.
    void useOwnBackend(SmartRewrite& rewrite) {
        // The client awaits this coroutine to get the backend configuration; tests that need other
        // answers replace it.
        rewrite.setConfigSource([this] { return backendClient.fetchConfig(); });
    }

    // Runs after each test whatever it did, including in subclasses that override only SetUp.
    void TearDown() override {
        const QString logText = this->logText();
        EXPECT_FALSE(logText.contains(kGeminiKey)) << logText.toStdString();
        EXPECT_FALSE(logText.contains(kGroqKey)) << logText.toStdString();
        // "SECRET" also catches keys taken from the backend or the keychain, which are not these
        // two constants.
        EXPECT_FALSE(logText.contains(u"SECRET"_s)) << logText.toStdString();
    }

    // Reads the whole log each time; tests count lines before a step and compare only what
    // follows.
    QString logText() const { return QString::fromUtf8(test::readAll(Paths::logFile())); }
    QStringList logLines() const { return logText().split(u'\n', Qt::SkipEmptyParts); }

    // Only sets; a key left out stays as the environment already has it.
    void useKeys(bool geminiKey, bool groqKey) {
        if (geminiKey) env.set("GEMINI_API_KEY", kGeminiKey.toUtf8());
        if (groqKey) env.set("GROQ_API_KEY", kGroqKey.toUtf8());
    }

    // Fresh servers with empty scripts and journals.
    void resetServers() {
        // Replacing the pointers destroys the old servers, and the environment is then pointed at
        // the new ports.
        gemini = std::make_unique<FakeHttpServer>();
        groq = std::make_unique<FakeHttpServer>();
        env.set("PRALO_GEMINI_URL", gemini->baseUrl().toUtf8());
        env.set("PRALO_GROQ_URL", groq->baseUrl().toUtf8());
    }

    // Runs a task to its end. Virtual time moves only while one of our own
    // pauses is pending, so request durations read as zero.
    template <typename T>
    T run(QCoro::Task<T> task) {
        // drive starts the coroutine and stores its result in out; the loop pumps events in 5 ms
        // slices for at most 30 s of real time, then records a failure and returns a default T.
        test::detail::Outcome<T> out;
        auto driver = test::detail::drive(std::move(task), &out);
        QElapsedTimer guard;
        guard.start();
        while (!out.done && guard.elapsed() < 30000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            // Virtual time moves by 100 ms only when a timer is pending, so retry pauses pass
            // quickly while requests themselves take no virtual time.
            if (!out.done && time.pendingTimers() > 0) time.advance(100ms);
        }
        EXPECT_TRUE(out.done) << "task did not finish";
        return out.value ? std::move(*out.value) : T{};
    }

    // Fixed "system" and "user" prompts keep request bodies exactly comparable.
    Completion complete(const QString& model) {
        config.smartRewriteModel = model;
        return run(client.complete(u"system"_s, u"user"_s));
    }

    test::EnvironmentGuard env;
    test::ManualTimeService time;
    test::MemorySecretStore store;
    test::ScopedSecretStore scopedStore{&store};
    // Held by pointer so resetServers can swap them during a test.
    std::unique_ptr<FakeHttpServer> gemini;
    std::unique_ptr<FakeHttpServer> groq;
    // The backend client is declared before the rewrite client, whose config source calls its
    // fetchConfig.
    Config& config = Config::shared();
    BackendClient backendClient;
    SmartRewrite client;
};

// ---- Requests ---------------------------------------------------------------

TEST_F(SmartRewriteTest, GeminiRequestCarriesTheKeyInAHeaderOnly) {
    // Only the Gemini key is set, so the request counts show the client picked Gemini.
    useKeys(true, false);
    gemini->on("POST", kGeminiPath, FakeReply::json(200, geminiAnswer(u" \n Hello\nthere \n"_s)));

    const Completion result = complete(u"gemini"_s);
    ASSERT_TRUE(result.ok());
    // Blanks at both ends are trimmed; the inner line feed stays.
    EXPECT_EQ(*result.text, u"Hello\nthere"_s);

    ASSERT_EQ(gemini->requestCount(), 1u);
    const RecordedRequest request = gemini->lastRequest();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, kGeminiPath);
    EXPECT_TRUE(request.query.isEmpty());
    // The key is neither in the query nor anywhere in the request target; it travels only in
    // x-goog-api-key, and no Authorization header is sent.
    EXPECT_FALSE(request.target.contains(kGeminiKey.toUtf8()));
    EXPECT_EQ(request.header("x-goog-api-key"), kGeminiKey.toUtf8());
    EXPECT_FALSE(request.hasHeader("Authorization"));
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    // Temperature 0.3 and an output limit of 4096 tokens.
    const QJsonObject expected{
        {u"system_instruction"_s,
         QJsonObject{{u"parts"_s, QJsonArray{QJsonObject{{u"text"_s, u"system"_s}}}}}},
        {u"contents"_s,
         QJsonArray{QJsonObject{{u"role"_s, u"user"_s},
                                {u"parts"_s, QJsonArray{QJsonObject{{u"text"_s, u"user"_s}}}}}}},
        {u"generationConfig"_s, QJsonObject{{u"temperature"_s, 0.3}, {u"maxOutputTokens"_s, 4096}}},
    };
    EXPECT_EQ(bodyOf(request), expected);
    // The body is sent compact, without a single line feed.
    EXPECT_FALSE(request.body.contains('\n'));  // compact
    EXPECT_EQ(groq->requestCount(), 0u);
}

// Both keys are set, yet the explicit "groq" setting sends nothing to Gemini.
TEST_F(SmartRewriteTest, GroqRequestShape) {
    useKeys(true, true);
    groq->on("POST", kGroqPath, FakeReply::json(200, groqAnswer(u"\tDone.\n"_s)));

    const Completion result = complete(u"groq"_s);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(*result.text, u"Done."_s);

    ASSERT_EQ(groq->requestCount(), 1u);
    const RecordedRequest request = groq->lastRequest();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, kGroqPath);
    EXPECT_EQ(request.header("Authorization"), "Bearer " + kGroqKey.toUtf8());
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    // The same temperature and token limit under the chat-completions names, with a fixed model.
    const QJsonObject expected{
        {u"model"_s, u"llama-3.3-70b-versatile"_s},
        {u"messages"_s,
         QJsonArray{QJsonObject{{u"role"_s, u"system"_s}, {u"content"_s, u"system"_s}},
                    QJsonObject{{u"role"_s, u"user"_s}, {u"content"_s, u"user"_s}}}},
        {u"temperature"_s, 0.3},
        {u"max_tokens"_s, 4096},
    };
    EXPECT_EQ(bodyOf(request), expected);
    EXPECT_EQ(gemini->requestCount(), 0u);
}

// Replies that give no usable text, sorted by kind: a 200 JSON body of the wrong shape is
// ParseError, a 200 body that is not JSON is InvalidJson, and any other status is ApiError with
// the status and body in its description; a body that is not UTF-8 shows as empty.
TEST_F(SmartRewriteTest, AnswersThatAreNotText) {
    using Kind = SmartRewriteError::Kind;
    struct Case {
        const char* name;
        QString model;
        FakeReply reply;
        Kind kind;
        // The InvalidJson rows leave it empty, so only their kind is checked.
        QString description;  // empty: not checked
    };
    const std::vector<Case> cases = {
        {"gemini empty candidates", u"gemini"_s, FakeReply::json(200, R"({"candidates": []})"),
         Kind::ParseError, u"parseError"_s},
        {"gemini null content", u"gemini"_s,
         FakeReply::json(200, R"({"candidates": [{"content": null}]})"), Kind::ParseError,
         u"parseError"_s},
        {"gemini text not a string", u"gemini"_s,
         FakeReply::json(200, R"({"candidates": [{"content": {"parts": [{"text": 5}]}}]})"),
         Kind::ParseError, u"parseError"_s},
        {"gemini top level array", u"gemini"_s, FakeReply::json(200, "[1, 2]"), Kind::ParseError,
         u"parseError"_s},
        {"gemini non-JSON 200",
         u"gemini"_s,
         FakeReply::text(200, "<html>ok</html>"),
         Kind::InvalidJson,
         {}},
        {"gemini empty 200", u"gemini"_s, FakeReply::text(200, ""), Kind::InvalidJson, {}},
        {"gemini 400", u"gemini"_s, FakeReply::json(400, R"({"error": "bad"})"), Kind::ApiError,
         uR"(apiError(400, "{"error": "bad"}"))"_s},
        {"gemini 503", u"gemini"_s, FakeReply::text(503, "overloaded"), Kind::ApiError,
         uR"(apiError(503, "overloaded"))"_s},
        {"body that is not UTF-8", u"gemini"_s, FakeReply::text(500, QByteArray("bad \xff\xfe")),
         Kind::ApiError, uR"(apiError(500, ""))"_s},
        {"groq message without content", u"groq"_s,
         FakeReply::json(200, R"({"choices": [{"message": {"role": "assistant"}}]})"),
         Kind::ParseError, u"parseError"_s},
        {"groq null content", u"groq"_s,
         FakeReply::json(200, R"({"choices": [{"message": {"content": null}}]})"), Kind::ParseError,
         u"parseError"_s},
        {"groq choices not an array", u"groq"_s, FakeReply::json(200, R"({"choices": {}})"),
         Kind::ParseError, u"parseError"_s},
        {"groq 429", u"groq"_s, FakeReply::json(429, R"(slow down)"), Kind::ApiError,
         uR"(apiError(429, "slow down"))"_s},
    };
    useKeys(true, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh servers per row so one row's script and request count do not mix with the next.
        resetServers();
        // An answer that may pass is the same at every try.
        if (c.model == u"gemini"_s)
            gemini->on("POST", kGeminiPath, c.reply);
        else
            groq->on("POST", kGroqPath, c.reply);
        const Completion result = complete(c.model);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error->kind(), c.kind);
        if (!c.description.isEmpty()) {
            EXPECT_EQ(result.error->description(), c.description);
        }
    }
}

// Only a Groq key, pointed at an unused loopback port, so every try is refused.
TEST_F(SmartRewriteTest, TransportFailuresPassThrough) {
    useKeys(false, true);
    env.set("PRALO_GROQ_URL", "http://127.0.0.1:" + QByteArray::number(test::unusedLoopbackPort()));
    const Completion refused = complete(u"groq"_s);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error->kind(), SmartRewriteError::Kind::Transport);
    EXPECT_EQ(refused.error->transportError(), HttpError::Refused);
    // A refused connection counts as a failure that may pass: three attempts in all.
    EXPECT_EQ(refused.attempts, 3) << "a refused connection may pass";
    // The description names the error, not the address it failed on.
    EXPECT_FALSE(refused.error->description().contains(u"127.0.0.1"_s));
}

// A retry may go out after whoever asked has gone, along with the clock it
// asked under (a window's run, a test's virtual time): the request keeps its
// own count and reads the clock in use when it goes out.
TEST_F(SmartRewriteTest, ARetryThatOutlivesItsAskerTouchesNothingOfIt) {
    // The handler counts calls in a shared atomic and holds the first call at the gate; shared
    // pointers keep both alive for as long as the handler needs them.
    useKeys(false, true);
    config.smartRewriteModel = u"groq"_s;
    auto gate = std::make_shared<Gate>();
    auto asked = std::make_shared<std::atomic<int>>(0);
    groq->on("POST", kGroqPath, [gate, asked](const RecordedRequest&) {
        // Any call after the first answers at once.
        if (++*asked > 1) return FakeReply::json(200, groqAnswer(u"Second time."_s));
        gate->wait();
        // The first call answers 503, a failure that may pass, so a retry follows.
        return FakeReply::text(503, "busy");
    });
    test::detail::Outcome<Completion> out;
    auto askersClock = std::make_unique<test::ManualTimeService>();
    auto driver = test::detail::drive(client.complete(u"system"_s, u"user"_s), &out);
    // The first request is now in flight and held at the gate.
    ASSERT_TRUE(test::waitUntil([&] { return groq->requestCount() == 1; }));
    // The asker's clock goes; the application's own takes its place.
    askersClock.reset();
    gate->open();
    ASSERT_TRUE(test::waitUntil([&] { return out.done; }));
    ASSERT_TRUE(out.value && out.value->ok());
    EXPECT_EQ(*out.value->text, u"Second time."_s);
    // Two attempts, both counted by the request itself.
    EXPECT_EQ(out.value->attempts, 2);
    EXPECT_EQ(groq->requestCount(), 2u);
}

// A model's answer is plain text before anyone uses it: the rewrite, the AI
// command and the meeting notes all read it through here.
TEST(CompletionOf, AnAnswerLosesItsControlCharacters) {
    // An escape sequence, a bell, a CR-LF and a direction override: the escape and bell characters
    // and the override go, CR-LF becomes a line feed, and the printable rest of each escape
    // sequence stays.
    const QString raw = u"\x1b[31mred\x1b[0m \abell\r\nnext\u202e line"_s;
    const QByteArray body =
        QJsonDocument(
            QJsonObject{{u"choices"_s,
                         QJsonArray{QJsonObject{{u"message"_s,
                                                 QJsonObject{{u"content"_s, raw}}}}}}})
            .toJson();
    HttpResponse response;
    response.status = 200;
    response.body = body;
    // The path walks the JSON: object keys by name and "[0]" for the first array element.
    const Completion result = completionOf(response, {u"choices", u"[0]", u"message", u"content"});
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(*result.text, u"[31mred[0m bell\nnext line"_s);
}

// The HTTP client reports a peer's answer that is not HTTP as a protocol
// failure; that is an answer all the same, not a transport failure.
TEST(CompletionOf, AnswerThatIsNotHttpIsAnApiErrorWithoutStatus) {
    using Kind = SmartRewriteError::Kind;
    struct Case {
        const char* name;
        HttpError error;
        Kind kind;
        QString description;
    };
    // The protocol error becomes ApiError with status 0 and an empty body; the rest stay transport
    // errors with a short text each, and no row has a status.
    const Case cases[] = {
        {"not HTTP", HttpError::Protocol, Kind::ApiError, uR"(apiError(0, ""))"_s},
        {"connection closed", HttpError::ConnectionClosed, Kind::Transport, u"connection closed"_s},
        {"timed out", HttpError::TimedOut, Kind::Transport, u"timed out"_s},
        {"refused", HttpError::Refused, Kind::Transport, u"connection refused"_s},
        {"cancelled", HttpError::Cancelled, Kind::Transport, u"cancelled"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpResponse response;
        response.error = c.error;
        const Completion result =
            completionOf(response, {u"choices", u"[0]", u"message", u"content"});
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error->kind(), c.kind);
        EXPECT_EQ(result.error->status(), 0);
        EXPECT_EQ(result.error->description(), c.description);
    }
}

TEST_F(SmartRewriteTest, KeyWithALineBreakSendsNothing) {
    // A key holding CR-LF would put a second header line into the request.
    env.set("GROQ_API_KEY", "groq-SECRET\r\nX-Injected: 1");
    groq->on("POST", kGroqPath, FakeReply::json(200, groqAnswer(u"x"_s)));
    const Completion result = complete(u"groq"_s);
    ASSERT_FALSE(result.ok());
    // The request is rejected as InvalidRequest before anything is sent.
    EXPECT_EQ(result.error->transportError(), HttpError::InvalidRequest);
    EXPECT_EQ(groq->requestCount(), 0u);
}

// ---- Provider routing and keys ----------------------------------------------

TEST_F(SmartRewriteTest, GeminiWithoutKeyNeverAsksGroq) {
    // A Groq key exists, yet an explicit "gemini" setting without its key ends with NoApiKey and
    // no request to either server.
    useKeys(false, true);
    groq->on("POST", kGroqPath, FakeReply::json(200, groqAnswer(u"groq"_s)));
    const Completion result = complete(u"gemini"_s);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error->kind(), SmartRewriteError::Kind::NoApiKey);
    EXPECT_EQ(groq->requestCount(), 0u);
    EXPECT_EQ(gemini->requestCount(), 0u);
}

// "auto", an empty setting and an unknown name such as "something-else" all try Gemini first when
// its key exists and fall back to Groq; the fallback is logged after Gemini's retry lines.
TEST_F(SmartRewriteTest, AutoRouting) {
    struct Case {
        const char* name;
        QString model;
        bool geminiKey;
        std::optional<FakeReply> geminiReply;
        FakeReply groqReply;
        // nullopt means the row expects Groq's 401 error.
        std::optional<QString> text;  // none: expect Groq's error
        size_t geminiRequests;
        size_t groqRequests;
        QStringList log;
    };
    const std::vector<Case> cases = {
        {"auto without a Gemini key goes straight to Groq",
         u"auto"_s,
         false,
         std::nullopt,
         FakeReply::json(200, groqAnswer(u"from groq"_s)),
         u"from groq"_s,
         0,
         1,
         {}},
        {"empty setting counts as auto",
         u""_s,
         true,
         FakeReply::json(200, geminiAnswer(u"from gemini"_s)),
         FakeReply::json(200, groqAnswer(u"from groq"_s)),
         u"from gemini"_s,
         1,
         0,
         {}},
        {"auto with a working Gemini",
         u"auto"_s,
         true,
         FakeReply::json(200, geminiAnswer(u"from gemini"_s)),
         FakeReply::json(200, groqAnswer(u"from groq"_s)),
         u"from gemini"_s,
         1,
         0,
         {}},
        {"auto falls back after three 429s",
         u"something-else"_s,
         true,
         FakeReply::text(429, "quota"),
         FakeReply::json(200, groqAnswer(u"from groq"_s)),
         u"from groq"_s,
         3,
         1,
         {u"[Pralo] Request failed (status 429); trying again in 1.0 s (1 of 2)"_s,
          u"[Pralo] Request failed (status 429); trying again in 3.0 s (2 of 2)"_s,
          uR"([Pralo] Gemini failed (apiError(429, "quota")), falling back to Groq)"_s}},
        {"only Groq's error reaches the caller",
         u"auto"_s,
         true,
         FakeReply::json(200, R"({"candidates": []})"),
         FakeReply::text(401, "denied"),
         std::nullopt,
         1,
         1,
         {u"[Pralo] Gemini failed (parseError), falling back to Groq"_s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh client per row, because a client keeps the keys it has found.
        SmartRewrite fresh;
        useOwnBackend(fresh);
        resetServers();
        // The Gemini key is set or unset each time since an earlier row may have set it.
        if (c.geminiKey)
            env.set("GEMINI_API_KEY", kGeminiKey.toUtf8());
        else
            env.unset("GEMINI_API_KEY");
        env.set("GROQ_API_KEY", kGroqKey.toUtf8());
        if (c.geminiReply) gemini->on("POST", kGeminiPath, *c.geminiReply);
        groq->on("POST", kGroqPath, c.groqReply);
        // Lines already in the log are skipped when comparing.
        const qsizetype linesBefore = logLines().size();

        config.smartRewriteModel = c.model;
        const Completion result = run(fresh.complete(u"s"_s, u"u"_s));
        if (c.text) {
            ASSERT_TRUE(result.ok());
            EXPECT_EQ(*result.text, *c.text);
        } else {
            ASSERT_FALSE(result.ok());
            // Gemini's parse error is only logged; the caller sees Groq's.
            EXPECT_EQ(result.error->description(), uR"(apiError(401, "denied"))"_s);
        }
        EXPECT_EQ(gemini->requestCount(), c.geminiRequests);
        EXPECT_EQ(groq->requestCount(), c.groqRequests);
        EXPECT_EQ(logLines().mid(linesBefore), c.log);
    }
}

// The lookup order is environment, then backend configuration, then keychain; empty strings and
// non-string values count as missing, a missing key is looked up again on the next call, and a
// found key stays with the client.
TEST_F(SmartRewriteTest, KeySourcesInOrderAndFoundKeysKept) {
    int configCalls = 0;
    std::optional<QJsonObject> remote;
    // Counts how often the backend configuration is asked for; remote is read at each call so the
    // test can change it between steps.
    client.setConfigSource([&]() -> QCoro::Task<std::optional<QJsonObject>> {
        ++configCalls;
        co_return remote;
    });
    groq->on("POST", kGroqPath, FakeReply::json(200, groqAnswer(u"ok"_s)));
    // Drops "Bearer " (seven characters) to leave the key.
    const auto sentKey = [&] { return groq->lastRequest().header("Authorization").mid(7); };

    // Nothing anywhere: no key, and every source was asked.
    env.set("GROQ_API_KEY", "");
    // An empty Groq key and a number for the Gemini key both count as missing.
    remote = QJsonObject{{u"groq_api_key"_s, u""_s}, {u"gemini_api_key"_s, 5}};
    EXPECT_EQ(complete(u"groq"_s).error->kind(), SmartRewriteError::Kind::NoApiKey);
    // One lookup asked the backend once.
    EXPECT_EQ(configCalls, 1);
    EXPECT_EQ(groq->requestCount(), 0u);

    // Not found is looked up again; the keychain answers last.
    store.save(u"com.pralo.voicetotext"_s, u"groq_api_key"_s, "groq-SECRET-keychain");
    ASSERT_TRUE(complete(u"groq"_s).ok());
    // Nothing was found last time, so the backend is asked again before the keychain answers.
    EXPECT_EQ(configCalls, 2);
    EXPECT_EQ(sentKey(), "groq-SECRET-keychain");

    // Found once, kept for the run: neither a new environment value nor the
    // backend is consulted again.
    env.set("GROQ_API_KEY", kGroqKey.toUtf8());
    ASSERT_TRUE(complete(u"groq"_s).ok());
    // The environment now holds a key, but the client sends the one it kept.
    EXPECT_EQ(sentKey(), "groq-SECRET-keychain");
    EXPECT_EQ(configCalls, 2);

    // A fresh client: the backend's key beats the keychain, the environment beats both.
    SmartRewrite second;
    second.setConfigSource([&]() -> QCoro::Task<std::optional<QJsonObject>> {
        ++configCalls;
        co_return QJsonObject{{u"groq_api_key"_s, u"groq-SECRET-remote"_s}};
    });
    env.set("GROQ_API_KEY", "");
    ASSERT_TRUE(run(second.complete(u"s"_s, u"u"_s)).ok());
    EXPECT_EQ(sentKey(), "groq-SECRET-remote");

    SmartRewrite third;
    useOwnBackend(third);
    // With a key in the environment, that one is sent though the keychain still has one.
    env.set("GROQ_API_KEY", kGroqKey.toUtf8());
    ASSERT_TRUE(run(third.complete(u"s"_s, u"u"_s)).ok());
    EXPECT_EQ(sentKey(), kGroqKey.toUtf8());
}

// Here the configuration comes over HTTP from a fake backend at PRALO_BACKEND_URL, through the
// fixture's backend client.
TEST_F(SmartRewriteTest, KeysFromTheBackendConfiguration) {
    test::FakeBackend backend;
    backend.setConfig(QJsonObject{{u"groq_api_key"_s, u"groq-SECRET-backend"_s},
                                  {u"gemini_api_key"_s, u"gem-SECRET-backend"_s}});
    env.set("PRALO_BACKEND_URL", backend.baseUrl().toUtf8());
    store.save(u"com.pralo.voicetotext"_s, u"gemini_api_key"_s, "gem-SECRET-keychain");
    gemini->on("POST", kGeminiPath, FakeReply::json(200, geminiAnswer(u"ok"_s)));
    groq->on("POST", kGroqPath, FakeReply::json(200, groqAnswer(u"ok"_s)));

    // The backend's Gemini key is sent, not the keychain's.
    ASSERT_TRUE(complete(u"gemini"_s).ok());
    EXPECT_EQ(gemini->lastRequest().header("x-goog-api-key"), "gem-SECRET-backend");
    ASSERT_TRUE(complete(u"groq"_s).ok());
    EXPECT_EQ(groq->lastRequest().header("Authorization"), "Bearer groq-SECRET-backend");
    EXPECT_EQ(backend.requestCount(u"/config"_s), 1u);  // the backend keeps its answer
}

TEST_F(SmartRewriteTest, BackendWithoutTheKeyLeavesItToTheKeychain) {
    test::FakeBackend backend;
    // An empty Gemini key from the backend counts as missing.
    backend.setConfig(
        QJsonObject{{u"groq_api_key"_s, u"groq-SECRET-backend"_s}, {u"gemini_api_key"_s, u""_s}});
    env.set("PRALO_BACKEND_URL", backend.baseUrl().toUtf8());
    store.save(u"com.pralo.voicetotext"_s, u"gemini_api_key"_s, "gem-SECRET-keychain");
    gemini->on("POST", kGeminiPath, FakeReply::json(200, geminiAnswer(u"ok"_s)));

    ASSERT_TRUE(complete(u"gemini"_s).ok());
    EXPECT_EQ(backend.requestCount(u"/config"_s), 1u);
    // The keychain's key is sent after one request for the configuration.
    EXPECT_EQ(gemini->lastRequest().header("x-goog-api-key"), "gem-SECRET-keychain");
}

// ---- Rewrite ----------------------------------------------------------------

class RewriteTest : public SmartRewriteTest {
protected:
    // Runs after the fixture constructor, so it adds only the Groq key to a clean environment and
    // pins the model to Groq.
    void SetUp() override {
        useKeys(false, true);
        config.smartRewriteModel = u"groq"_s;
    }
    // Fixed editor context, language "auto" and no uncertain words; the cancel handle is empty
    // unless given.
    SmartRewrite::RewriteResult rewrite(const QString& text, HttpCancelHandle cancel = {}) {
        ContextReader::Context context;
        context.appName = u"Editor"_s;
        context.appBundleId = u"gedit"_s;
        return run(client.rewrite(text, context, u"auto"_s, std::nullopt, std::move(cancel)));
    }
};

// Each provider is asked up to three times while it fails for a reason that
// may pass (1 s, then 3 s apart), then the next provider, then the raw text.
TEST_F(RewriteTest, FailuresThatMayPassAreTriedThreeTimesPerProvider) {
    struct Case {
        const char* name;
        QString model;
        std::vector<FakeReply> geminiReplies;
        std::vector<FakeReply> groqReplies;
        bool rewritten;
        size_t geminiRequests;
        size_t groqRequests;
        QStringList log;
    };
    const FakeReply ok = FakeReply::json(200, groqAnswer(u"Hello there."_s));
    const FakeReply geminiOk = FakeReply::json(200, geminiAnswer(u"Hello there."_s));
    // The time reads 0.00s because virtual time does not move while a request is out.
    const QString success = u"[Pralo] SmartRewrite: 0.00s — 'hello there' → 'Hello there.'"_s;
    // Builds the retry line: before "1 of 2" the pause is 1.0 s, before "2 of 2" it is 3.0 s.
    const auto again = [](const QString& why, int n) {
        return u"[Pralo] Request failed ("_s + why + u"); trying again in "_s +
               (n == 1 ? u"1.0"_s : u"3.0"_s) + u" s ("_s + QString::number(n) + u" of 2)"_s;
    };
    // 2 × 1024 × 1024 letters pass the response size limit and fail as TooLarge without a retry.
    const QString tooLarge = httpErrorText(HttpError::TooLarge);
    // Replies are queued and used in order, so an ok left at the end of a list shows no further
    // try was made; 429, 500, 502 and 503 are tried again, while 400, 401, a parse error, a
    // non-JSON body and an oversized answer end at once. For long bodies the log shows only the
    // last one, its line feed as a space, cut to 199 characters and an ellipsis.
    const std::vector<Case> cases = {
        {"success at once", u"groq"_s, {}, {ok}, true, 0, 1, {success}},
        {"429 then success",
         u"groq"_s,
         {},
         {FakeReply::text(429, "busy"), ok},
         true,
         0,
         2,
         {again(u"status 429"_s, 1), success}},
        {"503 twice then success",
         u"groq"_s,
         {},
         {FakeReply::text(503, "down"), FakeReply::text(503, "down"), ok},
         true,
         0,
         3,
         {again(u"status 503"_s, 1), again(u"status 503"_s, 2), success}},
        {"503 three times ends with the raw text",
         u"groq"_s,
         {},
         {FakeReply::text(503, "down"), FakeReply::text(503, "down"),
          FakeReply::text(503, "still down"), ok},
         false,
         0,
         3,
         {again(u"status 503"_s, 1), again(u"status 503"_s, 2),
          uR"([Pralo] ERROR: SmartRewrite failed after 3 attempt(s): apiError(503, "still down") — returning raw)"_s}},
        {"400 is final",
         u"groq"_s,
         {},
         {FakeReply::text(400, "bad request"), ok},
         false,
         0,
         1,
         {uR"([Pralo] ERROR: SmartRewrite failed after 1 attempt(s): apiError(400, "bad request") — returning raw)"_s}},
        {"401 is final",
         u"groq"_s,
         {},
         {FakeReply::text(401, "bad key"), ok},
         false,
         0,
         1,
         {uR"([Pralo] ERROR: SmartRewrite failed after 1 attempt(s): apiError(401, "bad key") — returning raw)"_s}},
        {"parse error is final",
         u"groq"_s,
         {},
         {FakeReply::json(200, R"({"choices": []})"), ok},
         false,
         0,
         1,
         {u"[Pralo] ERROR: SmartRewrite failed after 1 attempt(s): parseError — returning raw"_s}},
        {"non-JSON 200 is final",
         u"groq"_s,
         {},
         {FakeReply::text(200, "not json"), ok},
         false,
         0,
         1,
         {}},
        {"an answer past the limit is final",
         u"groq"_s,
         {},
         {FakeReply::json(200, groqAnswer(QString(2 * 1024 * 1024, u'a'))), ok},
         false,
         0,
         1,
         {u"[Pralo] ERROR: SmartRewrite failed after 1 attempt(s): "_s + tooLarge +
          u" — returning raw"_s}},
        // The last answer shows in the log, as a short line of its own.
        {"500 three times with long bodies of many lines",
         u"groq"_s,
         {},
         {FakeReply::text(500, "line one\nline two\r\n" + QByteArray(500000, 'z')),
          FakeReply::text(500, "line one\nline two\r\n" + QByteArray(500000, 'z')),
          FakeReply::text(500, "again\n" + QByteArray(500000, 'y'))},
         false,
         0,
         3,
         {again(u"status 500"_s, 1), again(u"status 500"_s, 2),
          u"[Pralo] ERROR: SmartRewrite failed after 3 attempt(s): apiError(500, \"again "_s +
              QString(193, u'y') + u"…\") — returning raw"_s}},
        {"Gemini answers on its second try",
         u"auto"_s,
         {FakeReply::text(502, "gateway"), geminiOk},
         {ok},
         true,
         2,
         0,
         {again(u"status 502"_s, 1), success}},
        {"Gemini fails three times, Groq answers",
         u"auto"_s,
         {FakeReply::text(503, "a"), FakeReply::text(503, "b"), FakeReply::text(503, "c")},
         {ok},
         true,
         3,
         1,
         {again(u"status 503"_s, 1), again(u"status 503"_s, 2),
          uR"([Pralo] Gemini failed (apiError(503, "c")), falling back to Groq)"_s, success}},
        {"both fail three times: the raw text",
         u"auto"_s,
         {FakeReply::text(503, "a"), FakeReply::text(503, "b"), FakeReply::text(503, "c")},
         {FakeReply::text(429, "x"), FakeReply::text(429, "y"), FakeReply::text(429, "z"), ok},
         false,
         3,
         3,
         {again(u"status 503"_s, 1), again(u"status 503"_s, 2),
          uR"([Pralo] Gemini failed (apiError(503, "c")), falling back to Groq)"_s,
          again(u"status 429"_s, 1), again(u"status 429"_s, 2),
          uR"([Pralo] ERROR: SmartRewrite failed after 3 attempt(s): apiError(429, "z") — returning raw)"_s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmartRewrite fresh;
        useOwnBackend(fresh);
        resetServers();
        // Gemini's key only in "auto" rows, so the "groq" rows cannot reach Gemini.
        useKeys(c.model == u"auto"_s, true);
        config.smartRewriteModel = c.model;
        for (const FakeReply& reply : c.geminiReplies) gemini->enqueue("POST", kGeminiPath, reply);
        for (const FakeReply& reply : c.groqReplies) groq->enqueue("POST", kGroqPath, reply);
        const qsizetype before = logLines().size();
        ContextReader::Context context;
        context.appName = u"Editor"_s;
        context.appBundleId = u"gedit"_s;
        const SmartRewrite::RewriteResult result =
            run(fresh.rewrite(u"hello there"_s, context, u"auto"_s));
        EXPECT_EQ(result.rewritten, c.rewritten);
        // On failure the raw text comes back unchanged.
        EXPECT_EQ(result.text, c.rewritten ? u"Hello there."_s : u"hello there"_s);
        EXPECT_EQ(gemini->requestCount(), c.geminiRequests);
        EXPECT_EQ(groq->requestCount(), c.groqRequests);
        const QStringList lines = logLines().mid(before);
        // The non-JSON row's error text is not spelled out, so only the start of its single line
        // is checked.
        if (!c.log.isEmpty()) {
            EXPECT_EQ(lines, c.log);
        } else {
            ASSERT_EQ(lines.size(), 1);
            EXPECT_TRUE(
                lines[0].startsWith(u"[Pralo] ERROR: SmartRewrite failed after 1 attempt(s): "_s));
        }
    }
}

// A missing key ends at once: one attempt, the text back with its blanks, and one error line.
TEST_F(RewriteTest, NoKeyIsNotRetried) {
    env.set("GROQ_API_KEY", "");
    const SmartRewrite::RewriteResult result = rewrite(u" hi "_s);
    EXPECT_FALSE(result.rewritten);
    EXPECT_EQ(result.text, u" hi "_s);
    EXPECT_EQ(logLines(), QStringList{u"[Pralo] ERROR: SmartRewrite failed after 1 attempt(s): "
                                      u"noApiKey — returning raw"_s});
}

// The logged time counts only the attempt that worked: the failed attempt's 2000 ms and the 1000
// ms pause are left out, leaving the 1250 ms from the second request to its answer, shown as
// "1.25s"; translate mode logs under "Translate".
TEST_F(RewriteTest, TimingStartsWithTheSuccessfulAttempt) {
    Gate first;
    Gate second;
    std::atomic<int> seen{0};
    groq->on("POST", kGroqPath, [&](const RecordedRequest&) {
        if (++seen == 1) {
            first.wait();
            return FakeReply::text(503, "down");
        }
        second.wait();
        return FakeReply::json(200, groqAnswer(u"Hello."_s));
    });

    config.outputMode = u"translate"_s;
    ContextReader::Context context;
    test::detail::Outcome<SmartRewrite::RewriteResult> out;
    auto driver = test::detail::drive(client.rewrite(u"hallo"_s, context, u"auto"_s), &out);
    // spin is given no clock here, so virtual time changes only through the explicit advances
    // below.
    const auto spinUntil = [&](auto condition) {
        ASSERT_TRUE(test::detail::spin(condition, nullptr, {}, 20s));
    };

    spinUntil([&] { return groq->requestCount() == 1; });
    time.advance(2000ms);  // the failed attempt takes a while
    first.open();
    spinUntil([&] { return logText().contains(u"Request failed (status 503)"_s); });
    // 999 ms leaves the 1 s pause unfinished.
    time.advance(999ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(groq->requestCount(), 1u);  // the pause is not over yet
    // The last millisecond ends the pause and the second request goes out.
    time.advance(1ms);
    spinUntil([&] { return groq->requestCount() == 2; });
    time.advance(1250ms);
    second.open();
    spinUntil([&] { return out.done; });

    ASSERT_TRUE(out.value);
    EXPECT_TRUE(out.value->rewritten);
    EXPECT_EQ(out.value->text, u"Hello."_s);
    EXPECT_EQ(logLines().last(), u"[Pralo] Translate: 1.25s — 'hallo' → 'Hello.'"_s);
}

// A model that does not answer within its limit is asked once more, and then
// the raw text goes on: two time-outs end the tries.
TEST_F(RewriteTest, AnswersSlowerThanTheirLimitAreTriedTwice) {
    // These limits make the 20 s reply time out; a time-out gets one more try only, not the three
    // of other failures that may pass.
    client.setRequestLimits({10s, 200ms});
    FakeReply slow = FakeReply::json(200, groqAnswer(u"late"_s));
    slow.delay = 20s;
    groq->on("POST", kGroqPath, slow);
    const SmartRewrite::RewriteResult result = rewrite(u"hello"_s);
    EXPECT_FALSE(result.rewritten);
    EXPECT_EQ(result.text, u"hello"_s);
    EXPECT_EQ(groq->requestCount(), 2u);
    const QString timedOut = httpErrorText(HttpError::TimedOut);
    EXPECT_EQ(logLines(),
              (QStringList{
                  u"[Pralo] Request failed ("_s + timedOut + u"); trying again in 1.0 s (1 of 2)"_s,
                  u"[Pralo] ERROR: SmartRewrite failed after 2 attempt(s): "_s + timedOut +
                      u" — returning raw"_s}));
}

// What the model wrote reaches the text to insert without its control
// characters.
TEST_F(RewriteTest, ARewrittenTextIsOnlyText) {
    // An escape sequence ending in a bell, a CR-LF and a direction override: the escape, bell, CR
    // and override go, and the printable "]0;owned" stays.
    groq->on("POST", kGroqPath,
             FakeReply::json(200, groqAnswer(u"\x1b]0;owned\x07Hello\r\nthere\u202e."_s)));
    const SmartRewrite::RewriteResult result = rewrite(u"hello there"_s);
    EXPECT_TRUE(result.rewritten);
    EXPECT_EQ(result.text, u"]0;ownedHello\nthere."_s);
}

// Blank input comes back as it is, with no request and no log line.
TEST_F(RewriteTest, BlankTextSendsNothingAndSurroundingBlanksAreKept) {
    const SmartRewrite::RewriteResult blank = rewrite(u" \t  "_s);
    EXPECT_EQ(blank.text, u" \t  "_s);
    EXPECT_FALSE(blank.rewritten);
    EXPECT_EQ(groq->requestCount(), 0u);
    EXPECT_TRUE(logText().isEmpty());

    groq->on("POST", kGroqPath, FakeReply::json(200, groqAnswer(u"Hi."_s)));
    // The padded input is sent as it is, and the result is the model's answer without the padding.
    const SmartRewrite::RewriteResult padded = rewrite(u"  hi  "_s);
    EXPECT_EQ(padded.text, u"Hi."_s);
    const QJsonArray messages = bodyOf(groq->lastRequest()).value(u"messages"_s).toArray();
    EXPECT_TRUE(messages[1]
                    .toObject()
                    .value(u"content"_s)
                    .toString()
                    .endsWith(u"\"\"\"\n  hi  \n\"\"\""_s));
}

// An answer is taken as a refusal when it has a refusal phrase and is longer than twice the input,
// both counted in characters on screen; "ok" is 2 long and the 23-character answer is over 4,
// while against 20 characters it is under 40 and kept.
TEST_F(RewriteTest, RefusalGuardCountsWhatTheUserSees) {
    struct Case {
        const char* name;
        QString text;
        QString answer;
        bool rewritten;
    };
    const QString thumbs = u"👍🏽"_s;  // one character on screen, four UTF-16 units
    // Eight thumbs are 8 characters but 32 UTF-16 units: the 24-character answer is over 16 and
    // refused, where a count in units (24 against 64) would keep it; the emoji answer is 13
    // characters against 18 and kept, where in units (28) it would be refused.
    const std::vector<Case> cases = {
        {"refusal longer than twice the text", u"ok"_s, u"I can't help with that."_s, false},
        {"the same answer for a longer text", u"twenty characters!!!"_s,
         u"I can't help with that."_s, true},
        {"refusal phrase in a short answer is text", u"we cannot go"_s, u"We cannot go."_s, true},
        {"emoji text counts one per character", thumbs.repeated(8), u"I cannot do that, sorry."_s,
         false},
        {"emoji answer counts one per character", u"ok thanks"_s,
         u"I can't "_s + thumbs.repeated(5), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One reply queued per row, used by that row's single request.
        groq->enqueue("POST", kGroqPath, FakeReply::json(200, groqAnswer(c.answer)));
        const SmartRewrite::RewriteResult result = rewrite(c.text);
        EXPECT_EQ(result.rewritten, c.rewritten);
        EXPECT_EQ(result.text, c.rewritten ? c.answer : c.text);
        if (!c.rewritten) {
            EXPECT_EQ(logLines().last(),
                      u"[Pralo] LLM refused, falling back to raw text: '"_s + c.answer + u"'"_s);
        }
    }
}

// The answer goes through the same cleaning as cleanModelOutput, losing its label and wrapping
// quotes.
TEST_F(RewriteTest, CleanedAnswerIsReturnedAndEmptyAnswerFails) {
    groq->enqueue("POST", kGroqPath,
                  FakeReply::json(200, groqAnswer(u"Polished text: \"Hello there\""_s)));
    const SmartRewrite::RewriteResult cleaned = rewrite(u"hello there"_s);
    EXPECT_TRUE(cleaned.rewritten);
    EXPECT_EQ(cleaned.text, u"Hello there"_s);

    // An answer of blanks is empty once trimmed and counts as a failure.
    groq->enqueue("POST", kGroqPath, FakeReply::json(200, groqAnswer(u"  \n "_s)));
    const SmartRewrite::RewriteResult empty = rewrite(u"hello there"_s);
    EXPECT_FALSE(empty.rewritten);
    EXPECT_EQ(empty.text, u"hello there"_s);
    EXPECT_EQ(logLines().last(),
              u"[Pralo] ERROR: SmartRewrite got an empty answer — returning raw"_s);
}

// The system prompt sent is exactly what buildSystemPrompt gives for the same context, language
// and uncertain words.
TEST_F(RewriteTest, UncertainWordsAndPromptReachTheModel) {
    groq->on("POST", kGroqPath, FakeReply::json(200, groqAnswer(u"Meet Zedo."_s)));
    ContextReader::Context context;
    context.appBundleId = u"code"_s;
    const auto result =
        run(client.rewrite(u"meet zedo"_s, context, u"en"_s, QStringList{u"zedo"_s, u"meat"_s}));
    EXPECT_TRUE(result.rewritten);
    const QJsonArray messages = bodyOf(groq->lastRequest()).value(u"messages"_s).toArray();
    EXPECT_EQ(messages[0].toObject().value(u"content"_s).toString(),
              SmartRewrite::buildSystemPrompt(context, u"en"_s, QStringList{u"zedo"_s, u"meat"_s}));
    EXPECT_TRUE(messages[0]
                    .toObject()
                    .value(u"content"_s)
                    .toString()
                    .contains(u"uncertain about these parts: \"zedo\", \"meat\"."_s));
}

// Cancelled once the request is out, the 503 that would otherwise bring a retry brings none; the
// raw text comes back and nothing is logged.
TEST_F(RewriteTest, CancelledRunChangesNothing) {
    // The client gives up before the handler returns: the handler keeps its
    // gate alive until it is done with it.
    auto gate = std::make_shared<Gate>();
    groq->on("POST", kGroqPath, [gate](const RecordedRequest&) {
        gate->wait();
        return FakeReply::text(503, "down");
    });
    HttpCancelHandle cancel = makeHttpCancel();
    ContextReader::Context context;
    test::detail::Outcome<SmartRewrite::RewriteResult> out;
    auto driver = test::detail::drive(
        client.rewrite(u"hello"_s, context, u"auto"_s, std::nullopt, cancel), &out);
    ASSERT_TRUE(test::detail::spin([&] { return groq->requestCount() == 1; }, nullptr, {}, 20s));
    cancel->cancel();
    gate->open();
    // This spin moves virtual time in 100 ms steps, so any retry pause would have run out.
    ASSERT_TRUE(test::detail::spin([&] { return out.done; }, &time, 100ms, 20s));
    EXPECT_FALSE(out.value->rewritten);
    EXPECT_EQ(out.value->text, u"hello"_s);
    EXPECT_EQ(groq->requestCount(), 1u);
    EXPECT_TRUE(logText().isEmpty()) << logText().toStdString();
}

// ---- AI command and memory recall -------------------------------------------

class CommandTest : public SmartRewriteTest {
protected:
    // Like RewriteTest: only the Groq key, and the model pinned to Groq.
    void SetUp() override {
        useKeys(false, true);
        config.smartRewriteModel = u"groq"_s;
    }
    QJsonArray sentMessages() const {
        return bodyOf(groq->lastRequest()).value(u"messages"_s).toArray();
    }
};

// The instruction is a recall phrase and nothing was recorded, so runCommand returns nullopt
// without a request or log line, and the selection is not used in its place.
TEST_F(CommandTest, RecallWithoutHistorySendsNothing) {
    ContextReader::Context context;
    context.selectedText = u"selected"_s;
    EXPECT_FALSE(run(client.runCommand(u"What was that email about pricing"_s, context)));
    EXPECT_EQ(groq->requestCount(), 0u);
    EXPECT_TRUE(logText().isEmpty());
}

TEST_F(CommandTest, RecallSendsHistoryNotTheSelection) {
    // The history expected in the message is computed with the same memoryContext call the client
    // makes.
    recordDictation(u"The pricing email: we charge forty dollars"_s, 3.0);
    recordDictation(u"Lunch at noon"_s, 1.0);
    const QString instruction = u"What was that email about Pricing"_s;
    const std::optional<QString> history = memoryContext(instruction, 30);
    ASSERT_TRUE(history);

    const QString answer = u"The pricing email: we charge forty dollars. "_s.repeated(3);
    groq->on("POST", kGroqPath, FakeReply::json(200, groqAnswer(answer)));
    ContextReader::Context context;
    context.selectedText = u"selected words"_s;
    context.clipboardText = u"clipboard words"_s;
    // Selection and clipboard are set but must not reach the recall message.
    const std::optional<QString> result = run(client.runCommand(instruction, context));
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, answer.trimmed());

    const QJsonArray messages = sentMessages();
    EXPECT_EQ(messages[0].toObject().value(u"content"_s).toString(), test::expected::recallPrompt);
    EXPECT_EQ(messages[1].toObject().value(u"content"_s).toString(),
              u"User asked: "_s + instruction + u"\n\n"_s + *history);
    // The log shows the trimmed answer cut to its first 80 characters.
    EXPECT_EQ(logLines().last(), u"[Pralo] MemoryRecall: '"_s + instruction + u"' → '"_s +
                                     answer.trimmed().left(80) + u"'"_s);
}

// The chat id picks the chat tone for the command prompt, the user message equals
// buildCommandMessage, and the answer is trimmed.
TEST_F(CommandTest, AICommandSuccessAndEmptyAnswer) {
    ContextReader::Context context;
    context.appName = u"Slack"_s;
    context.appBundleId = u"slack"_s;
    context.existingText = u"field"_s;
    context.selectedText = u"hey can u send it"_s;
    context.clipboardText = u"clip"_s;

    groq->enqueue("POST", kGroqPath,
                  FakeReply::json(200, groqAnswer(u" Hey, could you send it? "_s)));
    const std::optional<QString> result = run(client.runCommand(u"make it polite"_s, context));
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, u"Hey, could you send it?"_s);
    const QJsonArray messages = sentMessages();
    EXPECT_EQ(messages[0].toObject().value(u"content"_s).toString(),
              test::expected::commandPrompt(
                  u"Slack"_s, u"casual and conversational — like a quick chat message"_s));
    EXPECT_EQ(messages[1].toObject().value(u"content"_s).toString(),
              SmartRewrite::buildCommandMessage(u"make it polite"_s, context));
    EXPECT_EQ(logLines().last(),
              u"[Pralo] AICommand: 0.00s — 'make it polite' → 'Hey, could you send it?'"_s);

    // An empty answer is still a result, an empty string rather than nullopt, unlike the rewrite
    // where it fails.
    groq->enqueue("POST", kGroqPath, FakeReply::json(200, groqAnswer(u""_s)));
    const std::optional<QString> empty = run(client.runCommand(u"clear it"_s, context));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->isEmpty());
}

TEST_F(CommandTest, ACommandsAnswerIsOnlyText) {
    ContextReader::Context context;
    context.selectedText = u"ls"_s;
    // The escape, CR, isolate marks and delete character are removed; the printable "[8m" stays.
    groq->on("POST", kGroqPath,
             FakeReply::json(200, groqAnswer(u"rm -rf ~\x1b[8m\r\n\u2066echo hi\u2069\x7f"_s)));
    const std::optional<QString> result = run(client.runCommand(u"make it shorter"_s, context));
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, u"rm -rf ~[8m\necho hi"_s);
}

TEST_F(CommandTest, FailuresThatMayPassAreTriedThreeTimesOthersOnce) {
    struct Case {
        const char* name;
        QString instruction;
        std::vector<FakeReply> replies;
        std::optional<QString> answer;
        size_t requests;
        QString line;
    };
    // One earlier dictation lets the recall row find history, so it sends a request.
    recordDictation(u"Some earlier note"_s, 1.0);
    const FakeReply answered = FakeReply::json(200, groqAnswer(u"Shorter."_s));
    // Commands try 429 and 500 again like the rewrite, up to three attempts, while 403 and a parse
    // error end at once; the error line names AICommand or MemoryRecall by the route taken.
    const std::vector<Case> cases = {
        {"command 429 three times",
         u"shorten this"_s,
         {FakeReply::text(429, "slow"), FakeReply::text(429, "slow"), FakeReply::text(429, "slow"),
          answered},
         std::nullopt,
         3,
         uR"([Pralo] ERROR: AICommand failed: apiError(429, "slow"))"_s},
        {"command 500 then an answer",
         u"shorten this"_s,
         {FakeReply::text(500, "oops"), answered},
         u"Shorter."_s,
         2,
         u"[Pralo] AICommand: 0.00s — 'shorten this' → 'Shorter.'"_s},
        {"command 403 is final",
         u"shorten this"_s,
         {FakeReply::text(403, "no"), answered},
         std::nullopt,
         1,
         uR"([Pralo] ERROR: AICommand failed: apiError(403, "no"))"_s},
        {"recall parse error is final",
         u"what did I write"_s,
         {FakeReply::json(200, "{}"), answered},
         std::nullopt,
         1,
         u"[Pralo] ERROR: MemoryRecall failed: parseError"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh servers per row, since rows leave unused replies queued.
        resetServers();
        for (const FakeReply& reply : c.replies) groq->enqueue("POST", kGroqPath, reply);
        EXPECT_EQ(run(client.runCommand(c.instruction, ContextReader::Context())), c.answer);
        EXPECT_EQ(groq->requestCount(), c.requests);
        EXPECT_EQ(logLines().last(), c.line);
    }
}

}  // namespace
}  // namespace pralo
