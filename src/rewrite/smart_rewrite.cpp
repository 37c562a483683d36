/*
 * Turns dictated text and spoken instructions into language-model requests, and the answers back
 * into text. rewrite and runCommand build prompts and hand them to complete, which picks Gemini,
 * Groq, or Gemini then Groq from the smartRewriteModel setting. callGemini and callGroq build each
 * provider's JSON body and pass it to ask, which sends with retries and reads the answer through
 * completionOf along that provider's path. A key is looked up the first time its provider is
 * needed and kept in geminiKey_ or groqKey_; a lookup that finds nothing is tried again on the
 * next call. The cancel handle is checked after each await, so a cancelled run returns its
 * fallback without asking further or logging.
 */
#include "rewrite/smart_rewrite.h"

#include <algorithm>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringDecoder>

#include "backend/backend_client.h"
#include "core/answer_limits.h"
#include "core/config.h"
#include "core/keychain.h"
#include "core/log.h"
#include "core/request_retry.h"
#include "core/service_urls.h"
#include "core/stats_sync.h"
#include "core/text_cleanup.h"
#include "core/text_units.h"
#include "core/time_service.h"
#include "rewrite/smart_rewrite_texts.h"

namespace pralo {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using rewrite_texts::trimmedAnswer;

namespace {

// The limit handed to memoryContext when a spoken instruction asks to recall earlier dictations.
constexpr int kRecallHistoryLimit = 30;
// How many graphemes of a model answer the refusal, recall and command log lines keep before
// logExcerpt.
constexpr qsizetype kLogPreview = 80;

// The answer body as text; a body that is not UTF-8 is reported as empty.
QString bodyText(const QByteArray& body) {
    // The decoder is stateless and its error flag is read once, so one invalid byte sequence
    // anywhere makes the whole body an empty string instead of text with replacement characters.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(body);
    return decoder.hasError() ? QString() : text;
}

// A key goes into a header; one with control characters (a pasted line break)
// would break the request apart, so it ends the request like a transport failure.
bool isUsableKey(const QString& key) {
    // Rejects C0 controls and DEL: a key pasted with a trailing "\n" (0x0A) fails, while a space
    // (0x20) or a non-ASCII letter passes.
    for (QChar c : key)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) return false;
    return true;
}

// Sends a provider's request, again while it fails for a reason that may
// pass, and reads its answer with `read`.
QCoro::Task<Completion> ask(HttpRequest request, Completion (*read)(const HttpResponse&)) {
    // The count is the request's own: a retry may still go out after the one
    // who asked has gone, and must find it alive.
    struct Sends {
        int attempts = 0;
        std::chrono::nanoseconds lastAt{0};
    };
    const auto sends = std::make_shared<Sends>();
    // Each call of the callback counts one send and stamps it, so after the await lastAt is the
    // time of the last attempt, the one whose answer is read.
    QCoro::Task<HttpResponse> sending = sendRetrying(std::move(request), nullptr, [sends] {
        ++sends->attempts;
        sends->lastAt = TimeService::shared().monotonic();
    });
    const HttpResponse response = co_await std::move(sending);
    // The reader sees only the response; attempts and send time are filled in afterwards, so
    // geminiCompletion and groqCompletion stay functions of one response.
    Completion completion = read(response);
    completion.attempts = sends->attempts;
    completion.sentAt = sends->lastAt;
    co_return completion;
}

}  // namespace

