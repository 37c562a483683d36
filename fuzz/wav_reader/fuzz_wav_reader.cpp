// Audio files as the recorder's consumers read them: whole, block by block,
// as the voice profile's 16 kHz mono samples, and through the upload
// preprocessing that converts and trims them.
#include <QFile>

#include "core/paths.h"
#include "speech/audio_preprocess.h"
#include "speech/voice_profile.h"
#include "speech/wav_file.h"
#include "support/fuzz_support.h"

using namespace pralo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = Paths::tempAudioDir() + QStringLiteral("/input.wav");
    fuzz::writeFile(path, fuzz::bytesOf(data, size));

    QString error;
    WavFile::read(path, &error);

    WavFile::Reader reader;
    const bool opened = reader.open(path, &error);
    if (opened) {
        std::vector<float> block(size_t(1024) * size_t(std::max(reader.channels(), 1)));
        while (reader.read(block.data(), 1024, &error) > 0) {
        }
    }

    VoiceProfileData::loadAudioSamples(path);

    // Uploads are made from our own recordings, at the rates sound devices
    // deliver; a file claiming a few samples a second would be converted to
    // hours of audio, which says nothing about the code.
    if (opened && reader.sampleRate() >= 8000) {
        const QString upload = preprocessAudio(path);
        if (upload != path) QFile::remove(upload);
    }
    QFile::remove(path);
    return 0;
}
