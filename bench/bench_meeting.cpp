// The meeting engine over a two-hour meeting fed faster than real time: a
// low voice on the microphone (48 kHz) and a high voice on the computer's
// output, taking turns with pauses, so chunks are cut at pauses and at the
// longest length, resampled, mixed, described for speaker identification and
// written, then answered at once by a stand-in speech service. The meeting's
// file is written into a real meetings folder as it grows (a checkpoint at
// the first segment, then at most every 10 s of meeting time).
//
// Audio arrives on an audio thread in 4096-frame tap buffers (as from the
// sound server), at `pace` times real time; the meeting's clock is virtual and
// follows the audio delivered. Figures:
//   - engine_cpu_s_per_min: CPU of everything but the audio thread (tick,
//     cuts, resampling, mixing, speaker features, WAV writing, the event loop
//     carrying them), per minute of meeting audio;
//   - rss_growth_MB: resident memory at the end minus at minute 5;
//   - main_longest_stretch_ms: the longest the main thread worked without
//     returning to its event loop's wait (a frame is 16 ms);
//   - file_kB, file_segments: the meeting's file after the stop;
//   - tap_max_during_cut_ms: the slowest tap buffer while a chunk was being
//     prepared on a worker; taps the system preempted, and taps that had to
//     wait, are counted apart as well.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>

#include "core/paths.h"
#include "core/time_service.h"
#include "meeting/meeting_folder.h"
#include "meeting/meeting_mode_controller.h"
#include "platform/audio_input.h"
#include "platform/system_audio_source.h"
#include "speech/audio_recorder.h"
#include "support/fake_audio_input.h"
#include "support/voice_signals.h"

namespace {

using namespace pralo;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double kRate = 48000;
constexpr size_t kTap = 4096;

// Virtual time that follows the audio: the audio thread reads it, the main
// thread moves it and fires the timers that fall due.
class AudioClock : public TimeService {
public:
    QDateTime now() const override {
        return start_.addMSecs(
            std::chrono::duration_cast<std::chrono::milliseconds>(monotonic()).count());
    }
    std::chrono::nanoseconds monotonic() const override {
        return std::chrono::nanoseconds(now_.load(std::memory_order_acquire));
    }
    TimerId singleShot(Duration delay, std::function<void()> callback) override {
        return add(delay, false, std::move(callback));
    }
    TimerId repeating(Duration interval, std::function<void()> callback) override {
        return add(interval, true, std::move(callback));
    }
    void cancel(TimerId id) override {
        for (auto it = queue_.begin(); it != queue_.end(); ++it) {
            if (it->second.id == id) {
                queue_.erase(it);
                return;
            }
        }
    }
    // Main thread: moves to `to`, firing due timers in order.
    void advanceTo(std::chrono::nanoseconds to) {
        while (!queue_.empty() && queue_.begin()->first <= to) {
            auto node = queue_.extract(queue_.begin());
            now_.store(std::max<int64_t>(now_.load(), node.key().count()));
            Timer timer = std::move(node.mapped());
            if (timer.repeat) queue_.emplace(node.key() + timer.interval, timer);
            timer.callback();
            QCoreApplication::processEvents();
        }
        now_.store(std::max<int64_t>(now_.load(), to.count()), std::memory_order_release);
    }

private:
    struct Timer {
        TimerId id;
        std::chrono::nanoseconds interval;
        bool repeat;
        std::function<void()> callback;
    };
    TimerId add(Duration delay, bool repeat, std::function<void()> callback) {
        const TimerId id = ++next_;
        queue_.emplace(monotonic() + delay, Timer{id, delay, repeat, std::move(callback)});
        return id;
    }
    QDateTime start_ = QDateTime::currentDateTime();
    std::atomic<int64_t> now_{0};
    std::multimap<std::chrono::nanoseconds, Timer> queue_;
    TimerId next_ = 0;
};

std::vector<float> at48k(const std::vector<float>& signal16k) {
    return AudioRecorder::resample(signal16k, 16000, kRate);
}

// A 12 s turn: the microphone's voice for 7 s, then the computer's voice from
// 7.5 s to 11.5 s while the microphone is quiet.
struct Turn {
    std::vector<float> microphone;
    std::vector<float> system;
};
Turn makeTurn() {
    Turn turn;
    turn.microphone = at48k(test::concat(
        {test::harmonicVoice(110, 7 * 16000, 1.0, 0.4f), std::vector<float>(5 * 16000, 0.0f)}));
    turn.system = at48k(test::concat({std::vector<float>(7 * 16000 + 8000, 0.0f),
                                      test::harmonicVoice(260, 4 * 16000, 1.8, 0.4f),
                                      std::vector<float>(8000, 0.0f)}));
    return turn;
}

// Context switches of the calling thread so far: involuntary ones (the system
// preempted it) and voluntary ones (it waited, for a lock for instance).
std::pair<long, long> contextSwitches() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return {usage.ru_nivcsw, usage.ru_nvcsw};
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[size_t(p * double(v.size() - 1))];
}

