// Audio capture costs: the tap's work per 4096-frame buffer at 48 kHz, also
// while a 240 s chunk is being cut, the memory of a 10 minute dictation, and
// the upload preprocessing of a 60 s 48 kHz recording against the sox program
// doing the same conversion.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <thread>

#include <sys/resource.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "core/time_service.h"
#include "platform/audio_input.h"
#include "speech/audio_preprocess.h"
#include "speech/audio_recorder.h"
#include "speech/wav_file.h"

namespace {

using namespace pralo;
using Clock = std::chrono::steady_clock;

class BenchEngine : public AudioEngine {
public:
    AudioFormat inputFormat() const override { return {48000, 1}; }
    void installTap(size_t, TapHandler) override {}
    void removeTap() override {}
    bool start(QString*) override { return running_ = true; }
    void stop() override { running_ = false; }
    bool isRunning() const override { return running_; }

private:
    bool running_ = false;
};

class BenchInput : public AudioInput {
public:
    std::unique_ptr<AudioEngine> createEngine() override { return std::make_unique<BenchEngine>(); }
    quint32 defaultInputDevice() override { return 1; }
    bool isExternalInput() override { return false; }
    std::optional<QString> currentInputDeviceName() override { return QStringLiteral("bench"); }
    void addDefaultInputListener(QObject*, std::function<void()>) override {}
};

std::vector<float> speechLike(size_t n, double rate) {
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0, 0.05f);
    std::vector<float> out(n);
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / rate;
        out[i] =
            0.3f * float(std::sin(2 * M_PI * 220 * t) * std::sin(2 * M_PI * 3 * t)) + noise(rng);
    }
    return out;
}

// Involuntary context switches of the calling thread so far: a tap that was
// preempted by the system says nothing about our own code.
long preemptions() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nivcsw;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[size_t(p * double(v.size() - 1))];
}

// One tap buffer while recording, nothing else going on; with the argument 1
// the recording is written to disk as it records, as a dictation's is.
void BM_TapBuffer(benchmark::State& state) {
    BenchInput input;
    AudioRecorder recorder(&input);
    recorder.setStopWait([](auto) {});
    const bool writing = state.range(0) == 1;
    recorder.startRecording(writing);
    const std::vector<float> buffer = speechLike(4096, 48000);
    std::vector<double> times;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        recorder.processTapBuffer(buffer.data(), buffer.size(), 1);
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (times.size() % 2000 == 0) {  // a new recording every ~170 s of audio
            state.PauseTiming();
            recorder.endRecordingWithoutChunks();
            recorder.startRecording(writing);
            state.ResumeTiming();
        }
    }
    state.counters["median_ms"] = percentile(times, 0.5);
    state.counters["max_ms"] = percentile(times, 1.0);
}
BENCHMARK(BM_TapBuffer)->Arg(0)->Arg(1)->Iterations(20000);

// Tap buffers delivered on an audio thread at the real pace of 4096 frames at
// 48 kHz, from the buffer that reaches 240 s until that cut is written and
// committed. Figures cover all iterations; a tap during which the system
// preempted the thread is counted apart, as it says nothing about our code.
void BM_TapBufferDuringCut(benchmark::State& state) {
    std::vector<double> times;
    std::vector<double> unpreempted;
    double cutMs = 0;
    for (auto _ : state) {
        BenchInput input;
        AudioRecorder recorder(&input);
        recorder.setStopWait([](auto) {});
        recorder.startRecording();
        const std::vector<float> buffer = speechLike(4096, 48000);
        const size_t limit = size_t(48000 * 240);
        for (size_t have = 0; have + 4096 < limit; have += 4096) {
            recorder.processTapBuffer(buffer.data(), buffer.size(), 1);
        }
        std::atomic<bool> done{false};
        std::thread audio([&] {
            const auto period = std::chrono::microseconds(85333);
            auto next = Clock::now();
            while (!done.load()) {
                const long before = preemptions();
                const auto t0 = Clock::now();
                recorder.processTapBuffer(buffer.data(), buffer.size(), 1);
                const double ms =
                    std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                times.push_back(ms);
                if (preemptions() == before) unpreempted.push_back(ms);
                next += period;
                std::this_thread::sleep_until(next);
            }
        });
        const auto start = Clock::now();
        while (recorder.chunkIndex() < 1) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        cutMs += ms;
        done = true;
        audio.join();
        state.SetIterationTime(ms / 1000.0);
        for (const QString& f : recorder.stopRecording()) QFile::remove(f);
    }
    state.counters["taps"] = double(times.size());
    state.counters["median_ms"] = percentile(times, 0.5);
    state.counters["max_ms"] = percentile(times, 1.0);
    state.counters["max_unpreempted_ms"] = percentile(unpreempted, 1.0);
    state.counters["cut_ms"] = cutMs / double(state.iterations());
}
BENCHMARK(BM_TapBufferDuringCut)->Iterations(12)->UseManualTime()->Unit(benchmark::kMillisecond);

