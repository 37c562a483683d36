/*
 * Turns one recorded audio file into cleaned text. When offline mode is on and the local engine is
 * ready, the on-device engine transcribes; otherwise one of three cloud services is picked from
 * the settings and the remote configuration. Each cloud path loads its key once and keeps it,
 * streams the file as the request body through sendOrThrow, and reads the service's JSON answer.
 * Every path then goes through the same stripping, hallucination filter and cleanup. lastMeta_ is
 * shared between overlapping calls and holds only the latest Groq or Deepgram answer's metadata;
 * transcribeReportingErrors turns any thrown error into a result whose failure category comes from
 * failureOf.
 */
#include "speech/transcriber.h"

#include <chrono>

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QJsonValue>
#include <QtConcurrent/QtConcurrentRun>

#include "backend/backend_client.h"
#include "core/answer_limits.h"
#include "core/app_ids.h"
#include "core/config.h"
#include "core/keychain.h"
#include "core/log.h"
#include "core/notification_center.h"
#include "core/request_retry.h"
#include "core/service_urls.h"
#include "core/text_cleanup.h"
#include "core/time_service.h"
#include "speech/audio_preprocess.h"
#include "speech/local_transcriber.h"
#include "speech/transcript_filters.h"
#include "speech/wav_file.h"

