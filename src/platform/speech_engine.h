#pragma once

#include <cmath>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

namespace pralo {

// The on-device speech-recognition engine, reached only through
// LocalTranscriber. The Linux implementation runs whisper.cpp's server program
// (platform/whisper/); tests use an in-process fake.

// A failure of the engine (download, start, load or transcription). Its text is
// shown in log lines, so it never carries a secret.
class SpeechEngineError : public std::exception {
public:
    explicit SpeechEngineError(QString message)
        : message_(std::move(message)), utf8_(message_.toUtf8()) {}
    const QString& message() const { return message_; }
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    QString message_;
    QByteArray utf8_;
};

// How the engine is created and prepared.
struct SpeechEngineConfig {
    QString model = QStringLiteral("small");
    QString downloadFolder;  // where the model lives and is downloaded to
    bool download = true;    // download the model when it is missing
    bool prewarm = true;     // load the model before returning
    bool verbose = false;    // the engine's own console output
    // Bytes received and the total (-1 when unknown) while the model downloads.
    std::function<void(qint64 received, qint64 total)> downloadProgress;
};

// Decoding settings of one transcription.
struct SpeechDecodingOptions {
    std::optional<QString> language;  // none: detect the language
    double temperature = 0.0;
    bool usePrefillPrompt = false;
    bool skipSpecialTokens = true;
    bool suppressBlank = true;
    // A decode whose text compresses by more than this ratio, or whose mean
    // log probability is below `logProbThreshold`, counts as failed; a window
    // whose no-speech probability exceeds `noSpeechThreshold` counts as silence.
    double compressionRatioThreshold = 3.5;
    double logProbThreshold = -1.2;
    double noSpeechThreshold = 0.6;
};

struct SpeechSegment {
    QString text;
    float avgLogprob = std::nanf("");  // natural-log probability per token
};

// One result: its segments in time order.
struct SpeechResult {
    std::vector<SpeechSegment> segments;
};

class SpeechEngine {
public:
    virtual ~SpeechEngine() = default;
    // Transcribes the audio file at `path`. Throws SpeechEngineError.
    virtual QCoro::Task<std::vector<SpeechResult>> transcribe(QString path,
                                                              SpeechDecodingOptions options) = 0;
};

class SpeechEngineFactory {
public:
    virtual ~SpeechEngineFactory() = default;
    // Creates an engine that is ready to transcribe, downloading the model when
    // the configuration asks for it. Throws SpeechEngineError.
    virtual QCoro::Task<std::shared_ptr<SpeechEngine>> create(SpeechEngineConfig config) = 0;
    // Stops a model download under way; its `create` then throws and leaves no
    // partial file. Nothing happens when none runs.
    virtual void cancelDownload() {}
};

}  // namespace pralo
