// The application delegate driving a real meeting controller through the
// meeting engine: the tray's meeting items, the meeting pill and its time,
// sleep and termination.
#include "meeting_fixture.h"

#include "core/app_delegate.h"
#include "core/config.h"
#include "core/keychain.h"
#include "core/stats_store.h"
#include "meeting/meeting_engine.h"
#include "support/fake_platform.h"
#include "support/fake_text_field.h"
#include "support/memory_secret_store.h"

namespace pralo::test {
namespace {

constexpr float kLoud = 0.05f;

// The delegate's recorder: the microphone recorder that meetings find behind
// it, shared by dictation and meetings as in the application.
class DelegateRecorder : public DictationRecorder {
public:
    explicit DelegateRecorder(AudioRecorder& microphone) : microphone_(microphone) {}
    void setOnReady(std::function<void()> handler) override {
        microphone_.onReady = std::move(handler);
    }
    void setOnSilence(std::function<void(double)>) override {}
    bool hasEngine() const override { return true; }
    void setupEngine() override {}
    void installDeviceListener() override {}
    bool isExternalInput() override { return false; }
    bool startRecording() override {
        ++dictations;
        microphone_.startRecording();
        return microphone_.isRecording();
    }
    QStringList stopRecording() override { return microphone_.stopRecording(); }
    float speechRatio() const override { return microphone_.speechRatio(); }
    int dictations = 0;

private:
    AudioRecorder& microphone_;
};

// The dictation's speech service: keeps what each upload held and answers
// "Dictated words" a moment later.
class DictationSpeech : public DictationServices {
public:
    std::vector<std::vector<float>> uploads;
    QCoro::Task<> prepare() override { co_return; }
    QCoro::Task<QString> isolateVoice(QString chunk) override { co_return chunk; }
    QCoro::Task<TranscriptionResult> transcribe(QString file, float, std::optional<QString>,
                                                std::optional<QString>, double,
                                                HttpCancelHandle) override {
        const auto audio = WavFile::read(file);
        uploads.push_back(audio ? audio->samples : std::vector<float>{});
        co_await TimeService::shared().sleep(300ms);
        co_return TranscriptionResult{QStringLiteral("Dictated words"), {}};
    }
    QCoro::Task<RewriteResult> rewrite(QString text, ContextReader::Context, QString,
                                       HttpCancelHandle) override {
        co_return RewriteResult{text, false};
    }
    QCoro::Task<std::optional<QString>> runCommand(QString, ContextReader::Context,
                                                   HttpCancelHandle) override {
        co_return std::nullopt;
    }
};

class RecordingPill : public DictationPill {
public:
    QStringList* events;
    std::vector<double>* times;
    void setOnCancel(std::function<void()>) override {}
    void showRecording(bool, const QString&) override { *events << "pill:recording"; }
    void showWarmingUp(bool, const QString&) override {}
    void showTarget(bool, const QString&) override {}
    void showCommandMode() override {}
    void showProcessing() override {}
    void showTranscriptionProgress(int, int) override {}
    void showAIResult(const QString&) override {}
    void showPasteByHand(const QString&) override {}
    void showMeeting() override { *events << "pill:meeting"; }
    void updateMeetingTime(double seconds) override { times->push_back(seconds); }
    void hide() override { *events << "pill:hide"; }
};

class RecordingMenu : public StatusMenu {
public:
    QStringList* events;
    std::function<void()> toggleMeeting;
    void setCallbacks(std::function<void()>, std::function<void()> toggle,
                      std::function<void()>) override {
        toggleMeeting = std::move(toggle);
    }
    void setStatusIcon(int state) override { *events << QStringLiteral("icon:%1").arg(state); }
    void buildMenu() override { *events << "menu"; }
};

// The home window: only whether it was shown, and on which tab.
class RecordingHomeWindow : public HomeWindow {
public:
    QStringList* events;
    void setMeetingCallbacks(std::function<void()>, std::function<void()>) override {}
    void setVoiceProfileSetup(std::function<void()>) override {}
    void show(std::optional<HomeTab> tab) override {
        *events << (tab == HomeTab::Meeting ? "home:meeting" : "home:other");
    }
    void showWithoutFocus() override { *events << "home:appear"; }
    void whenItHasTheKeyboard(std::function<void()> then) override { then(); }
    void closeWindow() override {}
};

class MeetingEngineTest : public MeetingTest {
protected:
    void SetUp() override {
        MeetingTest::SetUp();
        AppParts parts;
        parts.makeMenu = [this] {
            auto m = std::make_unique<RecordingMenu>();
            m->events = &events;
            menu = m.get();
            return m;
        };
        parts.makeRecorder = [this] {
            auto r = std::make_unique<DelegateRecorder>(*recorder);
            dictationRecorder = r.get();
            return r;
        };
        parts.makePill = [this] {
            auto p = std::make_unique<RecordingPill>();
            p->events = &events;
            p->times = &pillTimes;
            return p;
        };
        parts.makeHomeWindow = [this] {
            auto w = std::make_unique<RecordingHomeWindow>();
            w->events = &events;
            return w;
        };
        parts.meeting = &engine;
        parts.services = &dictationSpeech;
        parts.desktop.isAccessibilityTrusted = [] { return true; };
        // Dictation and meetings write their chunk files to the same folder.
        recorder->setChunkFolder(chunkFolder);
        delegate = std::make_unique<AppDelegate>(std::move(parts));
        delegate->setupApp();
        time.runDue();
        ASSERT_TRUE(delegate->isReady());
        events.clear();
    }
    void TearDown() override {
        delegate.reset();
        MeetingTest::TearDown();
    }

