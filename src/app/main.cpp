#include <QApplication>

#include "core/keychain.h"
#include "platform/linux/desktop_url_opener.h"
#include "platform/pulse/pulse_audio_input.h"
#include "platform/pulse/pulse_audio_output.h"
#include "platform/pulse/pulse_system_audio_source.h"
#include "platform/secret/secret_service_store.h"
#include "platform/whisper/whisper_server_engine.h"
#include "speech/local_transcriber.h"
#include "surfaces/sound_cues.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tandril"));
    QApplication::setApplicationVersion(QStringLiteral(PRALO_VERSION));
    QApplication::setQuitOnLastWindowClosed(false);

    static pralo::SecretServiceStore secretStore;
    pralo::setSecretStore(&secretStore);

    // Sign-in pages and download pages open in the desktop's browser.
    static pralo::DesktopUrlOpener urlOpener;
    pralo::UrlOpener::setShared(&urlOpener);

    // One sound-server connection for the microphone and the system audio.
    static pralo::PulseAudioInput audioInput;
    pralo::AudioInput::setShared(&audioInput);
    pralo::SystemAudioSource::setFactory([connection = audioInput.connection()] {
        return std::make_shared<pralo::PulseSystemAudioSource>(connection);
    });

    // Sound cues play through the sound server for the whole run.
    pralo::CuePlayer::shared().setOutput(std::make_shared<pralo::PulseAudioOutput>());

    // Offline mode runs whisper.cpp's server as a child process.
    pralo::LocalTranscriber::shared().setEngineFactory(
        std::make_shared<pralo::WhisperServerEngineFactory>());

    return app.exec();
}