namespace pralo {

using namespace std::chrono_literals;

namespace {

// Wraps the text in double quotes and escapes quote, backslash, tab, newline and carriage return;
// other characters pass unchanged. For example, a"b plus a line break becomes "a\"b\n" with the
// quotes included.
QString escapedLiteral(const QString& text) {
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (const QChar c : text) {
        switch (c.unicode()) {
            case '"':
                out += QLatin1String("\\\"");
                break;
            case '\\':
                out += QLatin1String("\\\\");
                break;
            case '\t':
                out += QLatin1String("\\t");
                break;
            case '\n':
                out += QLatin1String("\\n");
                break;
            case '\r':
                out += QLatin1String("\\r");
                break;
            default:
                out += c;
        }
    }
    out += QLatin1Char('"');
    return out;
}

// A non-empty text value, or none.
std::optional<QString> textValue(const std::optional<QJsonObject>& object, const char* key) {
    return configString(object, key);
}

// An empty variable counts as unset, so an empty export never hides the keychain or config sources
// that come after it.
std::optional<QString> environmentKey(const char* name) {
    const QString value = qEnvironmentVariable(name);
    if (value.isEmpty()) return std::nullopt;
    return value;
}

// An empty stored entry counts as none, so the key lookup goes on to its next source instead of
// returning an empty key.
QCoro::Task<std::optional<QString>> keychainKey(QString account) {
    std::optional<QString> value = co_await keychainLoad(account);
    if (value && value->isEmpty()) co_return std::nullopt;
    co_return value;
}

// The size of the audio to upload, which is sent from its file as it is read
// (a chunk of minutes is never held whole); throws when it cannot be read.
qint64 audioSize(const QString& path) {
    // Opening the file here also checks that it is readable before any upload starts. The
    // AudioFileError thrown on failure is classed as Unreadable by failureOf.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw AudioFileError(path, file.errorString());
    return file.size();
}

// How long the audio to upload lasts, as its file says, or `known` when
// that is longer (or the file does not say): the answer's time limit grows
// with it.
double audioSeconds(const QString& path, double known = 0.0) {
    WavFile::Reader reader;
    // A file that cannot be opened, or that reports no positive sample rate, falls back to
    // `known`, which defaults to 0.
    if (!reader.open(path) || reader.sampleRate() <= 0) return known;
    // Example: 96000 frames at 16000 Hz give 6 s; with known = 8 the result is 8, and with known =
    // 4 it is 6.
    return std::max(known, static_cast<double>(reader.frames()) / reader.sampleRate());
}

bool developerFlag(const std::optional<QString>& appBundleId) {
    // No bundle id means not a developer app.
    return appBundleId && isDeveloperApp(*appBundleId);
}

QString elapsedSince(double start) {
    // Seconds since `start`, rounded to two decimals: started at 10.0 and now 11.236 gives "1.24".
    return QString::asprintf("%.2f", TimeService::shared().monotonicSeconds() - start);
}

// Removes the upload copy when the request ends, however it ends.
struct TempAudioGuard {
    QString preprocessed;
    QString chunk;
    // Runs when the coroutine frame is destroyed, so it also runs when audioSize, sendOrThrow or
    // the answer check throws after the guard exists. removeTempAudio gets both the upload path
    // and the original chunk path.
    ~TempAudioGuard() { removeTempAudio(preprocessed, chunk); }
};

}  // namespace

const char* SpeechError::what() const noexcept {
    // Rebuilt on every call and kept in the member, so the returned pointer stays valid until the
    // next what() call on the same object.
    what_ = description().toUtf8();
    return what_.constData();
}

QString TranscriberError::description() const {
    switch (kind_) {
        case Kind::NetworkError:
            // Only the message is shown, quoted; the HTTP status that networkError also takes is
            // not part of the description.
            return QStringLiteral("networkError(%1)").arg(escapedLiteral(message_));
        case Kind::NoAPIKey:
            return QStringLiteral("noAPIKey");
        case Kind::InvalidResponse:
            return QStringLiteral("invalidResponse");
    }
    // Reached only when kind_ holds a value outside the enum.
    return {};
}

QString AudioFileError::description() const {
    // Only the file name is shown, not its directory.
    return QStringLiteral("could not read %1: %2").arg(QFileInfo(path_).fileName(), reason_);
}

Transcriber& Transcriber::shared() {
    // Built on first use. When local_ is null, transcribe falls back to
    // LocalTranscriber::shared().
    static Transcriber instance;
    return instance;
}

// By default the remote configuration comes from the backend client and preprocessing uses the
// free preprocessAudio; both can be replaced through the setters below.
Transcriber::Transcriber(LocalTranscriber* local)
    : local_(local),
      remoteConfigSource_([] { return BackendClient::shared().fetchConfig(); }),
      preprocessor_(&pralo::preprocessAudio) {}

void Transcriber::setRemoteConfigSource(RemoteConfigSource source) {
    remoteConfigSource_ = std::move(source);
}

void Transcriber::setPreprocessor(Preprocessor preprocessor) {
    preprocessor_ = std::move(preprocessor);
}

QCoro::Task<std::optional<QJsonObject>> Transcriber::remoteConfig() {
    // With no source, the config step of every key lookup is skipped. Otherwise each call asks the
    // source again, so setup asks twice: once itself and once inside loadGroqKey.
    if (!remoteConfigSource_) co_return std::nullopt;
    auto config = remoteConfigSource_();
    co_return co_await config;
}

QCoro::Task<> Transcriber::setup() {
    const std::optional<QJsonObject> config = co_await remoteConfig();
    if (config) {
        const QJsonValue provider = config->value(QLatin1String("transcription_provider"));
        // The provider and the Deepgram key are replaced only when the config has them. The Groq
        // key below is always reloaded and may become none.
        if (provider.isString()) transcriptionProvider_ = provider.toString();
        if (auto key = textValue(config, "deepgram_api_key")) deepgramKey_ = key;
    }
    groqKey_ = co_await loadGroqKey();
    // Logged only when a Groq key was found, whatever provider is set.
    if (groqKey_) {
        log(QStringLiteral("[Pralo] Transcriber ready (provider: %1)").arg(transcriptionProvider_));
    }
}

// Lookup order: environment, keychain, remote config, then the deployment default. This differs
// from Groq and Deepgram, which try the config before the keychain.
QCoro::Task<std::optional<QString>> Transcriber::loadXAIKey() {
    if (auto key = environmentKey("XAI_API_KEY")) co_return key;
    if (auto key = co_await keychainKey(QStringLiteral("xai_api_key"))) co_return key;
    const std::optional<QJsonObject> config = co_await remoteConfig();
    if (auto key = textValue(config, "xai_api_key")) co_return key;
    // No key is compiled in; a deployment may provide a default.
    const QString fallback = deploymentSetting(DeploymentSetting::XaiDefaultKey);
    if (!fallback.isEmpty()) co_return fallback;
    co_return std::nullopt;
}

// Lookup order: environment, remote config, keychain.
QCoro::Task<std::optional<QString>> Transcriber::loadGroqKey() {
    if (auto key = environmentKey("GROQ_API_KEY")) co_return key;
    const std::optional<QJsonObject> config = co_await remoteConfig();
    if (auto key = textValue(config, "groq_api_key")) co_return key;
    co_return co_await keychainKey(QStringLiteral("groq_api_key"));
}

QCoro::Task<std::optional<QString>> Transcriber::loadDeepgramKey() {
    if (auto key = environmentKey("DEEPGRAM_API_KEY")) co_return key;
    const std::optional<QJsonObject> config = co_await remoteConfig();
    // A key from the config also refreshes the provider from the same config; a key from the
    // environment or keychain leaves the provider as it is.
    if (auto key = textValue(config, "deepgram_api_key")) {
        const QJsonValue provider = config->value(QLatin1String("transcription_provider"));
        if (provider.isString()) transcriptionProvider_ = provider.toString();
        co_return key;
    }
    co_return co_await keychainKey(QStringLiteral("deepgram_api_key"));
}

bool Transcriber::isHallucination(const QString& text, float speechRatio) const {
    return pralo::isHallucination(text, speechRatio);
}

QString Transcriber::removeRepeats(const QString& text) const {
    return pralo::removeRepeats(text);
}

QString Transcriber::cleanTranscript(const QString& text, bool isDevApp) const {
    return pralo::cleanTranscript(text, isDevApp);
}

QCoro::Task<QString> Transcriber::preprocessAudio(QString audioPath) {
    // With no preprocessor, the original file is uploaded as it is.
    if (!preprocessor_) co_return audioPath;
    // Conversion and trimming read and write whole files: keep them off the
    // main thread.
    // Held in a named future: g++ 12 mishandles temporaries inside a co_await.
    QFuture<QString> preprocessed = QtConcurrent::run(preprocessor_, audioPath);
    // Returns the path of the file to upload, which TempAudioGuard then removes together with the
    // original chunk.
    co_return co_await preprocessed;
}

// Any answer that arrives, whatever its status, is returned for the caller to check. Only missing
// or unreadable answers become exceptions here.
QCoro::Task<HttpResponse> Transcriber::sendOrThrow(HttpRequest request) {
    request.setAnswerLimit(answer_limits::kSpeechService);
    // Taken before the request is moved into sendRetrying.
    const QString uploaded = request.fileBody ? request.fileBody->path : QString();
    // A failure that may pass (a dropped connection, a 503) is tried again
    // here, for dictations and meeting parts alike.
    HttpResponse response = co_await sendRetrying(std::move(request));
    // A file error on a request without a file body is not reported here and becomes a
    // TransportError below.
    if (response.error == HttpError::File && !uploaded.isEmpty())
        throw AudioFileError(uploaded, QStringLiteral("it could not be read to be sent"));
    if (response.error == HttpError::Protocol) throw TranscriberError::invalidResponse();
    if (!response.hasAnswer()) throw TransportError(response.error);
    co_return response;
}

Transcriber::Provider Transcriber::cloudProvider() const {
    // The "stt81" engine setting wins over the remote provider. Otherwise "deepgram" selects
    // Deepgram, and any other or empty provider string selects Groq.
    if (Config::shared().sttEngine == QLatin1String("stt81")) return Provider::Xai;
    if (transcriptionProvider_ == QLatin1String("deepgram")) return Provider::Deepgram;
    return Provider::Groq;
}

QCoro::Task<QString> Transcriber::transcribe(QString audioPath, float speechRatio,
                                             std::optional<QString> appBundleId,
                                             std::optional<QString> previousText, double duration,
                                             HttpCancelHandle cancel) {
    // Cleared first so that a failure, a local run or the xAI path never leaves the metadata from
    // an earlier call.
    lastMeta_.reset();
    const Config& config = Config::shared();

    QString text;
    bool local = false;
    if (config.offlineMode) {
        LocalTranscriber& engine = local_ ? *local_ : LocalTranscriber::shared();
        if (engine.engine()) {
            // Errors from the local engine are not caught here; they reach the caller, or
            // failureOf via transcribeReportingErrors.
            text = co_await engine.transcribe(audioPath, config.language);
            local = true;
        } else {
            log(
                QStringLiteral("[Pralo] Offline mode enabled but model not ready yet \u2014 "
                               "falling back to cloud"));
        }
    }

    if (!local) {
        // Each key is loaded on first need and kept for later calls. A load that finds none stays
        // none, so the next call tries again.
        switch (cloudProvider()) {
            case Provider::Xai:
                if (!xaiKey_) xaiKey_ = co_await loadXAIKey();
                if (!xaiKey_) throw TranscriberError::noAPIKey();
                // xAI and Deepgram get neither previousText nor duration; only Groq uses them.
                text = co_await transcribeWithXAI(audioPath, *xaiKey_, appBundleId, cancel);
                break;
            case Provider::Deepgram:
                if (!deepgramKey_) deepgramKey_ = co_await loadDeepgramKey();
                if (!deepgramKey_) throw TranscriberError::noAPIKey();
                text =
                    co_await transcribeWithDeepgram(audioPath, *deepgramKey_, appBundleId, cancel);
                break;
            case Provider::Groq:
                if (!groqKey_) groqKey_ = co_await loadGroqKey();
                if (!groqKey_) throw TranscriberError::noAPIKey();
                text = co_await transcribeWithGroq(audioPath, *groqKey_, appBundleId, previousText,
                                                   duration, cancel);
                break;
        }
    }

    // Whatever it heard: what waited for the service may go now.
    NotificationCenter::shared().post(QString::fromLatin1(Notifications::SpeechServiceAnswered));
    // Only text goes on from here, whichever engine or service wrote it; the
    // trim comes after the cleaning, so that no line break is left at an end
    // once a control character beside it has gone.
    text = plainOutsideText(text).trimmed();

    // The check runs on the stripped and trimmed text. A filtered result comes back as an empty
    // string, not as an error.
    if (isHallucination(text, speechRatio)) {
        // Truncated: a ratio of 0.257 is logged as 25%.
        const int percent = static_cast<int>(speechRatio * 100.0f);
        log(QStringLiteral("[Pralo] Filtered hallucination%1: '%2' (speech ratio: %3%)")
                .arg(local ? QStringLiteral(" (local)") : QString(), logExcerpt(text),
                     QString::number(percent)));
        co_return QString();
    }
    // The cleanup is also told whether the target is a developer app.
    co_return cleanTranscript(text, developerFlag(appBundleId));
}

// Never lets a SpeechError or std::exception escape. On failure the text stays at its default and
// error and failure are filled in.
QCoro::Task<TranscriptionResult> Transcriber::transcribeReportingErrors(
    QString audioPath, float speechRatio, std::optional<QString> appBundleId,
    std::optional<QString> previousText, double duration, HttpCancelHandle cancel) {
    TranscriptionResult result;
    try {
        QCoro::Task<QString> request =
            transcribe(audioPath, speechRatio, appBundleId, previousText, duration, cancel);
        result.text = co_await std::move(request);
    } catch (const SpeechError& error) {
        result.error = error.description();
        result.failure = failureOf(error);
    } catch (const std::exception& error) {
        // Only the on-device engine throws other than a speech error.
        result.error = QString::fromUtf8(error.what());
        result.failure = TranscriptionFailure::LocalEngine;
    }
    co_return result;
}

// Checks run in order: transport errors, then the transcriber's own errors, then file errors.
// Anything else, including LocalTranscriberError, counts as a local engine failure.
TranscriptionFailure failureOf(const SpeechError& error) {
    if (const auto* transport = dynamic_cast<const TransportError*>(&error)) {
        switch (transport->error()) {
            case HttpError::Refused:
            case HttpError::HostNotFound:
            case HttpError::Network:
            case HttpError::Tls:
            case HttpError::InvalidRequest:
                return TranscriptionFailure::NoConnection;
            // An answer came, only not one to read a transcript from.
            case HttpError::Protocol:
            case HttpError::TooLarge:
            case HttpError::Redirect:
                return TranscriptionFailure::NotATranscript;
            // Any other transport error counts as no answer.
            default:
                return TranscriptionFailure::NoAnswer;
        }
    }
    if (const auto* own = dynamic_cast<const TranscriberError*>(&error)) {
        switch (own->kind()) {
            case TranscriberError::Kind::NoAPIKey:
                return TranscriptionFailure::NoKey;
            case TranscriberError::Kind::InvalidResponse:
                return TranscriptionFailure::NotATranscript;
            case TranscriberError::Kind::NetworkError:
                break;
        }
        // Specific codes are checked before the ranges: 401 gives KeyRefused, 429 gives Busy, 408
        // gives NoAnswer, 404 gives Rejected and 502 gives ServiceError. A status of 0 or 3xx
        // falls through to NotATranscript.
        const int status = own->status();
        if (status == 401 || status == 403) return TranscriptionFailure::KeyRefused;
        if (status == 429 || status == 503) return TranscriptionFailure::Busy;
        // The service's own "I took too long".
        if (status == 408 || status == 504) return TranscriptionFailure::NoAnswer;
        if (status >= 400 && status < 500) return TranscriptionFailure::Rejected;
        if (status >= 500) return TranscriptionFailure::ServiceError;
        // Another success than the one awaited, or no status at all.
        return TranscriptionFailure::NotATranscript;
    }
    // Raised by audioSize before sending, or by sendOrThrow when the body file fails while it is
    // being read.
    if (dynamic_cast<const AudioFileError*>(&error)) return TranscriptionFailure::Unreadable;
    return TranscriptionFailure::LocalEngine;
}

QCoro::Task<QString> Transcriber::transcribeWithGroq(QString audioPath, QString key,
                                                     std::optional<QString> appBundleId,
                                                     std::optional<QString> previousText,
                                                     double duration, HttpCancelHandle cancel) {
    // Taken before preprocessing, so the logged response time includes conversion and upload.
    const double start = TimeService::shared().monotonicSeconds();
    const bool isDevApp = developerFlag(appBundleId);
    const Config& config = Config::shared();

    HttpRequest request =
        HttpRequest::post(ServiceUrls::endpoint(Service::Groq, "/openai/v1/audio/transcriptions"));
    request.setBearer(key).setCancel(cancel);
    const QString boundary = newMultipartBoundary();

    const QString uploadPath = co_await preprocessAudio(audioPath);
    TempAudioGuard guard{uploadPath, audioPath};
    // Throws before anything is sent if the converted file cannot be opened; the guard still
    // removes both files.
    log(uploadLogLine(audioSize(uploadPath), QStringLiteral("Groq"), isDevApp));

    // Combines the custom vocabulary, the profession terms for the current dictation mode, and the
    // text before this chunk.
    const QString prompt =
        groqPrompt(config.customVocabulary,
                   groqProfessionTerms(config.dictationMode, config.profession), previousText);
    MultipartAround body =
        groqBodyAround(boundary, QFileInfo(uploadPath).fileName(), config.language, prompt);
    request.setFileBody(std::move(body.head), uploadPath, std::move(body.tail),
                        "multipart/form-data; boundary=" + boundary.toUtf8());
    // The caller's duration is passed as `known`, so the time limits follow the longer of it and
    // the file's own length.
    request.setWorkLimits(RequestLimits::forAudio(audioSeconds(uploadPath, duration)));

    const HttpResponse response = co_await sendOrThrow(std::move(request));
    log(QStringLiteral("[Pralo] Groq responded in %1s (status %2)")
            .arg(elapsedSince(start))
            .arg(response.status));
    // Any status other than 200, including other 2xx codes, becomes a NetworkError carrying that
    // status, which failureOf then sorts by code.
    if (response.status != 200) {
        throw TranscriberError::networkError(QStringLiteral("Groq API error %1: %2")
                                                 .arg(response.status)
                                                 .arg(errorBodyText(response.body)),
                                             response.status);
    }
    const std::optional<QJsonObject> answer = response.jsonObject();
    if (!answer) throw TranscriberError::invalidResponse();

    // The answer reader also gets the caller's duration.
    std::optional<GroqAnswer> read = readGroqAnswer(*answer, duration);
    if (!read) throw TranscriberError::invalidResponse();
    // Also when this answer has none: another transcription (a meeting's chunk
    // beside a dictation) may have answered meanwhile, and its summary is not
    // this one's.
    lastMeta_ = std::move(read->meta);
    co_return read->text;
}

QCoro::Task<QString> Transcriber::transcribeWithXAI(QString audioPath, QString key,
                                                    std::optional<QString> appBundleId,
                                                    HttpCancelHandle cancel) {
    const double start = TimeService::shared().monotonicSeconds();
    const bool isDevApp = developerFlag(appBundleId);

    HttpRequest request = HttpRequest::post(ServiceUrls::endpoint(Service::Xai, "/v1/stt"));
    request.setBearer(key).setCancel(cancel);
    const QString boundary = newMultipartBoundary();

    const QString uploadPath = co_await preprocessAudio(audioPath);
    TempAudioGuard guard{uploadPath, audioPath};
    log(uploadLogLine(audioSize(uploadPath), QStringLiteral("xAI Grok"), isDevApp));

    MultipartAround body =
        xaiBodyAround(boundary, QFileInfo(uploadPath).fileName(), Config::shared().language);
    request.setFileBody(std::move(body.head), uploadPath, std::move(body.tail),
                        "multipart/form-data; boundary=" + boundary.toUtf8());
    // No known duration here: the limits follow only the converted file's own length.
    request.setWorkLimits(RequestLimits::forAudio(audioSeconds(uploadPath)));

    const HttpResponse response = co_await sendOrThrow(std::move(request));
    log(QStringLiteral("[Pralo] Grok responded in %1s (status %2)")
            .arg(elapsedSince(start))
            .arg(response.status));
    if (response.status != 200) {
        throw TranscriberError::networkError(QStringLiteral("Grok API error %1: %2")
                                                 .arg(response.status)
                                                 .arg(errorBodyText(response.body)),
                                             response.status);
    }
    const std::optional<QJsonObject> answer = response.jsonObject();
    if (!answer) throw TranscriberError::invalidResponse();
    std::optional<QString> text = readXaiAnswer(*answer);
    if (!text) throw TranscriberError::invalidResponse();
    // Reset again after the wait, because an overlapping Groq or Deepgram call may have set the
    // metadata meanwhile, and xAI answers bring none.
    lastMeta_.reset();
    co_return *text;
}

QCoro::Task<QString> Transcriber::transcribeWithDeepgram(QString audioPath, QString key,
                                                         std::optional<QString> appBundleId,
                                                         HttpCancelHandle cancel) {
    const double start = TimeService::shared().monotonicSeconds();
    const bool isDevApp = developerFlag(appBundleId);
    const Config& config = Config::shared();

    QUrl url = ServiceUrls::endpoint(Service::Deepgram, "/v1/listen");
    // The query with language, developer flag and vocabulary is added only when an endpoint is
    // configured, and it is parsed in strict mode.
    if (!url.isEmpty()) {
        url.setQuery(
            QString::fromLatin1(deepgramQuery(config.language, isDevApp, config.customVocabulary)),
            QUrl::StrictMode);
    }
    HttpRequest request = HttpRequest::post(url);
    // Deepgram takes the key under the "Token" scheme rather than as a bearer token.
    request.setSecretHeader("Authorization", "Token " + key.toUtf8()).setCancel(cancel);

    // The original file is sent as a raw WAV body, with no preprocessing or multipart wrapping.
    // Its size is read first, so an unreadable file fails before the request is built.
    const qint64 size = audioSize(audioPath);
    request.setFileBody({}, audioPath, {}, "audio/wav");
    request.setWorkLimits(RequestLimits::forAudio(audioSeconds(audioPath)));
    log(uploadLogLine(size, QStringLiteral("Deepgram"), isDevApp));

    const HttpResponse response = co_await sendOrThrow(std::move(request));
    log(QStringLiteral("[Pralo] Deepgram responded in %1s (status %2)")
            .arg(elapsedSince(start))
            .arg(response.status));
    if (response.status != 200) {
        throw TranscriberError::networkError(QStringLiteral("Deepgram API error %1: %2")
                                                 .arg(response.status)
                                                 .arg(errorBodyText(response.body)),
                                             response.status);
    }
    const std::optional<QJsonObject> answer = response.jsonObject();
    if (!answer) throw TranscriberError::invalidResponse();
    std::optional<DeepgramAnswer> parsed = parseDeepgramAnswer(*answer);
    if (!parsed) throw TranscriberError::invalidResponse();
    // Unlike the xAI path, this sets the metadata from the parsed answer.
    lastMeta_ = std::move(parsed->meta);
    co_return parsed->transcript;
}

}  // namespace pralo
