#include <gtest/gtest.h>

#include <signal.h>

#include <cmath>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "core/config.h"
#include "core/notification_center.h"
#include "core/paths.h"
#include "platform/pulse/pulse_audio_input.h"
#include "platform/pulse/pulse_record_stream.h"
#include "platform/pulse/pulse_system_audio_source.h"
#include "speech/audio_recorder.h"
#include "speech/system_audio_capture.h"
#include "speech/wav_file.h"
#include "support/programs.h"
#include "support/run_task.h"
#include "support/temp_home.h"

namespace pralo::test {
namespace {

// Records from the virtual microphone of the test sound server (the monitor of
// the null sink "mic" is the default source; "speakers" is the default sink).
class PulseAudioTest : public TempHomeTest {
protected:
    void SetUp() override {
        const bool required = qgetenv("PRALO_INTEGRATION") == "1";
        const bool serverUp = run({"pactl", "info"}) == 0;
        if (!serverUp) {
            if (required) FAIL() << "PulseAudio is not running (scripts/services start DIR)";
            GTEST_SKIP() << "PulseAudio test services are not running";
        }
        ASSERT_EQ(run({"espeak-ng", "-w", speech(),
                       "Testing the microphone of Tandril. "
                       "One two three four five six seven."}),
                  0);
        ASSERT_EQ(run({"pactl", "set-default-source", "mic.monitor"}), 0);
    }

