#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include "platform/pulse/pulse_audio_input.h"
#include "platform/pulse/pulse_audio_output.h"
#include "surfaces/sound_cues.h"

using namespace pralo;

namespace {

constexpr int kRate = 44100;

bool soundServerRunning() {
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER")) return false;
    QProcess p;
    p.start(QStringLiteral("pactl"), {QStringLiteral("info")});
    return p.waitForFinished(5000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

void spin(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
}

// The reported latency of the "speakers" sink, -1 when it cannot be read.
long sinkLatencyUsec() {
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("sinks")});
    pactl.waitForFinished(5000);
    const QString text = QString::fromUtf8(pactl.readAllStandardOutput());
    const QRegularExpression re(
        QStringLiteral("Name: speakers\\n(?:.*\\n)*?\\s*Latency: (\\d+) usec"));
    const QRegularExpressionMatch m = re.match(text);
    return m.hasMatch() ? m.captured(1).toLong() : -1;
}

// Records the monitor of the sink that cues play into, as mono float samples.
class MonitorRecording {
public:
    MonitorRecording() {
        // An idle null sink renders in blocks of seconds and its monitor
        // delivers in bursts; a stream of silence keeps it running in real
        // time, like a desktop's sink.
        silence_.setStandardInputFile(QStringLiteral("/dev/zero"));
        silence_.start(QStringLiteral("pacat"),
                       {QStringLiteral("--playback"), QStringLiteral("--device=speakers"),
                        QStringLiteral("--rate=44100"), QStringLiteral("--channels=1"),
                        QStringLiteral("--format=float32le"), QStringLiteral("--latency-msec=10")});
        EXPECT_TRUE(silence_.waitForStarted(5000)) << "pacat is not installed";
        // A sink that was idle has rendered ahead by up to two seconds; wait
        // until real time has caught up with it.
        QElapsedTimer waited;
        waited.start();
        while (sinkLatencyUsec() > 50000 && waited.elapsed() < 5000) spin(100);
        EXPECT_LE(sinkLatencyUsec(), 50000) << "the sink does not run in real time";
        // A file rather than a pipe: nothing the test does can make parec block.
        parec_.setStandardOutputFile(dir_.filePath(QStringLiteral("monitor.f32")));
        parec_.start(QStringLiteral("parec"),
                     {QStringLiteral("--device=speakers.monitor"), QStringLiteral("--rate=44100"),
                      QStringLiteral("--channels=1"), QStringLiteral("--format=float32le"),
                      QStringLiteral("--latency-msec=10")});
        EXPECT_TRUE(parec_.waitForStarted(5000)) << "parec is not installed";
        spin(500);  // let the record stream connect before anything plays
    }

    // How long sound louder than `level` has been heard so far: from its
    // first such sample to the end of what has been recorded.
    double secondsHeard(float level) const {
        QFile file(dir_.filePath(QStringLiteral("monitor.f32")));
        if (!file.open(QIODevice::ReadOnly)) return 0;
        const QByteArray raw = file.readAll();
        const auto* x = reinterpret_cast<const float*>(raw.constData());
        const qsizetype count = raw.size() / qsizetype(sizeof(float));
        for (qsizetype i = 0; i < count; ++i) {
            if (std::abs(x[i]) > level) return double(count - i) / kRate;
        }
        return 0;
    }

    std::vector<float> stop() {
        spin(400);  // the tail of the cue and the server's latency
        parec_.terminate();
        parec_.waitForFinished(5000);
        silence_.terminate();
        silence_.waitForFinished(5000);
        QFile file(dir_.filePath(QStringLiteral("monitor.f32")));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray raw = file.readAll();
        std::vector<float> samples(raw.size() / sizeof(float));
        std::memcpy(samples.data(), raw.constData(), samples.size() * sizeof(float));
        return samples;
    }

private:
    QTemporaryDir dir_;
    QProcess silence_;
    QProcess parec_;
};

struct Span {
    long first = -1;
    long last = -1;
    double seconds() const { return first < 0 ? 0 : double(last - first + 1) / kRate; }
};

// First and last sample louder than `fraction` of the peak.
Span activeSpan(const std::vector<float>& x, double fraction) {
    float peak = 0;
    for (float v : x) peak = std::max(peak, std::abs(v));
    Span span;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (std::abs(x[i]) > fraction * peak) {
            if (span.first < 0) span.first = long(i);
            span.last = long(i);
        }
    }
    return span;
}

// The frequency with the most energy between lo and hi Hz (1 Hz steps).
double dominantFrequency(const std::vector<float>& x, Span span, int lo, int hi) {
    double best = 0, bestFreq = 0;
    for (int f = lo; f <= hi; ++f) {
        double re = 0, im = 0;
        const double w = 2 * std::numbers::pi * f / kRate;
        for (long i = span.first; i <= span.last; ++i) {
            re += x[i] * std::cos(w * i);
            im += x[i] * std::sin(w * i);
        }
        if (re * re + im * im > best) best = re * re + im * im, bestFreq = f;
    }
    return bestFreq;
}

