/*
 * Tests the two steps that turn a meeting's raw audio into an uploadable chunk. mixAudio is
 * checked alone first. prepareChunk is then checked from end to end: it mixes the microphone with
 * the computer's audio, brings the result to one 16 kHz channel, writes the WAV file and can
 * describe the voice before writing. Each PrepareChunkTest writes into the fixture's temporary
 * home and reads the file back with WavFile.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include "meeting/meeting_chunk.h"
#include "speech/wav_file.h"
#include "support/temp_home.h"
#include "support/voice_signals.h"

namespace pralo {
namespace {

// Each source is scaled by 0.6 before the sum. For example, 0.5 and 0.25 give 0.3 + 0.15 = 0.45,
// and -0.5 and 0.25 give -0.3 + 0.15 = -0.15. The shorter source counts as zeros past its end.
TEST(MixAudio, SumsAtSixTenthsPadsTheShorterAndClips) {
    struct Case {
        const char* name;
        std::vector<float> a, b, mixed;
    };
    // The clipping case checks both ends of the range: 0.9 + 0.9 scaled by 0.6 is 1.08, which is
    // held at 1.0, and -1.08 is held at -1.0. Two empty inputs give an empty output rather than a
    // failure.
    const Case cases[] = {
        {"equal lengths", {0.5f, -0.5f}, {0.25f, 0.25f}, {0.45f, -0.15f}},
        {"shorter second signal padded", {0.5f, 0.5f, 0.5f}, {0.5f}, {0.6f, 0.3f, 0.3f}},
        {"shorter first signal padded", {0.5f}, {0.0f, 1.0f}, {0.3f, 0.6f}},
        {"one source empty", {}, {0.5f, -1.0f}, {0.3f, -0.6f}},
        {"clipped at full scale", {0.9f, -0.9f, 1.0f}, {0.9f, -0.9f, 1.0f}, {1.0f, -1.0f, 1.0f}},
        {"both empty", {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> out = mixAudio(c.a, c.b);
        ASSERT_EQ(out.size(), c.mixed.size());
        for (size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], c.mixed[i], 1e-6) << i;
    }

    // A second of microphone with half a second of computer audio.
    const std::vector<float> mic(16000, 0.5f);
    const std::vector<float> computer(8000, 0.25f);
    // The output takes the longer length, 16000. Up to sample 7999 both sources sound, giving
    // 0.45. From sample 8000 on, only 0.6 × 0.5 = 0.3 is left.
    const std::vector<float> out = mixAudio(mic, computer);
    ASSERT_EQ(out.size(), 16000u);
    EXPECT_FLOAT_EQ(out[7999], 0.45f);
    EXPECT_FLOAT_EQ(out[8000], 0.3f) << "the microphone alone, at 0.6";
    EXPECT_FLOAT_EQ(out[15999], 0.3f);
}

class PrepareChunkTest : public test::TempHomeTest {
protected:
    // Resolves a bare file name inside the fixture's temporary home, so every case writes into a
    // folder removed with the fixture.
    QString path(const char* name) const { return home.file(name); }
};

TEST_F(PrepareChunkTest, BothSourcesBecomeOne16kHzMonoFile) {
    ChunkAudio audio;
    // At 48 kHz this second is resampled to 16000 samples. The computer audio below is also
    // treated as 48 kHz and shrinks to 8000 samples, so it covers only the first half of the
    // output.
    audio.microphone = std::vector<float>(48000, 0.5f);  // 1 s at 48 kHz
    audio.microphoneRate = 48000;
    audio.system = std::vector<float>(24000, 0.25f);  // 0.5 s at 48 kHz
    audio.path = path("mixed.wav");
    const PreparedChunk prepared = prepareChunk(std::move(audio));
    EXPECT_TRUE(prepared.written);
    EXPECT_EQ(prepared.samples, 16000u);
    EXPECT_FALSE(prepared.voice) << "not asked for";

    const auto file = WavFile::read(path("mixed.wav"));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->sampleRate, 16000);
    EXPECT_EQ(file->channels, 1);
    ASSERT_EQ(file->samples.size(), 16000u);
    // Sample 100 lies in the mixed half (0.45); sample 12000 lies where only the microphone
    // remains (0.3).
    EXPECT_NEAR(file->samples[100], 0.45f, 1e-6);
    EXPECT_NEAR(file->samples[12000], 0.3f, 1e-6);
    // The chunk file is created readable and writable by its owner alone.
    EXPECT_EQ(test::modeOf(path("mixed.wav")), 0600);
}

TEST_F(PrepareChunkTest, MicrophoneAloneIsWrittenAsItIs) {
    struct Case {
        double rate;
        size_t inSamples;
        size_t outSamples;
    };
    // Each case gives an input rate and length and the length expected at 16 kHz. At 16000.5 Hz
    // the length may differ by one sample. 44100 samples at 44100 Hz become 16000, and 4000
    // samples at 8000 Hz are upsampled to 8000.
    for (const Case c : {Case{16000, 16000, 16000}, Case{16000.5, 1000, 1000},
                         Case{44100, 44100, 16000}, Case{8000, 4000, 8000}}) {
        SCOPED_TRACE(c.rate);
        ChunkAudio audio;
        audio.microphone = std::vector<float>(c.inSamples, 0.5f);
        audio.microphoneRate = c.rate;
        audio.path = path("mic.wav");
        // The earlier case's file is removed first, so a write that silently failed cannot pass by
        // reading stale data.
        QFile::remove(audio.path);
        const PreparedChunk prepared = prepareChunk(std::move(audio));
        ASSERT_TRUE(prepared.written);
        const auto file = WavFile::read(path("mic.wav"));
        ASSERT_TRUE(file);
        EXPECT_NEAR(double(file->samples.size()), double(c.outSamples), 1.0);
        // A microphone with no second source keeps its level of 0.5: the 0.6 mixing scale does not
        // apply to it.
        EXPECT_FLOAT_EQ(file->samples[c.outSamples / 2], 0.5f) << "neither mixed nor normalised";
    }
}

TEST_F(PrepareChunkTest, ComputerAudioAloneMakesAChunk) {
    ChunkAudio audio;
    audio.microphoneRate = 48000;
    // There are 4800 samples at 48 kHz, a tenth of a second, which gives 1600 samples at 16 kHz.
    // Unlike a lone microphone, computer audio alone goes through the mix and comes out at 0.6 ×
    // 0.5 = 0.3.
    audio.system = std::vector<float>(4800, 0.5f);
    audio.path = path("system.wav");
    const PreparedChunk prepared = prepareChunk(std::move(audio));
    ASSERT_TRUE(prepared.written);
    EXPECT_EQ(prepared.samples, 1600u);
    EXPECT_FLOAT_EQ(WavFile::read(path("system.wav"))->samples[800], 0.3f);
}

TEST_F(PrepareChunkTest, VoiceIsDescribedWhenAskedAndAFailedWriteLeavesNothing) {
    ChunkAudio audio;
    audio.microphone = test::harmonicVoice(120, 3 * 16000, 1.0);
    audio.microphoneRate = 16000;
    audio.describeVoice = true;
    // The folder does not exist, so the write fails. The voice must still be described, and no
    // partial file may be left behind.
    audio.path = path("no-such-folder/voice.wav");
    const PreparedChunk prepared = prepareChunk(std::move(audio));
    EXPECT_FALSE(prepared.written);
    EXPECT_FALSE(QFileInfo::exists(path("no-such-folder/voice.wav")));
    ASSERT_TRUE(prepared.voice) << "described before the write";
    EXPECT_NEAR(prepared.voice->pitch, 120, 6);
    EXPECT_EQ(prepared.voice->bands.size(), 13u);
}

}  // namespace
}  // namespace pralo
