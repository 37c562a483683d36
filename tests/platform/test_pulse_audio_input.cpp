/*
 * Tests the PulseAudio input in two ways. A table of bus and form-factor pairs checks which
 * devices count as built in. A run against an unreachable sound server checks that the input, its
 * engine and a system-audio source sharing its connection each report failure well within five
 * seconds.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "platform/pulse/pulse_audio_input.h"
#include "platform/pulse/pulse_system_audio_source.h"

namespace pralo::test {
namespace {

TEST(PulseDevice, BuiltInOnlyWhenClearlyInternal) {
    struct Case {
        const char* bus;
        const char* formFactor;
        bool builtIn;
    };
    // The pci, platform and isa buses count as built in unless the form factor names another
    // device; usb counts only when marked "internal"; an empty bus never counts.
    const Case cases[] = {
        {"pci", "", true},
        {"pci", "internal", true},
        {"platform", "", true},
        {"isa", "", true},
        {"usb", "internal", true},
        {"usb", "", false},
        {"usb", "headset", false},
        {"bluetooth", "", false},
        {"bluetooth", "headset", false},
        {"pci", "microphone", false},
        {"", "", false},
        {"", "webcam", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isBuiltInDevice(c.bus, c.formFactor), c.builtIn)
            << "bus=" << c.bus << " form_factor=" << c.formFactor;
    }
}

// Without a sound server every query answers "nothing", quickly, and engines
// report an unusable format, so the recorder falls back to its retry path.
TEST(PulseWithoutServer, AnswersNothingAndNeverHangs) {
    // The socket path does not exist, so connecting fails; it is set before the input is built.
    qputenv("PULSE_SERVER", "unix:/nonexistent/pulse/native");
    QElapsedTimer clock;
    // Started before construction, so connecting counts against the five-second limit.
    clock.start();
    PulseAudioInput input;
    EXPECT_EQ(input.defaultInputDevice(), 0u);
    EXPECT_FALSE(input.isExternalInput());
    EXPECT_FALSE(input.currentInputDeviceName());
    auto engine = input.createEngine();
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->inputFormat().channels, 0);
    QString error;
    EXPECT_FALSE(engine->start(&error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(engine->isRunning());

    // Shares the input's failed connection rather than opening its own.
    PulseSystemAudioSource system(input.connection());
    const auto failure = system.start([](const void*, size_t, const SampleFormat&) {});
    ASSERT_TRUE(failure);
    // The failure comes from the unreachable server, so it is not reported as a missing output.
    EXPECT_FALSE(failure->noOutput);
    EXPECT_FALSE(failure->description.isEmpty());
    system.stop();
    EXPECT_LT(clock.elapsed(), 5000) << "a missing server must not stall the caller";
}

}  // namespace
}  // namespace pralo::test
