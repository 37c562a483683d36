#include <QApplication>

#include "core/keychain.h"
#include "platform/pulse/pulse_audio_output.h"
#include "platform/secret/secret_service_store.h"
#include "surfaces/sound_cues.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tandril"));
    QApplication::setApplicationVersion(QStringLiteral(PRALO_VERSION));
    QApplication::setQuitOnLastWindowClosed(false);

    static pralo::SecretServiceStore secretStore;
    pralo::setSecretStore(&secretStore);

    // Sound cues play through the sound server for the whole run.
    pralo::CuePlayer::shared().setOutput(std::make_shared<pralo::PulseAudioOutput>());

    return app.exec();
}