// sox's own reading of a stretch of the recording: its length and its rough
// (zero-crossing) frequency.
std::pair<double, double> soxStat(const std::vector<float>& x, Span span) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("cue.f32"));
    QFile out(file);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(reinterpret_cast<const char*>(x.data() + span.first),
              qint64(span.last - span.first + 1) * qint64(sizeof(float)));
    out.close();
    QProcess sox;
    sox.start(QStringLiteral("sox"), {"-t", "raw", "-r", "44100", "-e", "floating-point", "-b",
                                      "32", "-c", "1", file, "-n", "stat"});
    EXPECT_TRUE(sox.waitForFinished(10000)) << "sox is not installed";
    const QString text = QString::fromUtf8(sox.readAllStandardError());
    auto value = [&](const char* label) {
        const QRegularExpression re(QStringLiteral("%1:\\s*([0-9.]+)").arg(label));
        const QRegularExpressionMatch m = re.match(text);
        EXPECT_TRUE(m.hasMatch()) << label << " missing in: " << text.toStdString();
        return m.captured(1).toDouble();
    };
    return {value("Length \\(seconds\\)"), value("Rough\\s+frequency")};
}

class SoundCueIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        if (!soundServerRunning()) {
            if (qgetenv("PRALO_INTEGRATION") == "1") {
                FAIL() << "no PulseAudio server (run scripts/services start)";
            }
            GTEST_SKIP() << "no PulseAudio server; set PRALO_INTEGRATION=1 to require it";
        }
    }

    // Waits until the player has started and then finished its cue.
    static double playedFor(CuePlayer& player) {
        QElapsedTimer t;
        t.start();
        player.waitForRendering();
        EXPECT_TRUE(player.hasCurrentCue()) << "the cue did not start";
        while (player.hasCurrentCue() && t.elapsed() < 5000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(2);
        }
        EXPECT_FALSE(player.hasCurrentCue()) << "the cue never reported its end";
        return t.elapsed() / 1000.0;
    }

    // Cues share the microphone's connection, as in the application.
    PulseAudioInput microphone;
    std::shared_ptr<PulseAudioOutput> output =
        std::make_shared<PulseAudioOutput>(microphone.connection());
};

}  // namespace

TEST_F(SoundCueIntegration, HarpStartCueSoundsForItsLengthAtItsPitch) {
    const SoundScheme& harp = soundSchemes().at(7);
    ASSERT_EQ(harp.id, "harp");
    CuePlayer player(output);
    MonitorRecording recording;

    player.playTones(harp.start, 0.02, harp.startVol);
    const double completion = playedFor(player);
    const std::vector<float> heard = recording.stop();

    // The end is reported once the sound has been played, not when it was sent.
    EXPECT_GE(completion, 0.14);

    const std::vector<float> rendered = renderTones(harp.start, 0.02, harp.startVol);
    const Span expected = activeSpan(rendered, 0.05);
    const Span span = activeSpan(heard, 0.05);
    ASSERT_GE(span.first, 0) << "nothing reached the sink (" << heard.size() << " samples)";
    EXPECT_NEAR(span.seconds(), expected.seconds(), 0.01);

    auto peakOf = [](const std::vector<float>& x) {
        float peak = 0;
        for (float v : x) peak = std::max(peak, std::abs(v));
        return peak;
    };
    EXPECT_NEAR(peakOf(heard), peakOf(rendered), 0.05 * peakOf(rendered))
        << "played at the scheme's volume";

    EXPECT_NEAR(dominantFrequency(heard, span, 100, 3000), 523, 3);
    const auto [soxLength, soxFrequency] = soxStat(heard, span);
    EXPECT_NEAR(soxLength, expected.seconds(), 0.01);
    EXPECT_NEAR(soxFrequency, 523, 523 * 0.05);
}

TEST_F(SoundCueIntegration, NewCueCutsOffTheOnePlaying) {
    CuePlayer player(output);
    MonitorRecording recording;

    // A long low tone, then, while it sounds, the Gentle start cue.
    player.playTones({{330, 1.0, ToneNote::WaveType::sine}}, 0.0, 0.3f);
    // The new cue comes once the first tone has really sounded for a while
    // (a stream takes a varying time to start).
    QElapsedTimer waited;
    waited.start();
    while (recording.secondsHeard(0.05f) < 0.2 && waited.elapsed() < 5000) spin(5);
    ASSERT_GE(recording.secondsHeard(0.05f), 0.2) << "the first tone never sounded";
    const SoundScheme& gentle = soundSchemes().at(0);
    player.playTones(gentle.start, 0.02, 0.3f);
    playedFor(player);
    const std::vector<float> heard = recording.stop();

    const Span span = activeSpan(heard, 0.05);
    ASSERT_GE(span.first, 0);
    // 1 s of the first tone would follow if it were not stopped.
    EXPECT_LT(span.seconds(), 0.6);
    EXPECT_GT(span.seconds(), 0.2);
    // The end of what was heard is the new cue's pitch.
    const Span tail{span.last - 1500, span.last};
    EXPECT_NEAR(dominantFrequency(heard, tail, 100, 3000), 880, 15);
}