    // Runs a delegate operation that may wait, until it has finished.
    void finish(QCoro::Task<> task) {
        bool done = false;
        auto running = [&](QCoro::Task<> inner) -> QCoro::Task<> {
            co_await std::move(inner);
            done = true;
        };
        QCoro::Task<> outer = running(std::move(task));
        ASSERT_TRUE(drive([&] { return done; })) << "did not finish";
    }

    // What a dictation shows from the press to its end.
    const QStringList kDictationLook{"icon:1",    "pill:recording", "icon:2",
                                     "pill:hide", "menu",           "icon:0"};
    static constexpr float kDictationLevel = 0.3f;

    // A meeting of 2 s, stopped from the tray; its last chunk answers after
    // `lastChunkTakes` (virtual time), once it has been sent.
    void stopWithTheLastChunkTaking(std::chrono::milliseconds lastChunkTakes) {
        controller->setArchive(&archive);
        speech.delay = [lastChunkTakes](int) { return lastChunkTakes; };
        delegate->startMeeting();
        feed(2, kLoud);
        menu->toggleMeeting();  // "Stop Meeting Mode"
        ASSERT_EQ(engine.phase(), MeetingPhase::stopping);
        ASSERT_TRUE(drive([&] { return speech.uploads.size() == 1; })) << "the last chunk is sent";
        ASSERT_EQ(engine.phase(), MeetingPhase::stopping);
    }
    // Holds the trigger key for 1.5 s of louder audio.
    void dictate() {
        delegate->hotkeyPressed();
        ASSERT_EQ(dictationRecorder->dictations, 1) << "the key dictates";
        ASSERT_TRUE(recorder->isRecording());
        feed(1.5, kDictationLevel);
        delegate->hotkeyReleased();
    }
    bool dictationDone() const { return delegate->runningRoads() == 0; }
    // The meeting, its file and its statistics hold the meeting's last chunk
    // and nothing of the dictation; no chunk file of either is left.
    void expectNothingOfTheDictationInTheMeeting() {
        EXPECT_EQ(segmentTexts(), QStringList{"Upload number 1"});
        ASSERT_FALSE(archive.saved.empty());
        EXPECT_EQ(archive.saved.back().segments.size(), 1);
        for (const auto& save : archive.saved) {
            for (const TranscriptSegment& segment : save.segments) {
                EXPECT_FALSE(segment.text.contains("Dictated")) << segment.text.toStdString();
            }
        }
        QStringList recorded;
        for (const HistoryEntry& entry : historyEntries()) {
            recorded << entry.textPreview + " / " + QString::number(entry.words);
        }
        // The meeting's words are those of its transcript ("[0:00] Speaker 1:
        // Upload number 1"), the dictation's are its own.
        recorded.sort();
        EXPECT_EQ(recorded,
                  (QStringList{"Dictated words / 2", "Meeting \u2014 1 segment, 6 words / 6"}))
            << recorded.join(" | ").toStdString();
        EXPECT_TRUE(chunkFiles().isEmpty()) << chunkFiles().join(", ").toStdString();
        EXPECT_FALSE(recorder->isRecording());
    }

