// The Meeting tab's costs on the main thread during a long meeting:
//   - the live view of a three-hour meeting (2 000 segments): one more segment
//     arrives and the frame after it is painted;
//   - the 1/30 s tick (elapsed time and microphone level) and the frame it
//     causes, with 2 000 segments on screen and before the first segment
//     (the waveform moving);
//   - the history over 1 000 saved meetings: one keystroke in the search
//     field, the list filtered and the frame painted.
// Runs offscreen unless QT_QPA_PLATFORM says otherwise.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include "meeting/meeting_archive.h"
#include "meeting/meeting_mode_controller.h"
#include "platform/audio_input.h"
#include "speech/audio_recorder.h"
#include "support/fake_audio_input.h"
#include "support/manual_time_service.h"
#include "support/temp_home.h"
#include "ui/meeting_tab/live_view.h"
#include "ui/meeting_tab/meeting_history.h"
#include "ui/meeting_tab/meeting_tab.h"

using namespace pralo;
using namespace pralo::test;

namespace {

const QStringList kWords = {"release", "budget",   "customer", "design", "review", "Thursday",
                            "notes",   "schedule", "launch",   "team",   "hiring", "roadmap"};

QString sentence(int seed, int words) {
    QStringList out;
    for (int w = 0; w < words; ++w) out << kWords[(seed * 7 + w * 5) % kWords.size()];
    out.first()[0] = out.first()[0].toUpper();
    return out.join(' ') + '.';
}

TranscriptSegment makeSegment(int index) {
    TranscriptSegment s;
    s.id = QUuid::createUuid();
    s.index = index;
    s.timestamp = index * 5.4;  // a chunk every 5.4 s: three hours for 2 000
    s.text = sentence(index, 8 + index % 30);
    s.speaker = Speaker::numbered(index % 4);
    return s;
}

QList<TranscriptSegment> meetingOf(int count) {
    QList<TranscriptSegment> segments;
    for (int i = 0; i < count; ++i) segments << makeSegment(i);
    return segments;
}

// A running meeting on a scripted microphone and virtual time, its tab on
// screen at the home window's page size.
struct LiveFixture {
    ManualTimeService time;
    TempHome home;
    FakeAudioInput input;
    std::unique_ptr<AudioRecorder> recorder;
    MeetingModeController controller;
    std::unique_ptr<MeetingTab> tab;

