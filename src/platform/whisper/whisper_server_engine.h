#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QUrl>

#include "core/async_turn.h"
#include "core/http_client.h"
#include "platform/speech_engine.h"

namespace pralo {

// SHA-1 of whisper.cpp's ggml-small.bin, as whisper.cpp publishes it (it
// publishes no SHA-256).
inline constexpr const char* kGgmlSmallSha1 = "55356645c2b361a969dfd0ef2c5a50d530afd8d5";
// Its size in bytes.
inline constexpr qint64 kGgmlSmallBytes = 487601967;

struct WhisperServerOptions {
    // The program; empty: $PRALO_WHISPER_SERVER, else "whisper-server" on PATH.
    QString program;
    // Where the model comes from; empty: the model base ($PRALO_MODEL_URL or
    // whisper.cpp's public location) followed by "/ggml-<model>.bin".
    QUrl modelUrl;
    QByteArray modelDigest = kGgmlSmallSha1;  // hex, SHA-1 or SHA-256
    qint64 modelSize = kGgmlSmallBytes;       // a larger download fails
    // Bytes received and total (-1 when unknown) while the model downloads.
    std::function<void(qint64, qint64)> downloadProgress;
    std::chrono::milliseconds downloadIdleTimeout{60000};
    // /health is asked this often until the server is ready, for at most
    // `startTimeout` (loading a model can take a while on a slow disk).
    std::chrono::milliseconds healthInterval{250};
    std::chrono::milliseconds startTimeout{120000};
    // One transcription may take long on a slow CPU; this is an idle limit.
    std::chrono::milliseconds inferenceTimeout{600000};
};

// The program to run: $PRALO_WHISPER_SERVER when set, else "whisper-server"
// found on PATH; empty when there is none.
QString findWhisperServerProgram();

// The results of an /inference answer in verbose_json: its segments' text and
// mean log probability, or its whole text when it has no segment list. Throws
// SpeechEngineError for a status other than 200, a body that is not a JSON
// object, or an answer carrying an "error" text.
std::vector<SpeechResult> readInferenceAnswer(const HttpResponse& response);

// Decoding thresholds the server is started with. whisper.cpp has no
// compression-ratio check; its entropy check over the last tokens plays that
// part (a low entropy means repetitive text). 2.0 is looser than its 2.4
// default, as a ratio of 3.5 is looser than the reference 2.4.
inline constexpr double kWhisperEntropyThreshold = 2.0;

// whisper.cpp's whisper-server as a child process on a free loopback port,
// started with the model and the thresholds, stopped with the application and
// started again on the next transcription when it died. Transcriptions are sent
// one at a time.
class WhisperServerEngine : public QObject, public SpeechEngine {
    Q_OBJECT
public:
    WhisperServerEngine(QString program, QString modelPath, WhisperServerOptions options);
    ~WhisperServerEngine() override;

    // Starts the server and waits until /health answers 200. Throws SpeechEngineError.
    QCoro::Task<> start();
    QCoro::Task<std::vector<SpeechResult>> transcribe(QString path,
                                                      SpeechDecodingOptions options) override;
    // Stops the server (killed: it keeps nothing); safe to call more than once.
    void stop();

    bool isRunning() const;
    int port() const { return port_; }
    qint64 processId() const;

private:
    QCoro::Task<> startLocked();
    void stopProcess();
    void onFinished(int exitCode, QProcess::ExitStatus status);

    QString program_;
    QString modelPath_;
    WhisperServerOptions options_;
    QPointer<QProcess> process_;
    int port_ = 0;
    bool stopping_ = false;
    int lastExitCode_ = 0;
    QByteArray outputTail_;  // the last lines the server printed, for error messages
    // One coroutine at a time owns the server (start or transcription).
    AsyncTurn turn_;
};

// Creates WhisperServerEngines: finds the program, downloads the model when it
// is missing (HTTPS, pinned digest, temporary name), starts the server.
class WhisperServerEngineFactory : public SpeechEngineFactory {
public:
    explicit WhisperServerEngineFactory(WhisperServerOptions options = {});
    QCoro::Task<std::shared_ptr<SpeechEngine>> create(SpeechEngineConfig config) override;
    void cancelDownload() override;

private:
    WhisperServerOptions options_;
    HttpCancelHandle download_;  // of the download under way
};

}  // namespace pralo