    RecordingArchive archive;
    ControllerMeetingEngine engine{[this](DictationRecorder&) { return recorder.get(); },
                                   [this]() -> MeetingModeController& { return *controller; }};
    DictationSpeech dictationSpeech;
    FakeTextField field;
    FakeKeyEventSource keys;
    SharedPlatform platform{&keys, &field.injector, &field.clipboard};
    std::unique_ptr<AppDelegate> delegate;
    RecordingMenu* menu = nullptr;
    DelegateRecorder* dictationRecorder = nullptr;
    QStringList events;
    std::vector<double> pillTimes;
};

TEST_F(MeetingEngineTest, AMeetingStartsShowsItsTimeOnThePillAndTheMenuItemStopsIt) {
    EXPECT_FALSE(engine.existingController()) << "nothing of the meeting engine at start-up";
    EXPECT_FALSE(engine.isActive());

    delegate->startMeeting();  // the meeting tab's start
    EXPECT_TRUE(controller->isActive());
    EXPECT_TRUE(recorder->isRecording());
    EXPECT_EQ(events, (QStringList{"icon:3", "menu", "pill:meeting"}));
    feed(2.5, kLoud);
    feed(1, 0.0f);
    ASSERT_FALSE(pillTimes.empty());
    EXPECT_NEAR(pillTimes.back(), 3.5, 0.07) << "the pill follows the controller's time";
    EXPECT_GT(pillTimes.size(), 90u) << "30 times a second";

    events.clear();
    menu->toggleMeeting();  // "Stop Meeting Mode"
    ASSERT_TRUE(drive([&] { return !engine.isActive(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(events, (QStringList{"icon:0", "menu", "pill:hide"}));
    EXPECT_FALSE(delegate->hasMeetingPillTimer());
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(segmentIndexes(), (QList<int>{0, 1}));
    EXPECT_TRUE(logLines().contains("[Pralo] Meeting mode stopped"));
    EXPECT_TRUE(logLines().contains("[Pralo] Meeting mode stopped \u2014 2 segments, 0:03"));

    // The menu item with no meeting clears the last one for a new start.
    controller->setSubject(QStringLiteral("Last week"));
    menu->toggleMeeting();
    EXPECT_TRUE(controller->segments().isEmpty());
    EXPECT_TRUE(controller->subject().isEmpty());
    EXPECT_FALSE(controller->isActive()) << "the home window starts meetings, not the menu";
}

TEST_F(MeetingEngineTest, UntilTheStopHasSavedNoNewMeetingStarts) {
    speech.delay = [](int) { return 4000ms; };
    controller->setSubject(QStringLiteral("Budget"));
    delegate->startMeeting();
    feed(2, kLoud);
    events.clear();
    menu->toggleMeeting();
    EXPECT_FALSE(controller->isActive());
    EXPECT_TRUE(engine.isActive()) << "still saving";
    EXPECT_EQ(engine.phase(), MeetingPhase::stopping);
    // The recording has ended: the tray and the pill say so at once.
    EXPECT_EQ(events, (QStringList{"icon:0", "menu", "pill:hide"}));
    EXPECT_FALSE(delegate->hasMeetingPillTimer());

    events.clear();
    delegate->startMeeting();
    EXPECT_FALSE(controller->isActive());
    EXPECT_TRUE(events.isEmpty()) << events.join(", ").toStdString();

    // The tray's "Meeting Mode" meanwhile opens the tab on the finishing
    // meeting and empties nothing.
    menu->toggleMeeting();
    EXPECT_EQ(events, QStringList{"home:meeting"});
    EXPECT_TRUE(controller->isStopping());
    EXPECT_EQ(controller->subject(), "Budget");

    ASSERT_TRUE(drive([&] { return !engine.isActive(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(events, QStringList{"home:meeting"}) << "the pill does not come back";
    EXPECT_EQ(segmentTexts(), QStringList{"Upload number 1"}) << "the late part joined it";
    EXPECT_EQ(controller->subject(), "Budget");
    EXPECT_EQ(engine.phase(), MeetingPhase::idle);
}

// After Stop the trigger key dictates on the same microphone recorder while
// the meeting's last chunk is still with the speech service: the dictation is
// recorded, transcribed and pasted before the stop has finished, and nothing
// of it (audio, text, statistics) reaches the meeting.
TEST_F(MeetingEngineTest, AfterStopTheKeyDictatesWhileTheMeetingsLastChunkIsAwaited) {
    ASSERT_NO_FATAL_FAILURE(stopWithTheLastChunkTaking(20000ms));
    events.clear();
    ASSERT_NO_FATAL_FAILURE(dictate());
    ASSERT_TRUE(drive([&] { return field.text() == "Dictated words" && dictationDone(); }))
        << field.text().toStdString();
    EXPECT_TRUE(controller->isStopping()) << "pasted while the stop still waits";
    EXPECT_EQ(events, kDictationLook);

    // Each took its own audio from the shared recorder.
    ASSERT_EQ(speech.uploads.size(), 1u) << "the dictation went to the dictation's service only";
    ASSERT_EQ(dictationSpeech.uploads.size(), 1u);
    EXPECT_NEAR(double(dictationSpeech.uploads[0].size()) / 16000, 1.5, 0.3);
    const std::vector<float>& lastChunk = speech.uploads[0].samples;
    EXPECT_NEAR(double(lastChunk.size()) / 16000, 2.0, 0.1) << "the meeting's audio only";
    for (const float sample : lastChunk) ASSERT_LE(std::abs(sample), kLoud + 0.01f);

    ASSERT_TRUE(drive([&] { return !engine.isActive(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(events, kDictationLook) << "the stop's end changed the look";
    ASSERT_NO_FATAL_FAILURE(expectNothingOfTheDictationInTheMeeting());
}

// The same with a stop that ends while the dictation is still being recorded:
// its save, statistics and notes leave the dictation's pill, icon, recording
// and files alone.
TEST_F(MeetingEngineTest, AStopEndingDuringADictationLeavesItAlone) {
    ASSERT_NO_FATAL_FAILURE(stopWithTheLastChunkTaking(500ms));
    events.clear();
    delegate->hotkeyPressed();
    feed(1.5, kDictationLevel);
    ASSERT_FALSE(engine.isActive()) << "the stop has ended meanwhile";
    EXPECT_TRUE(recorder->isRecording());
    EXPECT_EQ(events, (QStringList{"icon:1", "pill:recording"}));
    delegate->hotkeyReleased();
    ASSERT_TRUE(drive([&] { return field.text() == "Dictated words" && dictationDone(); }))
        << field.text().toStdString();
    EXPECT_EQ(events, kDictationLook);
    EXPECT_NEAR(double(dictationSpeech.uploads.at(0).size()) / 16000, 1.5, 0.3);
    ASSERT_NO_FATAL_FAILURE(expectNothingOfTheDictationInTheMeeting());
}

TEST_F(MeetingEngineTest, AnUnsavedMeetingIsOpenedByTheMenuItemUntilItIsDiscarded) {
    RecordingArchive archive;
    archive.failure = QStringLiteral("No space left on device");
    controller->setArchive(&archive);
    controller->setSubject(QStringLiteral("Kept"));
    delegate->startMeeting();
    feed(2.5, kLoud);
    feed(1, 0.0f);
    menu->toggleMeeting();
    ASSERT_TRUE(drive([&] { return !engine.isActive(); }));
    ASSERT_EQ(engine.phase(), MeetingPhase::unsaved);

    const QStringList texts = segmentTexts();
    ASSERT_FALSE(texts.isEmpty());
    events.clear();
    menu->toggleMeeting();
    EXPECT_EQ(events, QStringList{"home:meeting"});
    EXPECT_EQ(segmentTexts(), texts) << "kept for its review";
    EXPECT_EQ(controller->subject(), "Kept");

    // Let go: the item is back to emptying the last meeting for a new one.
    EXPECT_TRUE(controller->discardMeeting());
    EXPECT_EQ(engine.phase(), MeetingPhase::idle);
    controller->setSubject(QStringLiteral("Typed later"));
    menu->toggleMeeting();
    EXPECT_TRUE(controller->subject().isEmpty());
}

TEST_F(MeetingEngineTest, TheMenuItemLeavesTheLastMeetingsCountdownRunning) {
    // A signed-in user, whom the notes would go to; signed out again after.
    struct SignedIn {
        MemorySecretStore secrets;
        SignedIn() {
            setSecretStore(&secrets);
            keychainSave(QStringLiteral("google_user_email"), QStringLiteral("me@example.com"));
        }
        ~SignedIn() {
            keychainDelete(QStringLiteral("google_user_email"));
            setSecretStore(nullptr);
        }
    } signedIn;
    RecordingArchive archive;
    controller->setArchive(&archive);
    delegate->startMeeting();
    feed(2.5, kLoud);
    feed(1, 0.0f);
    menu->toggleMeeting();
    ASSERT_TRUE(drive([&] { return !engine.isActive(); }));
    // The notes have arrived and will go out by themselves.
    EnhancedMeetingNotes notes;
    notes.title = QStringLiteral("Budget");
    notes.summary = QStringLiteral("The budget is fine.");
    controller->setEnhancedNotes(notes);
    controller->setUserNotes(QStringLiteral("call the bank"));
    controller->startAutoSend();
    time.advance(10s);
    ASSERT_EQ(engine.phase(), MeetingPhase::autoSending);

    events.clear();
    menu->toggleMeeting();
    EXPECT_EQ(events, QStringList{"home:meeting"});
    time.advance(5s);
    EXPECT_EQ(controller->autoSendCountdown(), MeetingModeController::autoSendSeconds - 15)
        << "the countdown goes on";
    EXPECT_FALSE(controller->autoSendCancelled());
    EXPECT_EQ(controller->enhancedNotes(), std::optional<EnhancedMeetingNotes>(notes));
    EXPECT_EQ(controller->userNotes(), "call the bank");
    EXPECT_FALSE(controller->segments().isEmpty());

    // Once the countdown is over, the item empties the meeting again.
    controller->cancelAutoSend();
    menu->toggleMeeting();
    EXPECT_TRUE(controller->segments().isEmpty());
}

TEST_F(MeetingEngineTest, SleepAndTerminationFinishOnlyOnceTheMeetingIsSaved) {
    RecordingArchive archive;
    controller->setArchive(&archive);
    speech.delay = [](int) { return 3000ms; };

    delegate->startMeeting();
    feed(2, kLoud);
    const double before = time.monotonicSeconds();
    finish(delegate->handleWillSleep());
    EXPECT_GE(time.monotonicSeconds() - before, 3.0) << "waited for the last chunk";
    ASSERT_EQ(archive.saved.size(), 1u) << "the chunk's late segment (nothing before it)";
    EXPECT_EQ(archive.saved[0].segments.size(), 1);
    EXPECT_FALSE(engine.isActive());
    EXPECT_FALSE(delegate->hasMeetingPillTimer());

    // The quit waits for a chunk only briefly: one that answers within a
    // second is in the file, one that takes longer is given up.
    const size_t before2 = archive.saved.size();
    speech.delay = [](int n) { return n == 1 ? 1000ms : 60000ms; };
    delegate->startMeeting();
    feed(2, kLoud);
    const double quitAt = time.monotonicSeconds();
    finish(delegate->applicationWillTerminate());
    EXPECT_LE(time.monotonicSeconds() - quitAt, 1.6);
    ASSERT_GT(archive.saved.size(), before2);
    EXPECT_EQ(archive.saved.back().segments.size(), 1);
    EXPECT_FALSE(engine.isActive());

    // Nothing runs: both finish at once and create nothing.
    const size_t after = archive.saved.size();
    finish(delegate->handleWillSleep());
    finish(delegate->applicationWillTerminate());
    EXPECT_EQ(archive.saved.size(), after);
}

TEST_F(MeetingEngineTest, WithoutItsMicrophoneRecorderNoMeetingStarts) {
    ControllerMeetingEngine orphan{[](DictationRecorder&) { return nullptr; },
                                   [this]() -> MeetingModeController& { return *controller; }};
    DelegateRecorder other(*recorder);
    EXPECT_FALSE(orphan.start(other));
    EXPECT_FALSE(controller->isActive());
    EXPECT_TRUE(orphan.isMeetingMode());
    EXPECT_EQ(orphan.elapsedTime(), 0.0);
}

}  // namespace
}  // namespace pralo::test
