#pragma once

#include <functional>
#include <memory>

#include <QCoro/QCoroTask>
#include <QString>

#include "core/async_turn.h"
#include "platform/speech_engine.h"
#include "speech/transcriber_error.h"

namespace pralo {

class LocalTranscriberError : public SpeechError {
public:
    enum class Kind { NotReady };
    static LocalTranscriberError notReady() { return LocalTranscriberError(); }
    Kind kind() const { return Kind::NotReady; }
    QString description() const override { return QStringLiteral("notReady"); }
};

// The only door to the on-device speech engine: prepares it once, transcribes
// one file at a time with fixed decoding settings, and drops poorly recognised
// segments. Lives on the main thread; its operations interleave only while they
// wait for the engine.
class LocalTranscriber {
public:
    using ProgressHandler = std::function<void(const QString& message, double fraction)>;

    // Installed by the home window before it starts a set-up.
    static ProgressHandler progressHandler;

    static LocalTranscriber& shared();

    explicit LocalTranscriber(std::shared_ptr<SpeechEngineFactory> factory = {});

    // The engine implementation; set once by the application before any set-up.
    void setEngineFactory(std::shared_ptr<SpeechEngineFactory> factory);

    // Prepares the engine; returns at once when a set-up runs or the engine is
    // there. Throws the engine's error (the state returns to idle).
    QCoro::Task<> setup();
    // Throws LocalTranscriberError::notReady before the engine is there, and
    // the engine's errors unchanged.
    QCoro::Task<QString> transcribe(QString audioPath, QString language);
    // The engine's segments joined with spaces and trimmed, without those
    // recognised too poorly (each dropped one is logged).
    static QString keptText(const std::vector<SpeechResult>& results);
    // Whether ~/.pralo/models has a direct entry whose name contains "small".
    static bool isModelDownloaded();
    // Stops the model download of a running set-up, which then fails and
    // leaves no partial model. Nothing happens when no download runs.
    void cancelSetup();
    // Why the latest set-up failed (the engine's description); empty after a
    // successful one.
    const QString& lastSetupError() const { return lastSetupError_; }

    const std::shared_ptr<SpeechEngine>& engine() const { return engine_; }
    bool isSettingUp() const { return isSettingUp_; }

private:
    static void reportProgress(const QString& message, double fraction);

    std::shared_ptr<SpeechEngineFactory> factory_;
    std::shared_ptr<SpeechEngine> engine_;
    bool isSettingUp_ = false;
    QString lastSetupError_;
    // Engine calls run one at a time.
    AsyncTurn engineTurn_;
};

}  // namespace pralo
