// The Meeting tab's costs on the main thread during a long meeting:
//   - the live view of a three-hour meeting (2 000 segments): one more segment
//     arrives and the frame after it is painted;
//   - the 1/30 s tick (elapsed time and microphone level) and the frame it
//     causes, with 2 000 segments on screen and before the first segment
//     (the waveform moving);
//   - the history over 1 000 saved meeting files: one keystroke in the search
//     field, the list filtered and the frame painted;
//   - a saved meeting of an hour and more (400 lines): its transcript opened
//     and painted, and a press on a line's text, which makes it selectable.
// Runs offscreen unless QT_QPA_PLATFORM says otherwise.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include "meeting/meeting_file.h"
#include "meeting/meeting_folder.h"
#include "meeting/meeting_mode_controller.h"
#include "platform/audio_input.h"
#include "speech/audio_recorder.h"
#include "support/fake_audio_input.h"
#include "support/manual_time_service.h"
#include "support/temp_home.h"
#include "ui/meeting_tab/live_view.h"
#include "ui/meeting_tab/meeting_history.h"
#include "ui/meeting_tab/meeting_review_controls.h"
#include "ui/meeting_tab/meeting_tab.h"
#include "ui/meeting_tab/past_meeting_transcript.h"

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

void HistorySearchKeystroke(benchmark::State& state) {
    TempHome home;
    // 1 000 meeting files of about an hour each, written as the application
    // writes them and listed from the folder as it lists them.
    const QString folder = home.file(QStringLiteral("meetings"));
    QDir().mkpath(folder);
    for (int i = 0; i < 1000; ++i) {
        MeetingRecord record;
        record.subject = sentence(i, 3);
        record.date = QDateTime(QDate(2025, 1, 1), QTime(9, 0)).addSecs(qint64(i) * 3600 * 7);
        record.elapsedTime = 3600;
        record.meetingMode = MeetingMode::meeting;
        for (int line = 0; line < 60; ++line) {
            TranscriptSegment s = makeSegment(line);
            s.text = sentence(i + line, 12);
            s.timestamp = line * 60;
            record.segments << s;
        }
        QFile file(folder + QLatin1Char('/') + meetingFileName(record.date));
        file.open(QIODevice::WriteOnly);
        file.write(meetingFileContent(record).toUtf8());
    }
    MeetingFolder archive(folder);
    MeetingModeController controller;
    controller.setArchive(&archive);
    while (controller.pastMeetings().size() < 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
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
}

// A saved meeting of `lines` lines as the folder reads it back.
PastMeeting savedMeetingOf(int lines) {
    MeetingRecord record;
    record.subject = QStringLiteral("Planning");
    record.date = QDateTime(QDate(2025, 6, 2), QTime(9, 0));
    record.elapsedTime = lines * 10.0;
    record.segments = meetingOf(lines);
    for (int i = 0; i < lines; i += 25) record.bookmarks.insert(i);
    return *readPastMeeting(meetingFileName(record.date), meetingFileContent(record).toUtf8());
}

// A saved meeting's scrolling page (the detail view's own) at the home
// window's size, on screen; its transcript is added as expanding it does.
struct SavedMeetingPage {
    QWidget window;
    QVBoxLayout* column = nullptr;
    SavedMeetingPage() {
        auto* outer = new QVBoxLayout(&window);
        outer->setContentsMargins(0, 0, 0, 0);
        outer->addWidget(makeContentScroll(&window, &column));
        column->addStretch(1);
        window.resize(520, 480);
        window.show();
        QCoreApplication::processEvents();
    }
    PastTranscriptList* expand(const PastMeeting& meeting) {
        auto* cards = new PastTranscriptList(meeting);
        column->insertWidget(0, cards);
        // The page's layout and the frame.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        return cards;
    }
};

void SavedTranscriptExpandAndPaint(benchmark::State& state) {
    const PastMeeting meeting = savedMeetingOf(400);
    meeting.segments();  // read when the meeting was opened, before the transcript
    SavedMeetingPage page;
    for (auto _ : state) {
        PastTranscriptList* cards = page.expand(meeting);
        state.PauseTiming();
        if (cards->count() != 400) state.SkipWithError("lines missing");
        delete cards;
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}

void SavedTranscriptPressOnALine(benchmark::State& state) {
    SavedMeetingPage page;
    PastTranscriptList* cards = page.expand(savedMeetingOf(400));
    int row = 0;
    for (auto _ : state) {
        const QPoint at = cards->textRect(row).topLeft() + QPoint(2, 4);
        QTest::mouseClick(cards, Qt::LeftButton, {}, at);
        QCoreApplication::processEvents();  // the frame
        row = (row + 1) % 6;                // the lines in view
    }
}

}  // namespace

BENCHMARK(LiveAppendAndRepaint)->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK(TickRepaintWith2000Segments)->Unit(benchmark::kMillisecond)->Iterations(600);
BENCHMARK(TickRepaintWithWaveform)->Unit(benchmark::kMillisecond)->Iterations(600);
BENCHMARK(HistorySearchKeystroke)->Unit(benchmark::kMillisecond)->Iterations(150);
BENCHMARK(SavedTranscriptExpandAndPaint)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(SavedTranscriptPressOnALine)->Unit(benchmark::kMillisecond)->Iterations(300);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
