#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QSet>
#include <QString>

#include "core/app_parts.h"
#include "speech/transcriber_error.h"
#include "speech/transcription_requests.h"

namespace pralo {

class LocalTranscriber;

// Turns one recorded audio file into text: routes it to the on-device engine
// in offline mode or to one cloud provider (Groq, xAI, Deepgram), finds and
// keeps the provider's key, and filters the text. Lives on the main thread; its
// operations interleave only while they wait.
class Transcriber {
public:
    // The backend's remote configuration (GET /config), or none. Defaults to
    // BackendClient::fetchConfig.
    using RemoteConfigSource = std::function<QCoro::Task<std::optional<QJsonObject>>()>;
    // Makes the upload copy of a chunk; returns the chunk's own path when it
    // cannot. Runs off the main thread. Defaults to preprocessAudio.
    using Preprocessor = std::function<QString(const QString& audioPath)>;

    static Transcriber& shared();

    explicit Transcriber(LocalTranscriber* local = nullptr);

    void setRemoteConfigSource(RemoteConfigSource source);
    void setPreprocessor(Preprocessor preprocessor);

    // Reads the remote configuration for the provider and preloads the Groq
    // key. Never fails.
    QCoro::Task<> setup();

    // The final text (possibly empty). Throws TranscriberError, TransportError,
    // AudioFileError, or the on-device engine's errors unchanged. The caller
    // deletes `audioPath`. Cancelling `cancel` aborts the provider request at
    // once (it then throws TransportError with HttpError::Cancelled).
    QCoro::Task<QString> transcribe(QString audioPath, float speechRatio,
                                    std::optional<QString> appBundleId = std::nullopt,
                                    std::optional<QString> previousText = std::nullopt,
                                    double duration = 0.0, HttpCancelHandle cancel = {});

    QCoro::Task<QString> transcribeWithGroq(QString audioPath, QString key,
                                            std::optional<QString> appBundleId,
                                            std::optional<QString> previousText, double duration,
                                            HttpCancelHandle cancel = {});
    QCoro::Task<QString> transcribeWithXAI(QString audioPath, QString key,
                                           std::optional<QString> appBundleId,
                                           HttpCancelHandle cancel = {});
    QCoro::Task<QString> transcribeWithDeepgram(QString audioPath, QString key,
                                                std::optional<QString> appBundleId,
                                                HttpCancelHandle cancel = {});

    QCoro::Task<std::optional<QString>> loadXAIKey();
    QCoro::Task<std::optional<QString>> loadGroqKey();
    QCoro::Task<std::optional<QString>> loadDeepgramKey();

    bool isHallucination(const QString& text, float speechRatio) const;
    QString removeRepeats(const QString& text) const;
    QString cleanTranscript(const QString& text, bool isDevApp) const;
    // The upload copy (16 kHz mono 16-bit PCM) or `audioPath` itself.
    QCoro::Task<QString> preprocessAudio(QString audioPath);

    // Like transcribe, with a failure given as its description instead of thrown.
    QCoro::Task<TranscriptionResult> transcribeReportingErrors(
        QString audioPath, float speechRatio, std::optional<QString> appBundleId = std::nullopt,
        std::optional<QString> previousText = std::nullopt, double duration = 0.0,
        HttpCancelHandle cancel = {});

    // The summary of the transcription that answered last (none when its
    // provider gave none); read it as soon as the own transcription returns.
    const std::optional<TranscriptionMeta>& lastMeta() const { return lastMeta_; }
    const QString& transcriptionProvider() const { return transcriptionProvider_; }

private:
    enum class Provider { Groq, Xai, Deepgram };
    // The cloud provider the next transcription goes to.
    Provider cloudProvider() const;
    QCoro::Task<std::optional<QJsonObject>> remoteConfig();
    // Sends and turns a missing or non-HTTP answer into the matching error.
    QCoro::Task<HttpResponse> sendOrThrow(HttpRequest request);

    LocalTranscriber* local_;
    RemoteConfigSource remoteConfigSource_;
    Preprocessor preprocessor_;

    std::optional<QString> groqKey_;
    std::optional<QString> deepgramKey_;
    std::optional<QString> xaiKey_;
    QString transcriptionProvider_ = QStringLiteral("groq");
    std::optional<TranscriptionMeta> lastMeta_;
};

// What the user is told of a transcription's failure.
TranscriptionFailure failureOf(const SpeechError& error);

}  // namespace pralo