// Checks run from the outermost failure inward: protocol error, no answer, non-200 status,
// unreadable JSON, non-object root, then the walk along `path`.
Completion completionOf(const HttpResponse& response, std::initializer_list<QStringView> path) {
    // A peer that answered, but not in HTTP, has given an answer all the
    // same: an API error without a status, which no retry will change.
    if (response.error == HttpError::Protocol)
        return Completion::failure(SmartRewriteError::apiError(0, bodyText(response.body)));
    // Any other missing answer, cancellation included, becomes Transport and keeps its HttpError
    // for description.
    if (!response.hasAnswer())
        return Completion::failure(SmartRewriteError::transport(response.error));
    // For example, a 429 becomes apiError(429, body text), which no JSON reading is tried on.
    if (response.status != 200)
        return Completion::failure(
            SmartRewriteError::apiError(response.status, bodyText(response.body)));

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(response.body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return Completion::failure(SmartRewriteError::invalidJson(parseError.errorString()));
    if (!document.isObject()) return Completion::failure(SmartRewriteError::parseError());

    // Walks the path from the root object. For Groq's {"choices","[0]","message","content"}:
    // "choices" is followed by "[0]", so its first element must be an object and becomes the
    // value; "message" must be an object; "content" is last and must be a string.
    QJsonValue value = document.object();
    const auto* step = path.begin();
    while (step != path.end()) {
        const QString name = step->toString();
        ++step;
        // A name counts as last only after the step is advanced, so a name followed by "[0]" is
        // never treated as the text itself.
        const bool last = step == path.end();
        const QJsonValue member = value.toObject().value(name);
        if (last) {
            if (!member.isString()) return Completion::failure(SmartRewriteError::parseError());
            // Only text goes on, whatever the model wrote.
            return Completion::answer(trimmedAnswer(plainOutsideText(member.toString())));
        }
        if (*step == u"[0]") {
            ++step;
            const QJsonArray array = member.toArray();
            // toArray on a non-array yields an empty array, so isArray is tested as well; an empty
            // array or a first element that is not an object fails.
            if (!member.isArray() || array.isEmpty() || !array.first().isObject())
                return Completion::failure(SmartRewriteError::parseError());
            value = array.first();
        } else {
            if (!member.isObject()) return Completion::failure(SmartRewriteError::parseError());
            value = member;
        }
    }
    // Reached only by an empty path or one ending in "[0]", where the loop ends without meeting a
    // string.
    return Completion::failure(SmartRewriteError::parseError());
}

namespace {

bool isCancelled(const HttpCancelHandle& cancel) {
    // A null handle means the caller cannot cancel, so it counts as not cancelled.
    return cancel && cancel->isCancelled();
}

QString seconds(std::chrono::nanoseconds since) {
    // Two decimals of seconds: 1234000000 ns gives "1.23".
    return QString::number(std::chrono::duration<double>(since).count(), 'f', 2);
}

}  // namespace

// ---- SmartRewriteError ------------------------------------------------------

SmartRewriteError SmartRewriteError::apiError(int status, QString body) {
    // Each factory starts from a default error and sets only its own kind's fields; the others
    // keep status 0, an empty body and HttpError::None.
    SmartRewriteError error;
    error.kind_ = Kind::ApiError;
    error.status_ = status;
    error.body_ = std::move(body);
    return error;
}

SmartRewriteError SmartRewriteError::parseError() {
    SmartRewriteError error;
    error.kind_ = Kind::ParseError;
    return error;
}

SmartRewriteError SmartRewriteError::noApiKey() {
    SmartRewriteError error;
    error.kind_ = Kind::NoApiKey;
    return error;
}

SmartRewriteError SmartRewriteError::transport(HttpError cause) {
    SmartRewriteError error;
    error.kind_ = Kind::Transport;
    error.transport_ = cause;
    return error;
}

SmartRewriteError SmartRewriteError::invalidJson(QString readerMessage) {
    SmartRewriteError error;
    error.kind_ = Kind::InvalidJson;
    error.readerMessage_ = std::move(readerMessage);
    return error;
}

QString SmartRewriteError::description() const {
    switch (kind_) {
        case Kind::ApiError:
            return u"apiError("_s + QString::number(status_) + u", \""_s + logExcerpt(body_) +
                   u"\")"_s;
        case Kind::ParseError:
            return u"parseError"_s;
        case Kind::NoApiKey:
            return u"noApiKey"_s;
        case Kind::Transport:
            return httpErrorText(transport_);
        case Kind::InvalidJson:
            return u"The data couldn't be read because it isn't valid JSON ("_s + readerMessage_ +
                   u")"_s;
    }
    // Reached only by a kind_ outside the enumerators, since the switch covers all five.
    return {};
}

// ---- Requests ---------------------------------------------------------------

SmartRewrite& SmartRewrite::shared() {
    // A function-local static, built on the first call.
    static SmartRewrite instance;
    return instance;
}

// Tests replace this through setConfigSource; an empty function makes resolveKey skip the backend
// step.
SmartRewrite::SmartRewrite()
    : configSource_([] { return BackendClient::shared().fetchConfig(); }) {}

QCoro::Task<std::optional<QString>> SmartRewrite::resolveKey(const char* environment,
                                                             const char* configKey) {
    // An empty environment variable counts as unset and falls through to the backend.
    const QString fromEnvironment = qEnvironmentVariable(environment);
    if (!fromEnvironment.isEmpty()) co_return fromEnvironment;

    if (configSource_) {
        const std::optional<QString> fromBackend =
            configString(co_await configSource_(), configKey);
        // A value configString finds in the backend configuration wins over the keychain.
        if (fromBackend) co_return fromBackend;
    }

    const std::optional<QString> stored = co_await keychainLoad(QString::fromLatin1(configKey));
    // An empty keychain entry counts as no key.
    if (stored && !stored->isEmpty()) co_return stored;
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> SmartRewrite::resolveGeminiKey() {
    return resolveKey("GEMINI_API_KEY", ConfigKeys::geminiApiKey);
}

QCoro::Task<std::optional<QString>> SmartRewrite::resolveGroqKey() {
    return resolveKey("GROQ_API_KEY", ConfigKeys::groqApiKey);
}

HttpRequest::WorkLimits SmartRewrite::requestLimits() const {
    // Without setRequestLimits, the limits RequestLimits::forAudio gives for zero audio, as for a
    // text-only prompt.
    return limits_.value_or(RequestLimits::forAudio(0));
}

Completion SmartRewrite::geminiCompletion(const HttpResponse& response) {
    // Gemini puts the text at candidates[0].content.parts[0].text.
    return completionOf(response, {u"candidates", u"[0]", u"content", u"parts", u"[0]", u"text"});
}

Completion SmartRewrite::groqCompletion(const HttpResponse& response) {
    return completionOf(response, {u"choices", u"[0]", u"message", u"content"});
}

QCoro::Task<Completion> SmartRewrite::callGemini(QString systemPrompt, QString userMessage,
                                                 QString key, HttpCancelHandle cancel,
                                                 int maxOutputTokens) {
    // Checked before anything is built, so a bad key is a Transport failure with zero attempts; in
    // auto mode complete still falls back to Groq.
    if (!isUsableKey(key))
        co_return Completion::failure(SmartRewriteError::transport(HttpError::InvalidRequest));

    const QJsonObject body{
        {u"system_instruction"_s,
         QJsonObject{{u"parts"_s, QJsonArray{QJsonObject{{u"text"_s, systemPrompt}}}}}},
        {u"contents"_s,
         QJsonArray{QJsonObject{{u"role"_s, u"user"_s},
                                {u"parts"_s, QJsonArray{QJsonObject{{u"text"_s, userMessage}}}}}}},
        {u"generationConfig"_s,
         QJsonObject{{u"temperature"_s, 0.3}, {u"maxOutputTokens"_s, maxOutputTokens}}},
    };
    HttpRequest request = HttpRequest::post(ServiceUrls::endpoint(
        Service::Gemini, u"/v1beta/models/gemini-2.0-flash:generateContent"_s));
    // The key travels in a header: URLs end up in proxies' and servers' logs.
    request.setSecretHeader("x-goog-api-key", key.toUtf8())
        .setJsonBody(body)
        .setWorkLimits(requestLimits())
        .setCancel(cancel)
        .setAnswerLimit(answer_limits::kLanguageModel);
    // geminiCompletion is static and captures nothing, so it passes as a plain function pointer.
    QCoro::Task<Completion> asking = ask(std::move(request), &SmartRewrite::geminiCompletion);
    co_return co_await std::move(asking);
}

QCoro::Task<Completion> SmartRewrite::callGroq(QString systemPrompt, QString userMessage,
                                               QString key, HttpCancelHandle cancel,
                                               int maxOutputTokens) {
    if (!isUsableKey(key))
        co_return Completion::failure(SmartRewriteError::transport(HttpError::InvalidRequest));

    const QJsonObject body{
        {u"model"_s, u"llama-3.3-70b-versatile"_s},
        {u"messages"_s,
         QJsonArray{QJsonObject{{u"role"_s, u"system"_s}, {u"content"_s, systemPrompt}},
                    QJsonObject{{u"role"_s, u"user"_s}, {u"content"_s, userMessage}}}},
        {u"temperature"_s, 0.3},
        {u"max_tokens"_s, maxOutputTokens},
    };
    HttpRequest request =
        HttpRequest::post(ServiceUrls::endpoint(Service::Groq, u"/openai/v1/chat/completions"_s));
    // Groq takes the key as a bearer token; the request otherwise carries the same limits, cancel
    // handle and answer limit as Gemini's.
    request.setBearer(key).setJsonBody(body).setWorkLimits(requestLimits()).setCancel(cancel).setAnswerLimit(
        answer_limits::kLanguageModel);
    QCoro::Task<Completion> asking = ask(std::move(request), &SmartRewrite::groqCompletion);
    co_return co_await std::move(asking);
}

QCoro::Task<Completion> SmartRewrite::groqPath(QString systemPrompt, QString userMessage,
                                               HttpCancelHandle cancel) {
    // A key once found is kept for the instance's lifetime and never looked up again; a miss is
    // not kept, so each later call resolves afresh.
    if (!groqKey_) {
        std::optional<QString> found = co_await resolveGroqKey();
        if (found) groqKey_ = found;
    }
    if (!groqKey_) co_return Completion::failure(SmartRewriteError::noApiKey());
    auto answer =
        callGroq(std::move(systemPrompt), std::move(userMessage), *groqKey_, std::move(cancel));
    co_return co_await answer;
}

QCoro::Task<Completion> SmartRewrite::complete(QString systemPrompt, QString userMessage,
                                               HttpCancelHandle cancel) {
    // Compared exactly: "Groq" or "GEMINI" falls to the auto branch.
    const QString model = Config::shared().smartRewriteModel;
    if (model == u"groq"_s) {
        auto answer = groqPath(std::move(systemPrompt), std::move(userMessage), std::move(cancel));
        co_return co_await answer;
    }

    // Resolved in "gemini" and auto modes alike, before the choice between them.
    if (!geminiKey_) {
        std::optional<QString> found = co_await resolveGeminiKey();
        if (found) geminiKey_ = found;
    }
    if (model == u"gemini"_s) {
        if (!geminiKey_) co_return Completion::failure(SmartRewriteError::noApiKey());
        auto answer = callGemini(std::move(systemPrompt), std::move(userMessage), *geminiKey_,
                                 std::move(cancel));
        co_return co_await answer;
    }

    // "auto", and any value the settings do not offer: Gemini first, Groq
    // when Gemini has no key or fails.
    if (geminiKey_) {
        // Copies rather than moves, because groqPath may still need the prompts and the handle.
        Completion gemini = co_await callGemini(systemPrompt, userMessage, *geminiKey_, cancel);
        if (gemini.ok()) co_return gemini;
        // A cancelled Gemini failure is handed back as it is: Groq is not asked and nothing is
        // logged.
        if (isCancelled(cancel)) co_return gemini;
        log(u"[Pralo] Gemini failed ("_s + gemini.error->description() +
            u"), falling back to Groq"_s);
    }
    auto answer = groqPath(std::move(systemPrompt), std::move(userMessage), std::move(cancel));
    co_return co_await answer;
}

// ---- Rewrite ----------------------------------------------------------------

QCoro::Task<SmartRewrite::RewriteResult> SmartRewrite::rewrite(
    QString text, ContextReader::Context context, QString language,
    std::optional<QStringList> uncertainWords, HttpCancelHandle cancel) {
    // The fallback every failing or skipped case returns: the input unchanged, not rewritten.
    const RewriteResult raw{text, false};
    // Text that trimmedHorizontal leaves empty returns without asking any model.
    if (text::trimmedHorizontal(text).isEmpty()) co_return raw;

    const QString systemPrompt = buildSystemPrompt(context, language, uncertainWords);
    const QString userMessage = buildUserMessage(text, context);

    TimeService& time = TimeService::shared();
    // A failure that may pass was sent again underneath, provider by provider.
    QCoro::Task<Completion> asking = complete(systemPrompt, userMessage, cancel);
    const Completion result = co_await std::move(asking);
    // A run its caller gave up on changes nothing, not even the log.
    if (isCancelled(cancel)) co_return raw;
    if (!result.ok()) {
        // A missing key is one attempt that sent nothing.
        log(u"[Pralo] ERROR: SmartRewrite failed after "_s +
            QString::number(std::max(1, result.attempts)) + u" attempt(s): "_s +
            result.error->description() + u" — returning raw"_s);
        co_return raw;
    }

    const QString cleaned = cleanModelOutput(*result.text, text);
    // Nothing back for something said would delete the user's words.
    if (cleaned.isEmpty()) {
        log(u"[Pralo] ERROR: SmartRewrite got an empty answer — returning raw"_s);
        co_return raw;
    }

    const QString cleanedLower = cleaned.toLower();
    bool refusal = false;
    // Every phrase is tested against the lowercased answer; a match on any one sets the flag.
    for (const QString& phrase : rewrite_texts::refusalPhrases())
        if (cleanedLower.contains(phrase)) refusal = true;
    // A refusal phrase counts only in an answer over twice the dictation's graphemes: with 10
    // dictated, an answer of 25 containing the phrase returns raw, one of 18 is kept as the
    // rewrite.
    if (refusal && text::graphemeCount(cleaned) > 2 * text::graphemeCount(text)) {
        log(u"[Pralo] LLM refused, falling back to raw text: '"_s +
            logExcerpt(text::firstGraphemes(cleaned, kLogPreview)) + u"'"_s);
        co_return raw;
    }

    const QString& mode = Config::shared().outputMode;
    // The label only names the log line; any output mode other than the two listed logs as
    // SmartRewrite.
    const QString label = mode == u"translate"_s       ? u"Translate"_s
                          : mode == u"transliterate"_s ? u"Transliterate"_s
                                                       : u"SmartRewrite"_s;
    // Timed from the attempt that answered.
    log(u"[Pralo] "_s + label + u": "_s + seconds(time.monotonic() - result.sentAt) + u"s — '"_s +
        logExcerpt(text) + u"' → '"_s + logExcerpt(cleaned) + u"'"_s);
    co_return RewriteResult{cleaned, true};
}

// ---- AI command and memory recall -------------------------------------------

QCoro::Task<std::optional<QString>> SmartRewrite::runCommand(QString instruction,
                                                             ContextReader::Context context,
                                                             HttpCancelHandle cancel) {
    // Recall takes its own prompt and gathered history; with no history nothing is sent and no
    // value returns.
    if (isRecallInstruction(instruction)) {
        const std::optional<QString> history = memoryContext(instruction, kRecallHistoryLimit);
        if (!history) co_return std::nullopt;
        // The history follows the spoken question after a blank line.
        const Completion result =
            co_await complete(rewrite_texts::recallPrompt(),
                              u"User asked: "_s + instruction + u"\n\n"_s + *history, cancel);
        if (isCancelled(cancel)) co_return std::nullopt;
        if (!result.ok()) {
            log(u"[Pralo] ERROR: MemoryRecall failed: "_s + result.error->description());
            co_return std::nullopt;
        }
        log(u"[Pralo] MemoryRecall: '"_s + logExcerpt(instruction) + u"' → '"_s +
            logExcerpt(text::firstGraphemes(*result.text, kLogPreview)) + u"'"_s);
        // The whole answer is returned; only the log line is cut to kLogPreview graphemes.
        co_return result.text;
    }

    TimeService& time = TimeService::shared();
    // A command answer is returned as the model gave it, trimmed by completionOf, without
    // cleanModelOutput or the refusal test.
    const Completion result = co_await complete(buildCommandPrompt(context),
                                                buildCommandMessage(instruction, context), cancel);
    if (isCancelled(cancel)) co_return std::nullopt;
    if (!result.ok()) {
        log(u"[Pralo] ERROR: AICommand failed: "_s + result.error->description());
        co_return std::nullopt;
    }
    // Timed from the attempt that answered, as the rewrite is.
    log(u"[Pralo] AICommand: "_s + seconds(time.monotonic() - result.sentAt) + u"s — '"_s +
        logExcerpt(instruction) + u"' → '"_s +
        logExcerpt(text::firstGraphemes(*result.text, kLogPreview)) + u"'"_s);
    co_return result.text;
}

}  // namespace pralo
