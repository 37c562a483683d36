#include <gtest/gtest.h>

#include <QByteArray>
#include <QElapsedTimer>

#include "platform/pulse/pulse_audio_output.h"

using namespace pralo;

// With no sound server the output refuses at once instead of hanging or
// reporting a playback that never ends.
TEST(PulseAudioOutput, NoServerRefusesPlayback) {
    qputenv("PULSE_SERVER", "unix:/nonexistent/pulse/native");
    PulseAudioOutput output;
    QElapsedTimer t;
    t.start();
    bool finished = false;
    EXPECT_EQ(output.play(std::vector<float>(100, 0.1f), 44100, [&] { finished = true; }), nullptr);
    EXPECT_EQ(output.play(std::vector<float>(100, 0.1f), 44100, [&] { finished = true; }), nullptr);
    EXPECT_LT(t.elapsed(), 5000);
    EXPECT_FALSE(finished);
}

TEST(PulseAudioOutput, NothingToPlay) {
    PulseAudioOutput output;
    EXPECT_EQ(output.play({}, 44100, [] {}), nullptr);
    EXPECT_EQ(output.play({0.5f}, 0, [] {}), nullptr);
}