// A figure of /proc/self/status in kilobytes ("VmRSS", "VmHWM").
double statusKB(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(QByteArray(field) + ':'))
            return line.mid(int(qstrlen(field)) + 1).trimmed().split(' ').value(0).toDouble();
    }
    return 0;
}

// The resident memory of a 10 minute dictation at 48 kHz: tap buffers on an
// audio thread at the real pace (PRALO_DICTATION_PACE times faster when
// set), the cuts on the main thread, then the stop. With the argument 1 the
// recording is written to disk as it records, as a dictation's is. The peak
// is the process's own (VmHWM): run each argument in a program of its own
// (bench/dictation_memory.sh).
void BM_DictationMemory(benchmark::State& state) {
    const double pace = qEnvironmentVariableIsSet("PRALO_DICTATION_PACE")
                            ? qEnvironmentVariable("PRALO_DICTATION_PACE").toDouble()
                            : 1.0;
    const bool writing = state.range(0) == 1;
    for (auto _ : state) {
        QTemporaryDir dir;
        BenchInput input;
        AudioRecorder recorder(&input);
        recorder.setStopWait([](auto) {});
        recorder.setChunkFolder(dir.path());
        const std::vector<float> buffer = speechLike(4096, 48000);
        const double before = statusKB("VmRSS");
        const auto t0 = Clock::now();
        recorder.startRecording(writing);
        std::atomic<bool> done{false};
        std::thread audio([&] {
            const auto period = std::chrono::microseconds(qint64(85333 / pace));
            auto next = Clock::now();
            for (size_t have = 0; have < size_t(48000 * 600); have += 4096) {
                recorder.processTapBuffer(buffer.data(), buffer.size(), 1);
                next += period;
                std::this_thread::sleep_until(next);
            }
            done = true;
        });
        while (!done.load()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        audio.join();
        const QStringList chunks = recorder.stopRecording();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        for (const QString& f : chunks) QFile::remove(f);
        state.counters["chunks"] = double(chunks.size());
        state.counters["rss_before_mb"] = before / 1024;
        state.counters["peak_mb"] = statusKB("VmHWM") / 1024;
    }
}
BENCHMARK(BM_DictationMemory)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// preprocessAudio on 60 s of 48 kHz mono float audio, and `sox` converting the
// same file to 16 kHz mono 16-bit, timed alternately in the same run.
void BM_PreprocessVersusSox(benchmark::State& state) {
    QTemporaryDir dir;
    const QString in = dir.filePath("in.wav");
    const auto audio = speechLike(size_t(48000 * 60), 48000);
    if (!WavFile::writeFloat(in, audio.data(), audio.size(), 48000)) {
        state.SkipWithError("cannot write the input");
        return;
    }
    double ours = 0, sox = 0;
    int runs = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        const QString out = preprocessAudio(in);
        const double a = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (out == in) {
            state.SkipWithError("preprocessing returned the input");
            return;
        }
        QFile::remove(out);

        t0 = Clock::now();
        const int rc = QProcess::execute(
            "sox", {in, "-r", "16000", "-c", "1", "-b", "16", dir.filePath("sox.wav")});
        const double b = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (rc != 0) {
            state.SkipWithError("sox failed");
            return;
        }
        state.SetIterationTime(a / 1000.0);
        ours += a;
        sox += b;
        ++runs;
    }
    state.counters["ours_ms"] = ours / runs;
    state.counters["sox_ms"] = sox / runs;
    state.counters["ratio"] = ours / sox;
}
BENCHMARK(BM_PreprocessVersusSox)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Log lines and temporary files stay out of the user's folders.
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_STATE_HOME", QFile::encodeName(home.path() + "/state"));
    pralo::TimeService::shared();  // the clock belongs to the main thread
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
