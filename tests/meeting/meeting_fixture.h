#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QThreadPool>

#include "core/config.h"
#include "core/log.h"
#include "core/paths.h"
#include "meeting/gated_folder.h"
#include "meeting/meeting_archive.h"
#include "meeting/meeting_mode_controller.h"
#include "platform/audio_input.h"
#include "speech/audio_recorder.h"
#include "speech/wav_file.h"
#include "support/fake_audio_input.h"
#include "support/manual_time_service.h"
#include "support/run_task.h"
#include "support/temp_home.h"

// Readable text in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace pralo::test {

using namespace std::chrono_literals;

// A speech service for meeting chunks: keeps what each upload held (the file
// is gone once the controller has its answer) and answers, after a delay in
// virtual time, "Upload number <n>" for the n-th upload unless told otherwise.
class ScriptedTranscriber {
public:
    struct Upload {
        QString path;
        std::vector<float> samples;
        double rate = 0;
        int channels = 0;
    };

    std::vector<Upload> uploads;
    // The answer to the upload with this 0-based number.
    std::function<TranscriptionResult(int number)> answer = [](int number) {
        return TranscriptionResult{QStringLiteral("Upload number %1").arg(number + 1), {}};
    };
    // How long the upload with this number takes (none by default).
    std::function<std::chrono::milliseconds(int number)> delay = [](int) { return 0ms; };
    int answered = 0;

    std::function<QCoro::Task<TranscriptionResult>(QString)> function() {
        return [this](QString path) { return transcribe(path); };
    }

private:
    QCoro::Task<TranscriptionResult> transcribe(QString path) {
        const int number = int(uploads.size());
        Upload upload;
        upload.path = path;
        if (auto audio = WavFile::read(path)) {
            upload.samples = audio->samples;
            upload.rate = audio->sampleRate;
            upload.channels = audio->channels;
        }
        uploads.push_back(std::move(upload));
        const auto wait = delay(number);
        if (wait > 0ms) co_await TimeService::shared().sleep(wait);
        ++answered;
        co_return answer(number);
    }
};

// An archive that remembers what it was asked to save (each write a copy of
// the meeting then) and hands out a fixed list of saved meetings. A write
// fails with `failure` while that is set.
class RecordingArchive : public MeetingArchive {
public:
    struct Saved {
        QDateTime startTime;
        QList<TranscriptSegment> segments;
        QString subject;
        QString userNotes;
        QString fileName;  // as the controller passed it (empty: the first save)
        WhenMissing whenMissing = WhenMissing::create;
        double at = 0;         // monotonic seconds
        bool dropped = false;  // its keep check said no
        QList<MeetingPart> missingParts;
    };
    std::vector<Saved> saved;
    QList<PastMeeting> meetings;
    int loads = 0;
    std::optional<QString> failure;
    // The error number that comes with `failure` (errno; 0 for none).
    int failureNumber = 0;
    // How long a write takes, in virtual time.
    std::chrono::milliseconds writeTime{0};

    QCoro::Task<MeetingSave> saveMeeting(MeetingRecord record, QString fileName,
                                         WhenMissing whenMissing, KeepCheck keep) override {
        const size_t at = saved.size();
        saved.push_back({record.date, record.segments, record.subject, record.userNotes, fileName,
                         whenMissing, TimeService::shared().monotonicSeconds(), false,
                         record.missingParts});
        if (writeTime > std::chrono::milliseconds(0))
            co_await TimeService::shared().sleep(writeTime);
        MeetingSave save;
        save.fileName = fileName.isEmpty() ? meetingFileName(record.date) : fileName;
        save.location = QStringLiteral("/archive/") + save.fileName;
        save.error = failure;
        save.errorNumber = failure ? failureNumber : 0;
        if (!failure && keep && !keep()) save.dropped = saved[at].dropped = true;
        co_return save;
    }
    QCoro::Task<QList<PastMeeting>> loadPastMeetings() override {
        ++loads;
        QList<PastMeeting> list = meetings;  // co_return would move the member itself
        co_return list;
    }
    QCoro::Task<bool> saveSummary(QString, EnhancedMeetingNotes) override { co_return false; }
    QCoro::Task<QList<MeetingPart>> keptParts(QString) override { co_return QList<MeetingPart>{}; }
    QCoro::Task<bool> placePart(QString, MeetingPart, std::optional<QString>) override {
        co_return false;
    }
    QCoro::Task<MeetingRemoval> trashMeeting(QString) override {
        co_return MeetingRemoval::refused;
    }
    QCoro::Task<MeetingRemoval> deleteMeeting(QString) override {
        co_return MeetingRemoval::refused;
    }
};

