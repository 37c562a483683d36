/*
 * Builds the default onboarding hooks from the real transcriber, voice profile, audio input,
 * permission checks and desktop programs. It keeps one process-wide instance that the steps read
 * through shared(). Each hook is a plain function or lambda, so assigning a member changes that
 * behaviour for every later caller.
 */
#include "ui/onboarding/onboarding_services.h"

#include <QProcess>
#include <QStandardPaths>
#include <QSystemTrayIcon>

#include "platform/audio_input.h"
#include "platform/key_injector.h"
#include "speech/transcriber.h"

namespace pralo {

namespace {

// Wraps the shared transcriber's coroutine so any exception becomes an empty result instead of
// escaping into the step that awaits it.
QCoro::Task<std::optional<QString>> transcribeShared(QString audioFile) {
    try {
        QCoro::Task<QString> request = Transcriber::shared().transcribe(audioFile, 1.0f);
        const QString text = co_await std::move(request);
        co_return text;
    } catch (...) {
        // Any failure of the service (no key, network, a bad answer) reads
        // the same to the user: try again.
        co_return std::nullopt;
    }
}

bool defaultSourceOpens() {
    AudioInput* input = AudioInput::shared();
    // A missing audio input or a default device id of 0 counts as no microphone.
    if (!input || input->defaultInputDevice() == 0) return false;
    const AudioFormat format = input->createEngine()->inputFormat();
    // Ready only when the engine reports a positive sample rate and at least one channel.
    return format.sampleRate > 0 && format.channels > 0;
}

}  // namespace

OnboardingServices OnboardingServices::standard() {
    OnboardingServices services;
    services.transcribe = transcribeShared;
    services.createProfile = [](QString file) { return VoiceProfileData::createProfile(file); };
    services.microphoneReady = defaultSourceOpens;
    services.accessibilityReady = [] { return isAccessibilityTrusted(); };
    services.sessionKeys = currentSessionKeys;
    services.startProgram = [](const QString& program, const QStringList& arguments) {
        return QProcess::startDetached(program, arguments);
    };
    services.findProgram = [](const QString& program) {
        return QStandardPaths::findExecutable(program);
    };
    services.trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    return services;
}

OnboardingServices& OnboardingServices::shared() {
    // Built by standard() on the first call; tests assign over this same object.
    static OnboardingServices services = standard();
    return services;
}

}  // namespace pralo