    static int run(const QStringList& command) { return runProgram(command); }
    // Runs a command while the event loop keeps going.
    static int play(const QString& sink, const QString& file) {
        return run({"paplay", "-d", sink, file});
    }
    // Plays `file` into `sink` while `recorder` records and returns once the
    // recorder has heard all of it: under load the sound server hands an
    // idle source's audio over late, so a fixed pause after the player has
    // ended could stop the recording before the speech arrives. The loudest
    // level seen goes to `peak`.
    static bool playAndHear(AudioRecorder& recorder, const QString& sink, const QString& file,
                            float* peak = nullptr) {
        float loudest = 0;
        const auto listen = [&] { loudest = std::max(loudest, recorder.currentRMS()); };
        QProcess player;
        player.start("paplay", {"-d", sink, file});
        if (!player.waitForStarted(5000)) return false;
        while (player.state() != QProcess::NotRunning) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            listen();
        }
        if (player.exitStatus() != QProcess::NormalExit || player.exitCode() != 0) return false;
        // The speech came, and the silence after it follows.
        const bool heard = spinUntil(
            [&] {
                listen();
                return loudest > 0.05f && recorder.currentRMS() < 0.01f;
            },
            15000);
        if (peak) *peak = loudest;
        return heard;
    }
    static void spinFor(int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    template <typename F>
    static bool spinUntil(F done, int guardMs = 5000) {
        QElapsedTimer t;
        t.start();
        while (!done()) {
            if (t.elapsed() > guardMs) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return true;
    }
    QString speech() const { return home.file("speech.wav"); }
    double speechSeconds() const {
        auto a = WavFile::read(speech());
        return a ? double(a->frames()) / a->sampleRate : 0;
    }
    QStringList logLines() const {
        return QString::fromUtf8(readAll(Paths::logFile())).split('\n', Qt::SkipEmptyParts);
    }
    bool logged(const QString& prefix) const {
        for (const QString& l : logLines()) {
            if (l.startsWith(prefix)) return true;
        }
        return false;
    }
};

TEST_F(PulseAudioTest, MicrophoneRecordsSpeechDropsSilenceAndFollowsTheDefaultSource) {
    PulseAudioInput input;
    AudioInput::setShared(&input);
    AudioRecorder recorder(&input);
    int ready = 0;
    recorder.onReady = [&] { ++ready; };
    // Set up at once: the engine comes once the server has named its default
    // input (nothing waits for that answer).
    recorder.setupEngine();
    recorder.installDeviceListener();
    ASSERT_TRUE(spinUntil([&] { return recorder.hasEngine(); }));
    EXPECT_FALSE(recorder.isEngineRunning());
    EXPECT_TRUE(AudioRecorder::isExternalInput()) << "a monitor source is not built in";
    EXPECT_TRUE(AudioRecorder::currentInputDeviceName().has_value());

    {
        SCOPED_TRACE("speech played into the microphone");
        recorder.startRecording();
        ASSERT_TRUE(recorder.isRecording());
        float peakLevel = 0;
        ASSERT_TRUE(playAndHear(recorder, "mic", speech(), &peakLevel)) << peakLevel;
        spinFor(300);
        const QStringList files = recorder.stopRecording();
        ASSERT_EQ(files.size(), 1) << logLines().join('\n').toStdString();
        EXPECT_EQ(ready, 1);
        EXPECT_GT(peakLevel, 0.05f) << "the live level followed the speech";
        EXPECT_GT(recorder.speechRatio(), 0.15f);

        auto audio = WavFile::read(files.first());
        ASSERT_TRUE(audio);
        EXPECT_EQ(audio->sampleRate, 16000);
        EXPECT_EQ(audio->channels, 1);
        const double seconds = double(audio->frames()) / 16000;
        EXPECT_GE(seconds, speechSeconds() * 0.9);
        EXPECT_LE(seconds, speechSeconds() + 3.0);
        double sum = 0;
        float peak = 0;
        for (float s : audio->samples) {
            sum += double(s) * s;
            peak = std::max(peak, std::abs(s));
        }
        EXPECT_GT(std::sqrt(sum / double(audio->samples.size())), 0.02);
        EXPECT_GE(peak, 0.69f) << "quiet speech is raised to 0.707, loud speech kept";
        QFile::remove(files.first());
        // An external source keeps its engine running after the stop.
        EXPECT_TRUE(recorder.isEngineRunning());
    }
    {
        SCOPED_TRACE("a recording of nothing is dropped");
        recorder.startRecording();
        spinFor(1000);
        EXPECT_TRUE(recorder.stopRecording().isEmpty());
        EXPECT_TRUE(logged("[Pralo] Recording was silent (rms=0.0000), skipping"));
    }
    {
        SCOPED_TRACE("an odd device format: 6 channels at 11025 Hz");
        int changes = 0;
        QObject context;
        NotificationCenter::shared().observe(Notifications::InputDeviceChanged, &context,
                                             [&](const QVariant&) { ++changes; });
        ASSERT_EQ(run({"pactl", "load-module", "module-null-sink", "sink_name=oddmic", "rate=11025",
                       "channels=6"}),
                  0);
        // The recorder's running stream follows the default source, and the
        // server gives an idle sink the rate of a stream moved onto it: a
        // stream of silence keeps the device at its own format meanwhile.
        QProcess holder;
        holder.setStandardInputFile("/dev/zero");
        holder.start("pacat", {"-d", "oddmic", "--rate=11025", "--channels=6", "--format=s16le"});
        ASSERT_TRUE(holder.waitForStarted(5000));
        ASSERT_TRUE(spinUntil([] {
            return runProgram({"sh", "-c", "pactl list short sink-inputs | grep -q ."}) == 0;
        }));
        ASSERT_EQ(run({"pactl", "set-default-source", "oddmic.monitor"}), 0);
        ASSERT_TRUE(spinUntil([&] { return changes > 0; })) << "the server's notice arrived";
        ASSERT_TRUE(spinUntil([&] { return recorder.hwSampleRate() == 11025.0; }));
        EXPECT_TRUE(logged("[Pralo] Audio engine prepared at 11025.0Hz, 6ch, device="));

        recorder.startRecording();
        ASSERT_TRUE(playAndHear(recorder, "oddmic", speech()));
        spinFor(300);
        const QStringList files = recorder.stopRecording();
        ASSERT_EQ(files.size(), 1);
        auto audio = WavFile::read(files.first());
        ASSERT_TRUE(audio);
        EXPECT_EQ(audio->sampleRate, 16000);
        EXPECT_GE(double(audio->frames()) / 16000, speechSeconds() * 0.9);
        QFile::remove(files.first());
        holder.kill();
        holder.waitForFinished(5000);
    }
    {
        SCOPED_TRACE("the default source disappears mid-recording");
        recorder.startRecording();
        ASSERT_TRUE(recorder.isRecording());
        spinFor(300);
        ASSERT_EQ(run({"sh", "-c",
                       "pactl unload-module $(pactl list short modules | "
                       "awk '/sink_name=oddmic/ {print $1}')"}),
                  0);
        ASSERT_EQ(run({"pactl", "set-default-source", "mic.monitor"}), 0);
        spinFor(500);
        EXPECT_TRUE(recorder.isRecording()) << "a device change never cuts a recording";
        recorder.stopRecording();
        EXPECT_TRUE(
            logged("[Pralo] Device changed during recording, rebuilding engine for next "
                   "use"));
        ASSERT_TRUE(spinUntil([&] { return recorder.hasEngine(); }));
        // The next recording works on the microphone again.
        recorder.startRecording();
        ASSERT_TRUE(playAndHear(recorder, "mic", speech()));
        spinFor(300);
        const QStringList files = recorder.stopRecording();
        EXPECT_EQ(files.size(), 1);
        for (const QString& f : files) QFile::remove(f);
    }
    AudioInput::setShared(nullptr);
}

// What the default microphone is, whether it is external and its name are
// known from the server's change events: asked at every press, they never
// wait for the server, even one that stops answering (stopped here), and a
// change made while it runs is known once its notice has come.
TEST_F(PulseAudioTest, TheDefaultMicrophoneIsKnownWithoutAskingTheServer) {
    PulseAudioInput input;
    ASSERT_TRUE(spinUntil([&] { return input.defaultInputDevice() != 0; }));
    const auto known = input.defaultSource();
    ASSERT_TRUE(known.has_value());
    EXPECT_EQ(known->name, "mic.monitor");

    QFile pidFile(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/pulse/pid"));
    ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly)) << "the services' sound server's pid";
    const pid_t server = pid_t(pidFile.readAll().trimmed().toInt());
    ASSERT_GT(server, 0);
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{server};
    ASSERT_EQ(::kill(server, SIGSTOP), 0);
    QElapsedTimer clock;
    clock.start();
    for (int press = 0; press < 20; ++press) {
        EXPECT_EQ(input.defaultInputDevice(), known->id);
        EXPECT_TRUE(input.isExternalInput()) << "a monitor source is not built in";
        EXPECT_EQ(input.currentInputDeviceName(), known->description);
    }
    // Bounds only a hang: one question to a stopped server used to wait 3 s.
    EXPECT_LT(clock.elapsed(), 1000);
    ::kill(server, SIGCONT);

    ASSERT_EQ(run({"pactl", "set-default-source", "speakers.monitor"}), 0);
    EXPECT_TRUE(spinUntil([&] {
        const auto now = input.defaultSource();
        return now && now->name == "speakers.monitor";
    })) << "the server's notice of the change came";
    ASSERT_EQ(run({"pactl", "set-default-source", "mic.monitor"}), 0);
}

// The services' sound server, stopped for a scope and always let go again.
class StoppedServer {
public:
    StoppedServer() {
        QFile pidFile(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/pulse/pid"));
        if (pidFile.open(QIODevice::ReadOnly)) pid_ = pid_t(pidFile.readAll().trimmed().toInt());
        if (pid_ > 0) stopped_ = ::kill(pid_, SIGSTOP) == 0;
    }
    ~StoppedServer() { resume(); }
    bool stopped() const { return stopped_; }
    void resume() {
        if (stopped_) ::kill(pid_, SIGCONT);
        stopped_ = false;
    }

private:
    pid_t pid_ = 0;
    bool stopped_ = false;
};

// How many record streams of the server carry `name`.
int sourceOutputsNamed(const QString& name) {
    QProcess pactl;
    pactl.start("pactl", {"list", "source-outputs"});
    if (!pactl.waitForFinished(10000)) return -1;
    return int(QString::fromUtf8(pactl.readAllStandardOutput())
                   .count(QStringLiteral("media.name = \"%1\"").arg(name)));
}

// A press while the sound server is stopped: the recorder's start returns at
// once, the recording is told as not answered, and once the server answers
// again the speech played then is the recording's.
TEST_F(PulseAudioTest, ARecordingStartedWhileTheServerIsStoppedTakesTheAudioOnceItAnswers) {
    PulseAudioInput input;
    ASSERT_TRUE(spinUntil([&] { return input.defaultInputDevice() != 0; }));
    AudioRecorder recorder(&input);
    recorder.setupEngine();
    ASSERT_TRUE(recorder.hasEngine());
    int told = 0;
    recorder.onNotAnswering = [&] { ++told; };
    StoppedServer server;
    ASSERT_TRUE(server.stopped());
    recorder.startRecording();
    ASSERT_TRUE(recorder.isRecording());
    EXPECT_TRUE(spinUntil([&] { return told == 1; }, 10000)) << logLines().join('\n').toStdString();
    server.resume();
    ASSERT_TRUE(playAndHear(recorder, "mic", speech()));
    const QStringList files = recorder.stopRecording();
    ASSERT_EQ(files.size(), 1) << logLines().join('\n').toStdString();
    auto audio = WavFile::read(files.first());
    ASSERT_TRUE(audio);
    EXPECT_GE(double(audio->frames()) / 16000, speechSeconds() * 0.9);
    EXPECT_EQ(told, 1);
    EXPECT_TRUE(logged("[Pralo] The sound server answered; recording"));
    QFile::remove(files.first());
}

// A stream given up before the stopped server answered its opening is ended
// once the server does: nothing records on for nobody (the microphone's
// indicator stays off).
TEST_F(PulseAudioTest, AStreamGivenUpBeforeTheServerAnsweredEndsOnceItDoes) {
    auto connection = std::make_shared<PulseConnection>();
    PulseRecordStream stream(connection);
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, 48000, 1};
    QString error;
    ASSERT_TRUE(stream.open("mic.monitor", spec, nullptr, 4800, "Tandril first", &error))
        << error.toStdString();
    stream.close();
    std::atomic<int> answers{0};
    {
        StoppedServer server;
        ASSERT_TRUE(server.stopped());
        stream.openAsync("mic.monitor", spec, std::nullopt, 4800, "Tandril given up",
                         [&](const QString&) { ++answers; });
        EXPECT_TRUE(stream.isOpening());
        stream.close();
        EXPECT_FALSE(stream.isStarted());
    }
    // Two openings after it on the same connection: the server has handled
    // the given-up stream's end before it answers the second.
    ASSERT_TRUE(stream.open("mic.monitor", spec, nullptr, 4800, "Tandril probe", &error))
        << error.toStdString();
    stream.close();
    ASSERT_TRUE(stream.open("mic.monitor", spec, nullptr, 4800, "Tandril probe", &error))
        << error.toStdString();
    EXPECT_EQ(sourceOutputsNamed("Tandril probe"), 1);
    EXPECT_EQ(sourceOutputsNamed("Tandril given up"), 0);
    EXPECT_EQ(answers, 0) << "a closed open is never answered";
    stream.close();
}

TEST_F(PulseAudioTest, SystemAudioCaptureRecordsWhatPlaysIntoTheDefaultSink) {
    SystemAudioCapture capture(std::make_shared<PulseSystemAudioSource>());
    const auto failure = runTask(capture.start());
    ASSERT_FALSE(failure) << failure->description.toStdString();
    ASSERT_TRUE(capture.isCapturing());
    capture.takeBuffer();

    ASSERT_EQ(play("speakers", speech()), 0);
    // Under load the sound server may hand the monitor's audio over late.
    std::vector<float> samples;
    const auto collect = [&] {
        const std::vector<float> more = capture.takeBuffer();
        samples.insert(samples.end(), more.begin(), more.end());
        return double(samples.size()) / 48000;
    };
    spinUntil([&] { return collect() >= speechSeconds() * 0.9; }, 15000);
    spinFor(200);
    const double seconds = collect();
    EXPECT_GE(seconds, speechSeconds() * 0.9);
    EXPECT_LE(seconds, speechSeconds() + 3.0);
    double sum = 0;
    for (float s : samples) sum += double(s) * s;
    EXPECT_GT(std::sqrt(sum / double(std::max<size_t>(samples.size(), 1))), 0.01);

    capture.stop();
    EXPECT_FALSE(capture.isCapturing());
    spinFor(300);
    EXPECT_TRUE(capture.takeBuffer().empty()) << "nothing arrives after the stop";
}

}  // namespace
}  // namespace pralo::test