// A meeting controller on a fake microphone, a scripted speech service and
// virtual time. The microphone runs at 48 kHz, so every chunk is resampled.
class MeetingTest : public TempHomeTest {
protected:
    void SetUp() override {
        Config::shared() = Config();  // whatever an earlier test changed
        AudioInput::setShared(&input);
        recorder = std::make_unique<AudioRecorder>(&input);
        recorder->setStopWait([this](std::chrono::milliseconds d) { time.advance(d); });
        controller = std::make_unique<MeetingModeController>();
        MeetingModeController::Services services;
        services.transcribe = speech.function();
        services.syncStats = [this]() -> QCoro::Task<> {
            ++statsSyncs;
            co_return;
        };
        controller->setServices(services);
        chunkFolder = home.file("chunks");
        QDir().mkpath(chunkFolder);
        controller->setChunkFolder(chunkFolder);
    }
    void TearDown() override {
        controller.reset();
        recorder.reset();
        AudioInput::setShared(nullptr);
    }

    // Feeds `seconds` of microphone audio whose buffers have RMS `level`, in
    // 10 ms buffers, letting virtual time pass with them. Records when chunks
    // were cut (seconds since the meeting's start).
    void feed(double seconds, float level) {
        const double rate = input.format.sampleRate;
        const size_t step = size_t(rate / 100);
        const int steps = int(std::lround(seconds * 100));
        for (int i = 0; i < steps; ++i) {
            if (FakeAudioEngine* engine = input.engine())
                engine->deliver(squareWave(step, level), 1);
            advance10ms();
        }
    }
    // Feeds the samples of a 16 kHz signal to the 48 kHz microphone.
    void feedSignal(const std::vector<float>& signal16k) {
        const std::vector<float> upsampled = AudioRecorder::resample(signal16k, 16000, 48000);
        const size_t step = 480;
        for (size_t at = 0; at < upsampled.size(); at += step) {
            const size_t n = std::min(step, upsampled.size() - at);
            std::vector<float> buffer(upsampled.begin() + std::ptrdiff_t(at),
                                      upsampled.begin() + std::ptrdiff_t(at + n));
            if (FakeAudioEngine* engine = input.engine()) engine->deliver(buffer, 1);
            advance10ms();
        }
    }
    // Lets 10 ms pass; a chunk cut meanwhile is prepared before time moves on,
    // as fast as a real worker would be.
    void advance10ms() {
        const int before = controller->segmentIndex();
        time.advance(10ms);
        if (controller->segmentIndex() == before) return;
        cutTimes.push_back(sinceStart());
        do {
            QCoreApplication::processEvents();
        } while (workersBusy());
        QCoreApplication::processEvents();
    }

    double sinceStart() const { return time.monotonicSeconds() - startedAt; }

    void startMeeting() {
        startedAt = time.monotonicSeconds();
        ASSERT_TRUE(controller->start(*recorder));
    }

    // Runs the event loop until `done`, moving virtual time by `step` only
    // when no worker thread is busy and nothing is left to deliver: chunks are
    // prepared in real time on workers, everything else runs on virtual time.
    template <typename F>
    bool drive(F done, std::chrono::milliseconds step = 50ms, int guardMs = 20000) {
        QElapsedTimer guard;
        guard.start();
        while (!done()) {
            if (guard.elapsed() > guardMs) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (done() || workersBusy()) continue;
            // A worker that has just finished has posted its result by now.
            QCoreApplication::processEvents();
            if (!done()) time.advance(step);
        }
        return true;
    }
    // Lets every chunk be prepared and answered.
    bool settle() {
        return drive([&] { return controller->pendingChunks() == 0; });
    }
    // Stops the meeting and waits for the stop to finish.
    void stopMeeting() {
        bool done = false;
        auto stopping = [&]() -> QCoro::Task<> {
            QCoro::Task<bool> stop = controller->stop();
            co_await std::move(stop);
            done = true;
        };
        QCoro::Task<> task = stopping();
        ASSERT_TRUE(drive([&] { return done; })) << "the stop did not finish";
    }

    QStringList logLines() const {
        return QString::fromUtf8(readAll(Paths::logFile())).split('\n', Qt::SkipEmptyParts);
    }
    QStringList logLinesStartingWith(const QString& prefix) const {
        QStringList found;
        for (const QString& line : logLines()) {
            if (line.startsWith(prefix)) found << line;
        }
        return found;
    }
    QStringList chunkFiles() const { return QDir(chunkFolder).entryList(QDir::Files); }
    QStringList segmentTexts() const {
        QStringList texts;
        for (const TranscriptSegment& s : controller->segments()) texts << s.text;
        return texts;
    }
    QList<int> segmentIndexes() const {
        QList<int> indexes;
        for (const TranscriptSegment& s : controller->segments()) indexes << s.index;
        return indexes;
    }

    ManualTimeService time;
    FakeAudioInput input;
    std::unique_ptr<AudioRecorder> recorder;
    ScriptedTranscriber speech;
    std::unique_ptr<MeetingModeController> controller;
    QString chunkFolder;
    int statsSyncs = 0;
    std::vector<double> cutTimes;
    double startedAt = 0;

private:
    static bool workersBusy() { return QThreadPool::globalInstance()->activeThreadCount() > 0; }
};

}  // namespace pralo::test
