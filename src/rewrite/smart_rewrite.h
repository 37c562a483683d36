#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include "core/context_reader.h"
#include "core/http_client.h"

namespace pralo {

// Why a language-model request gave no text.
class SmartRewriteError {
public:
    enum class Kind {
        ApiError,    // an HTTP answer other than 200, or an answer that is not HTTP (status 0)
        ParseError,  // 200 with JSON, but no text where the provider puts it
        NoApiKey,    // no key for the provider that had to be asked
        Transport,   // no HTTP answer (time-out, refused, cancelled, ...)
        InvalidJson  // 200 whose body is not JSON
    };

    static SmartRewriteError apiError(int status, QString body);
    static SmartRewriteError parseError();
    static SmartRewriteError noApiKey();
    static SmartRewriteError transport(HttpError error);
    static SmartRewriteError invalidJson(QString readerMessage);

    Kind kind() const { return kind_; }
    int status() const { return status_; }
    const QString& body() const { return body_; }
    HttpError transportError() const { return transport_; }

    // The text log lines carry: `apiError(429, "body")`, `parseError`,
    // `noApiKey`, or the transport or JSON reader's own description. Never a
    // URL or a key.
    QString description() const;

private:
    Kind kind_ = Kind::ParseError;
    int status_ = 0;
    QString body_;
    HttpError transport_ = HttpError::None;
    QString readerMessage_;
};

// A model's answer, or why there is none.
struct Completion {
    std::optional<QString> text;
    std::optional<SmartRewriteError> error;
    // How many times the provider that gave this was asked (a failure that
    // may pass is asked again), and when the last of them was sent (the
    // shared time service's monotonic clock); none when nothing was sent.
    int attempts = 0;
    std::chrono::nanoseconds sentAt{0};

    static Completion answer(QString text) { return {std::move(text), std::nullopt}; }
    static Completion failure(SmartRewriteError error) { return {std::nullopt, std::move(error)}; }
    bool ok() const { return text.has_value(); }
};

// What one answer of a provider amounts to: the text found along `path`
// (member names, "[0]" for the first object of an array), trimmed, or why there
// is none.
Completion completionOf(const HttpResponse& response, std::initializer_list<QStringView> path);

// The language-model client: rewrites dictated text, carries out spoken AI
// commands and recalls earlier dictations, through Gemini or Groq. One shared
// instance on the main thread; its operations are coroutines that interleave
// only while they wait for the network.
//
// Every outside operation takes an optional cancel handle standing for the
// caller's run: once it is cancelled, requests in flight are aborted, nothing
// more is sent and the operation ends with its fallback result and no log line.
class SmartRewrite {
public:
    static SmartRewrite& shared();
    SmartRewrite();

    struct RewriteResult {
        QString text;
        bool rewritten = false;
    };

    // Polishes, translates or transliterates `text` (by the output mode
    // setting). Never fails: on any failure `text` comes back unchanged with
    // `rewritten` false, and the reason is logged.
    QCoro::Task<RewriteResult> rewrite(QString text, ContextReader::Context context,
                                       QString language,
                                       std::optional<QStringList> uncertainWords = std::nullopt,
                                       HttpCancelHandle cancel = {});

    // A spoken instruction: a memory recall when it asks for something said
    // before, otherwise a command applied to the selection, field or
    // clipboard. No value when no answer came.
    QCoro::Task<std::optional<QString>> runCommand(QString instruction,
                                                   ContextReader::Context context,
                                                   HttpCancelHandle cancel = {});

    // One question to the provider(s) chosen by `smart_rewrite_model`; the
    // answer is trimmed. Each provider tried is asked up to three times while
    // it fails for a reason that may pass (sendRetrying), then the next one.
    QCoro::Task<Completion> complete(QString systemPrompt, QString userMessage,
                                     HttpCancelHandle cancel = {});
    // `maxOutputTokens` limits the answer (the rewrite's own limit by default).
    static constexpr int kRewriteMaxTokens = 4096;
    QCoro::Task<Completion> callGemini(QString systemPrompt, QString userMessage, QString key,
                                       HttpCancelHandle cancel = {},
                                       int maxOutputTokens = kRewriteMaxTokens);
    QCoro::Task<Completion> callGroq(QString systemPrompt, QString userMessage, QString key,
                                     HttpCancelHandle cancel = {},
                                     int maxOutputTokens = kRewriteMaxTokens);
    // What an answer of each provider yields: its text (trimmed) or why there
    // is none.
    static Completion geminiCompletion(const HttpResponse& response);
    static Completion groqCompletion(const HttpResponse& response);
    // Environment, then the backend's configuration, then the keychain.
    QCoro::Task<std::optional<QString>> resolveGeminiKey();
    QCoro::Task<std::optional<QString>> resolveGroqKey();

    // Prompt assembly; pure apart from the settings they read.
    static QString buildFormatterPrompt(const ContextReader::Context& context,
                                        const QString& language);
    static QString buildTranslationPrompt(const ContextReader::Context& context);
    static QString buildTransliterationPrompt(const ContextReader::Context& context);
    static QString languageRule(const QString& language);
    static QString buildProfessionContext();
    static QString buildUserMessage(const QString& text, const ContextReader::Context& context);
    // The whole system prompt `rewrite` sends.
    static QString buildSystemPrompt(const ContextReader::Context& context, const QString& language,
                                     const std::optional<QStringList>& uncertainWords);
    // Removes labels, reasoning and quotes the model wrapped around its answer.
    // `rawText` is what was dictated: what it already contained or started
    // with is never taken for model chatter.
    static QString cleanModelOutput(const QString& answer, const QString& rawText);
    // The AI command's system prompt and user message.
    static QString buildCommandPrompt(const ContextReader::Context& context);
    static QString buildCommandMessage(const QString& instruction,
                                       const ContextReader::Context& context);
    static bool isRecallInstruction(const QString& instruction);

    // The limits of each request (RequestLimits for a text prompt); tests
    // shorten them.
    void setRequestLimits(HttpRequest::WorkLimits limits) { limits_ = limits; }

    // Where the backend's remote configuration (with the service keys) comes
    // from; the default asks `BackendClient::shared()`.
    using ConfigSource = std::function<QCoro::Task<std::optional<QJsonObject>>()>;
    void setConfigSource(ConfigSource source) { configSource_ = std::move(source); }

private:
    QCoro::Task<std::optional<QString>> resolveKey(const char* environment, const char* configKey);
    QCoro::Task<Completion> groqPath(QString systemPrompt, QString userMessage,
                                     HttpCancelHandle cancel);

    std::optional<QString> groqKey_;
    std::optional<QString> geminiKey_;
    std::optional<HttpRequest::WorkLimits> limits_;
    HttpRequest::WorkLimits requestLimits() const;
    ConfigSource configSource_;
};

}  // namespace pralo