double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double residentMB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
        }
    }
    return -1;
}

void BM_MeetingHour(benchmark::State& state) {
    const double pace = double(state.range(0));
    const int minutes = int(state.range(1));
    const Turn turn = makeTurn();
    for (auto _ : state) {
        AudioClock clock;
        TimeService::setShared(&clock);
        test::FakeAudioInput input;
        input.format = {kRate, 1};
        std::shared_ptr<test::FakeSystemAudioSource> source;
        SystemAudioSource::setFactory([&source] {
            source = std::make_shared<test::FakeSystemAudioSource>();
            return source;
        });
        AudioRecorder recorder(&input);
        QDir(Paths::meetingsDir()).removeRecursively();
        MeetingFolder folder(Paths::meetingsDir());
        MeetingModeController controller;
        controller.setArchive(&folder);
        MeetingModeController::Services services;
        int answered = 0;
        services.transcribe = [&answered](QString) -> QCoro::Task<TranscriptionResult> {
            co_return TranscriptionResult{QStringLiteral("Segment number %1").arg(++answered), {}};
        };
        services.syncStats = []() -> QCoro::Task<> { co_return; };
        controller.setServices(services);
        controller.setCaptureSystemAudio(true);
        controller.start(recorder);
        while (!source || !source->running) QCoreApplication::processEvents();
        // The tap of the engine the recorder runs.
        auto tap = [&recorder](const float* data) { recorder.processTapBuffer(data, kTap, 1); };

        const size_t total = size_t(kRate * 60 * minutes);
        std::atomic<size_t> delivered{0};
        std::atomic<bool> finished{false};
        std::vector<double> duringCut, unpreemptedDuringCut, blockedDuringCut, all;
        // Reserved up front: the figures must not grow the memory measured.
        for (auto* v : {&duringCut, &unpreemptedDuringCut, &blockedDuringCut, &all}) {
            v->reserve(total / kTap + 1);
        }
        double audioThreadCpu = 0;
        bool realTimeAudio = false;
        // The main thread's stretches of work: from waking up to waiting again.
        double longestStretchMs = 0;
        Clock::time_point awake = Clock::now();
        QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
        QMetaObject::Connection wakes = QObject::connect(
            dispatcher, &QAbstractEventDispatcher::awake, [&awake] { awake = Clock::now(); });
        QMetaObject::Connection blocks =
            QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [&] {
                longestStretchMs = std::max(
                    longestStretchMs,
                    std::chrono::duration<double, std::milli>(Clock::now() - awake).count());
            });
        const double cpuBefore = cpuSeconds(RUSAGE_SELF);
        const auto wallStart = Clock::now();

        std::thread audio([&] {
            // Sound-server threads run at real-time priority where the system
            // allows it (as root here; rtkit on a desktop).
            sched_param priority{};
            priority.sched_priority = 10;
            const bool realTime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority) == 0;
            realTimeAudio = realTime;
            const auto period = std::chrono::nanoseconds(int64_t(kTap / kRate * 1e9 / pace));
            const double threadCpuStart = cpuSeconds(RUSAGE_THREAD);
            auto next = Clock::now();
            std::vector<float> mic(kTap), sys(kTap);
            const SampleFormat format{true, 32, 1, int(kRate)};
            for (size_t at = 0; at + kTap <= total; at += kTap) {
                for (size_t i = 0; i < kTap; ++i) {
                    const size_t k = (at + i) % turn.microphone.size();
                    mic[i] = turn.microphone[k];
                    sys[i] = turn.system[k];
                }
                const bool cutRunning = QThreadPool::globalInstance()->activeThreadCount() > 0;
                const auto before = contextSwitches();
                const auto t0 = Clock::now();
                tap(mic.data());
                const double ms =
                    std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                const auto after = contextSwitches();
                all.push_back(ms);
                if (cutRunning || QThreadPool::globalInstance()->activeThreadCount() > 0) {
                    duringCut.push_back(ms);
                    if (after.first == before.first) unpreemptedDuringCut.push_back(ms);
                    if (after.second != before.second) blockedDuringCut.push_back(ms);
                }
                source->deliver(sys.data(), kTap * sizeof(float), format);
                delivered.store(at + kTap, std::memory_order_release);
                QMetaObject::invokeMethod(
                    qApp, [] {}, Qt::QueuedConnection);  // wake the loop
                next += period;
                std::this_thread::sleep_until(next);
            }
            audioThreadCpu = cpuSeconds(RUSAGE_THREAD) - threadCpuStart;
            finished = true;
            QMetaObject::invokeMethod(
                qApp, [] {}, Qt::QueuedConnection);
        });

        double rssAt5 = -1, rssAtEnd = -1;
        size_t followed = 0;  // samples the clock has caught up with
        while (!finished.load() || followed < delivered.load()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            followed = delivered.load(std::memory_order_acquire);
            const double seconds = double(followed) / kRate;
            clock.advanceTo(std::chrono::nanoseconds(int64_t(seconds * 1e9)));
            if (rssAt5 < 0 && seconds >= 5 * 60) rssAt5 = residentMB();
        }
        audio.join();
        QObject::disconnect(wakes);
        QObject::disconnect(blocks);
        rssAtEnd = residentMB();
        const double cpu = cpuSeconds(RUSAGE_SELF) - cpuBefore - audioThreadCpu;
        const double wall = std::chrono::duration<double>(Clock::now() - wallStart).count();

        bool stopped = false;
        auto stopping = [&]() -> QCoro::Task<> {
            QCoro::Task<bool> stop = controller.stop();
            co_await std::move(stop);
            stopped = true;
        };
        QCoro::Task<> stop = stopping();
        for (auto t = clock.monotonic(); !stopped; t += 10ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            clock.advanceTo(t);
        }

        state.SetIterationTime(wall);
        auto maxOf = [](const std::vector<double>& v) {
            return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
        };
        state.counters["minutes"] = minutes;
        state.counters["real_time_audio_thread"] = realTimeAudio;
        state.counters["pace"] = pace;
        state.counters["engine_cpu_s_per_min"] = cpu / minutes;
        state.counters["audio_thread_cpu_s"] = audioThreadCpu;
        state.counters["segments"] = double(controller.segments().size());
        state.counters["chunks"] = double(controller.segmentIndex());
        state.counters["rss_at_5min_MB"] = rssAt5;
        state.counters["rss_growth_MB"] = rssAt5 < 0 ? -1 : rssAtEnd - rssAt5;
        state.counters["taps_during_cut"] = double(duringCut.size());
        state.counters["tap_max_during_cut_ms"] = maxOf(duringCut);
        state.counters["tap_p99_during_cut_ms"] = percentile(duringCut, 0.99);
        state.counters["tap_max_unpreempted_during_cut_ms"] = maxOf(unpreemptedDuringCut);
        // Taps that waited (a lock whose holder the system had preempted).
        state.counters["taps_blocked_during_cut"] = double(blockedDuringCut.size());
        state.counters["tap_max_blocked_during_cut_ms"] = maxOf(blockedDuringCut);
        state.counters["tap_max_ms"] = maxOf(all);
        state.counters["tap_p99_ms"] = percentile(all, 0.99);
        state.counters["main_longest_stretch_ms"] = longestStretchMs;
        const QString file = Paths::meetingsDir() + u'/' + controller.meetingFileName();
        state.counters["file_kB"] = double(QFile(file).size()) / 1024.0;
        const auto saved = MeetingFolder::scan(Paths::meetingsDir());
        state.counters["file_segments"] = saved.isEmpty() ? 0 : saved.first().segmentCount;
        SystemAudioSource::setFactory(nullptr);
        TimeService::setShared(nullptr);
    }
}
// 120 minutes at 20 times real time (6 minutes of wall time).
BENCHMARK(BM_MeetingHour)
    ->ArgNames({"pace", "minutes"})
    ->Args({20, 120})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Log lines, statistics and chunk files stay out of the user's folders.
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_STATE_HOME", QFile::encodeName(home.path() + "/state"));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(home.path()));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