    explicit LiveFixture(MeetingMode mode) {
        AudioInput::setShared(&input);
        recorder = std::make_unique<AudioRecorder>(&input);
        // Chunks cut meanwhile go nowhere: only the view is measured.
        MeetingModeController::Services services;
        services.transcribe = [](QString) -> QCoro::Task<TranscriptionResult> {
            co_return TranscriptionResult{std::nullopt, QStringLiteral("not measured")};
        };
        services.syncStats = []() -> QCoro::Task<> { co_return; };
        controller.setServices(services);
        controller.setMeetingMode(mode);
        controller.start(*recorder);
        tab = std::make_unique<MeetingTab>(
            controller, [] {}, [] {});
        tab->resize(520, 480);
        tab->show();
        settle();
    }
    ~LiveFixture() {
        tab.reset();
        AudioInput::setShared(nullptr);
    }
    void settle() {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    // One tick of microphone audio at `level`.
    void tick(float level) {
        if (FakeAudioEngine* engine = input.engine()) {
            engine->deliver(squareWave(size_t(input.format.sampleRate / 30), level), 1);
        }
        time.advance(MeetingModeController::tickInterval);
    }
};

void LiveAppendAndRepaint(benchmark::State& state) {
    LiveFixture live(MeetingMode::meeting);
    QList<TranscriptSegment> segments = meetingOf(2000);
    live.controller.setSegments(segments);
    live.settle();
    for (auto _ : state) {
        state.PauseTiming();
        if (segments.size() >= 2100) {
            segments = meetingOf(2000);
            live.controller.setSegments(segments);
            live.settle();
        }
        segments << makeSegment(int(segments.size()));
        state.ResumeTiming();
        live.controller.setSegments(segments);
        // The list's layout and the frame, both posted by the change.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    state.counters["segments"] = double(segments.size());
}

void TickRepaint(benchmark::State& state, int segmentCount) {
    LiveFixture live(MeetingMode::meeting);
    live.controller.setSegments(meetingOf(segmentCount));
    live.settle();
    int n = 0;
    for (auto _ : state) {
        // Speech and pauses: the level changes on every tick.
        live.tick(float(0.01 + 0.04 * ((n++ * 37) % 10) / 10.0));
        QCoreApplication::processEvents();  // the frame the tick caused
    }
}

void TickRepaintWith2000Segments(benchmark::State& state) {
    TickRepaint(state, 2000);
}
void TickRepaintWithWaveform(benchmark::State& state) {
    TickRepaint(state, 0);
}

// Saved meetings served from memory.
class MemoryArchive : public MeetingArchive {
public:
    QList<PastMeeting> meetings;
    QCoro::Task<std::optional<QDateTime>> saveMeeting(const MeetingModeController&) override {
        co_return std::nullopt;
    }
    QCoro::Task<QList<PastMeeting>> loadPastMeetings() override {
        QList<PastMeeting> list = meetings;
        co_return list;
    }
    QCoro::Task<bool> resaveMeeting(const MeetingModeController&, QDateTime) override {
        co_return false;
    }
    QCoro::Task<bool> saveSummary(QString, EnhancedMeetingNotes) override { co_return false; }
    QCoro::Task<> deleteMeeting(QString) override { co_return; }
};

void HistorySearchKeystroke(benchmark::State& state) {
    ManualTimeService time;
    TempHome home;
    MemoryArchive archive;
    for (int i = 0; i < 1000; ++i) {
        PastMeeting meeting;
        meeting.id = QStringLiteral("meeting_%1.md").arg(i);
        meeting.subject = sentence(i, 3);
        meeting.displayDate = QStringLiteral("Mar 14, 2026 at 9:30 AM");
        meeting.duration = QStringLiteral("%1:00").arg(10 + i % 50);
        meeting.segmentCount = 40 + i % 200;
        meeting.speakerCount = 1 + i % 4;
        // A saved meeting of about 60 transcript lines.
        QString content = "# " + meeting.subject + "\n**Date:** March 14\n\n## Transcript\n\n";
        for (int line = 0; line < 60; ++line) {
            content += QStringLiteral("**[%1:00] Speaker %2:** ").arg(line).arg(1 + line % 3) +
                       sentence(i + line, 12) + "\n";
        }
        meeting.content = content;
        meeting.mode = MeetingMode::meeting;
        archive.meetings << meeting;
    }
    MeetingModeController controller;
    controller.setArchive(&archive);
    while (controller.pastMeetings().size() < 1000) QCoreApplication::processEvents();
    MeetingTab tab(
        controller, [] {}, [] {});
    tab.resize(520, 480);
    tab.show();
    tab.state().setShowMeetingHistory(true);
    QCoreApplication::processEvents();
    auto* history = qobject_cast<MeetingHistory*>(tab.screenWidget());
    QLineEdit* field = history->searchField();
    field->setFocus();
    const QString typed = QStringLiteral("customer review");
    qsizetype at = 0;
    for (auto _ : state) {
        if (at == typed.size()) {
            state.PauseTiming();
            controller.setSearchQuery(QString());
            QCoreApplication::processEvents();
            at = 0;
            state.ResumeTiming();
        }
        QTest::keyClick(field, typed[at++].toLatin1());
        QCoreApplication::processEvents();  // the frame
    }
    state.counters["rows"] = history->model()->rowCount();
}

}  // namespace

BENCHMARK(LiveAppendAndRepaint)->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK(TickRepaintWith2000Segments)->Unit(benchmark::kMillisecond)->Iterations(600);
BENCHMARK(TickRepaintWithWaveform)->Unit(benchmark::kMillisecond)->Iterations(600);
BENCHMARK(HistorySearchKeystroke)->Unit(benchmark::kMillisecond)->Iterations(150);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
