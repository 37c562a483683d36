#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <deque>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThreadPool>

#include "core/app_delegate.h"
#include "core/config.h"
#include "core/http_client.h"
#include "core/kept_recordings.h"
#include "core/keychain.h"
#include "core/notification_center.h"
#include "core/paths.h"
#include "core/recording_files.h"
#include "core/request_retry.h"
#include "core/stats_store.h"
#include "core/toggle_receivers.h"
#include "core/unsaved_history.h"
#include "support/environment_guard.h"
#include "support/fake_app_parts.h"
#include "support/fake_http_server.h"
#include "support/fake_platform.h"
#include "support/fake_text_field.h"
#include "support/file_state.h"
#include "support/manual_time_service.h"
#include "support/memory_secret_store.h"
#include "support/run_task.h"
#include "support/save_failures.h"
#include "support/session_keys_guard.h"
#include "support/spin.h"
#include "support/temp_home.h"

using namespace std::chrono_literals;
using namespace pralo;
using pralo::test::FakeMenu;
using pralo::test::FakeReadyWindow;
using pralo::test::FakeTextField;
using pralo::test::Journal;

namespace {

class FakeRecorder : public DictationRecorder {
public:
    explicit FakeRecorder(Journal& journal, QString folder) : journal_(journal), folder_(folder) {}
    std::function<void()> onReady;
    std::function<void()> onNotAnswering;
    int chunksPerRecording = 1;
    // Named as the real recorder names a dictation's files (RecordingFiles):
    // an id per recording, which is also the id of its History entry.
    bool named = false;
    QString id;
    bool external = false;
    bool engine = false;
    bool startFails = false;  // the microphone does not open
    QStringList written;

    void setOnReady(std::function<void()> handler) override { onReady = std::move(handler); }
    void setOnSilence(std::function<void(double)>) override {}
    void setOnNotAnswering(std::function<void()> handler) override {
        onNotAnswering = std::move(handler);
    }
    bool hasEngine() const override { return engine; }
    void setupEngine() override { engine = true; }
    void installDeviceListener() override {}
    bool isExternalInput() override { return external; }
    bool startRecording() override {
        journal_.events << (startFails ? "rec:start failed" : "rec:start");
        id = named ? RecordingFiles::newId() : QString();
        return !startFails;
    }
    QString recordingId() const override { return id; }
    QStringList stopRecording() override {
        journal_.events << "rec:stop";
        QStringList chunks;
        for (int i = 0; i < chunksPerRecording; ++i) {
            const QString path = folder_ + '/' +
                                 (named ? RecordingFiles::chunkName(id, i + 1)
                                        : QStringLiteral("chunk%1.wav").arg(written.size()));
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("RIFF");
            chunks << path;
            written << path;
        }
        return chunks;
    }
    float speechRatio() const override { return 0.5f; }

private:
    Journal& journal_;
    QString folder_;
};

class FakePill : public DictationPill {
public:
    explicit FakePill(Journal& journal) : journal_(journal) {}
    std::function<void()> onCancel;
    void setOnCancel(std::function<void()> handler) override { onCancel = std::move(handler); }
    void showRecording(bool replacing, const QString& app) override {
        journal_.events << QStringLiteral("pill:recording %1 %2").arg(replacing).arg(app);
    }
    void showWarmingUp(bool, const QString&) override { journal_.events << "pill:warming"; }
    void showTarget(bool replacing, const QString& app) override {
        journal_.events << QStringLiteral("pill:target %1 %2").arg(replacing).arg(app);
    }
    void showCommandMode() override { journal_.events << "pill:command"; }
    void showProcessing() override { journal_.events << "pill:processing"; }
    void showTranscriptionProgress(int current, int total) override {
        journal_.events << QStringLiteral("pill:progress %1/%2").arg(current).arg(total);
    }
    void showAIResult(const QString& text) override { journal_.events << "pill:ai " + text; }
    void showPasteByHand(const QString& keys) override {
        journal_.events << "pill:by-hand " + keys;
    }
    void showRetrying() override { journal_.events << "pill:retrying"; }
    void showWaitingForEarlier() override { journal_.events << "pill:waiting for the one before"; }
    void showKeptInHistory(std::function<void()> again) override {
        journal_.events << (again ? "pill:kept" : "pill:kept (no try again)");
        keptTryAgain = std::move(again);
    }
    std::function<void()> keptTryAgain;  // the kept notice's Try Again
    void showTranscriptionFailed(const QString& text, std::function<void()> again) override {
        journal_.events << (again ? "pill:failed " : "pill:failed (no try again) ") + text;
        tryAgain = std::move(again);
    }
    void showNotice(const QString& text) override { journal_.events << "pill:notice " + text; }
    void showMicrophoneNotAnswering() override { journal_.events << "pill:mic not answering"; }
    std::function<void()> tryAgain;  // the failure pill's Try Again
    void showMeeting() override { journal_.events << "pill:meeting"; }
    void updateMeetingTime(double) override {}
    void hide() override { journal_.events << "pill:hide"; }

private:
    Journal& journal_;
};

// Each transcription takes `latency` of virtual time and answers from `answers`
// in order (none: a failure). With `peer` set, it is a real request to that
// address instead, aborted through the run's cancel handle like the real ones.
class FakeServices : public DictationServices {
public:
    explicit FakeServices(Journal& journal) : journal_(journal) {}
    std::deque<std::optional<QString>> answers;
    // Why a transcription without an answer failed.
    TranscriptionFailure failure = TranscriptionFailure::NoAnswer;
    std::optional<QString> commandAnswer;
    std::chrono::milliseconds latency{500};
    // When not empty, the latency of each transcription in turn.
    std::deque<std::chrono::milliseconds> latencies;
    std::chrono::milliseconds commandLatency{0};
    std::optional<QUrl> peer;
    QStringList transcribed;
    QStringList bundleIds;  // what each transcription was told of the application
    QStringList commands;

    QCoro::Task<> prepare() override { co_return; }
    // With `isolate` on, each chunk comes back as a new isolated copy beside it
    // after `isolationLatency`, as voice isolation hands one on when part of
    // the recording sounds like the user.
    bool isolate = false;
    std::chrono::milliseconds isolationLatency{200};
    QStringList isolatedCopies;
    QCoro::Task<QString> isolateVoice(QString chunk) override {
        if (!isolate) co_return chunk;
        co_await TimeService::shared().sleep(isolationLatency);
        const QString copy = chunk + QStringLiteral(".isolated.wav");
        EXPECT_TRUE(QFile::copy(chunk, copy));
        isolatedCopies << copy;
        co_return copy;
    }
    QCoro::Task<TranscriptionResult> transcribe(QString file, float,
                                                std::optional<QString> bundleId,
                                                std::optional<QString>, double,
                                                HttpCancelHandle cancel) override {
        transcribed << file;
        bundleIds << bundleId.value_or(QStringLiteral("(none)"));
        if (peer) {
            HttpRequest request = HttpRequest::post(*peer);
            request.setBody("RIFF", "audio/wav").setCancel(cancel);
            // Tried again as the real transcriber does.
            auto sent = sendRetrying(request, &http_);
            const HttpResponse response = co_await std::move(sent);
            if (!response.isSuccess()) {
                co_return TranscriptionResult{std::nullopt, httpErrorText(response.error)};
            }
            co_return TranscriptionResult{QString::fromUtf8(response.body), QString()};
        }
        std::chrono::milliseconds takes = latency;
        if (!latencies.empty()) {
            takes = latencies.front();
            latencies.pop_front();
        }
        // Each answer belongs to the request it answers, in the order sent.
        std::optional<QString> answer;
        if (!answers.empty()) {
            answer = answers.front();
            answers.pop_front();
        }
        co_await waitOrStop(takes, cancel);
        if (cancel->isCancelled()) {
            co_return TranscriptionResult{std::nullopt, QStringLiteral("cancelled"), failure};
        }
        co_return TranscriptionResult{answer, answer ? QString() : QStringLiteral("HTTP 500"),
                                      failure};
    }
    // The rewrite gives `rewritten` after `rewriteLatency` (else the text as
    // it came); `rewrites` counts the rewrites begun.
    std::optional<QString> rewritten;
    std::chrono::milliseconds rewriteLatency{0};
    int rewrites = 0;
    QCoro::Task<RewriteResult> rewrite(QString text, ContextReader::Context, QString,
                                       HttpCancelHandle cancel) override {
        ++rewrites;
        co_await waitOrStop(rewriteLatency, cancel);
        if (cancel->isCancelled()) co_return RewriteResult{text, false};
        if (rewritten) co_return RewriteResult{*rewritten, true};
        co_return RewriteResult{text, false};
    }
    QCoro::Task<std::optional<QString>> runCommand(QString command, ContextReader::Context context,
                                                   HttpCancelHandle cancel) override {
        commands << command + " | " + context.selectedText;
        co_await waitOrStop(commandLatency, cancel);
        if (cancel->isCancelled()) co_return std::nullopt;
        co_return commandAnswer;
    }
    // Waits `takes` of virtual time, or less when the request is aborted,
    // as a real request is.
    static QCoro::Task<> waitOrStop(std::chrono::milliseconds takes, HttpCancelHandle cancel) {
        const auto step = 10ms;
        for (auto slept = 0ms; slept < takes && !cancel->isCancelled(); slept += step) {
            co_await TimeService::shared().sleep(std::min(step, takes - slept));
        }
    }

private:
    Journal& journal_;
    HttpClient http_;
};

class FakeAccounts : public AccountServices {
public:
    int syncs = 0;
    int heartbeats = 0;
    QCoro::Task<> refreshGoogleIfNeeded() override { co_return; }
    QCoro::Task<> heartbeat() override {
        ++heartbeats;
        co_return;
    }
    QCoro::Task<> syncProfile() override { co_return; }
    QCoro::Task<> syncStats() override {
        ++syncs;
        co_return;
    }
    QStringList logins;
    QCoro::Task<> login(QString email, QString name) override {
        logins << email + "|" + name;
        co_return;
    }
};

// An onboarding that remembers how it was opened; the test plays the user.
struct OpenedOnboarding {
    int id = 0;
    int initialStep = -1;
    bool voiceProfileOnly = true;
    bool skipLogin = true;
    std::function<void(QString, QString)> onLogin;
    std::function<void()> onFinish;
    std::function<void()> onCloseRequest;
};

// Its window, as the real one behaves: it is open from `show` until it is
// finished or closed, and a step that listens to the trigger key on it hands
// the key back when the window goes.
class FakeOnboarding : public Onboarding {
public:
    FakeOnboarding(std::vector<OpenedOnboarding>& shows, Journal& journal, int id)
        : shows_(shows), journal_(journal), id_(id) {}
    ~FakeOnboarding() override { journal_.events << QStringLiteral("onboarding%1:gone").arg(id_); }
    void show(int initialStep, bool voiceProfileOnly, bool skipLogin,
              std::function<void(QString, QString)> onLogin,
              std::function<void()> onFinish) override {
        if (open) {
            journal_.events << QStringLiteral("onboarding%1:front").arg(id_);
            return;
        }
        open = true;
        shows_.push_back({id_, initialStep, voiceProfileOnly, skipLogin, std::move(onLogin),
                          [this, onFinish] {
                              goes();
                              if (onFinish) onFinish();
                          },
                          [this] {
                              goes();
                              if (onClosed_) onClosed_();
                          }});
    }
    void setOnCloseRequest(std::function<void()> onClosed) override {
        onClosed_ = std::move(onClosed);
    }
    bool bringToFront() override {
        if (open) journal_.events << QStringLiteral("onboarding%1:front").arg(id_);
        return open;
    }
    void close() override {
        if (!open) return;
        journal_.events << QStringLiteral("onboarding%1:closed").arg(id_);
        goes();
    }
    // A step on it listens to the trigger key.
    void listenToKey() {
        listening = true;
        NotificationCenter::shared().post(Notifications::HotkeyPause);
    }
    bool open = false;
    bool listening = false;

private:
    void goes() {
        open = false;
        if (std::exchange(listening, false)) {
            NotificationCenter::shared().post(Notifications::HotkeyResume);
        }
    }
    std::vector<OpenedOnboarding>& shows_;
    Journal& journal_;
    int id_;
    std::function<void()> onClosed_;
};

class FakeMeeting : public MeetingEngine {
public:
    bool active = false;
    bool stopping = false;  // the previous meeting is still being saved
    bool segments = false;
    bool unsaved = false;       // the last meeting's file could not be written
    bool countingDown = false;  // the last meeting's notes go out by themselves
    int stops = 0;
    int quits = 0;
    int notes = 0;
    int clears = 0;
    // How long a stop takes (virtual time); a stop meanwhile joins it.
    std::chrono::milliseconds stopTakes{0};
    bool isActive() const override { return active || stopping; }
    MeetingPhase phase() const override {
        if (active) return MeetingPhase::recording;
        if (stopping) return MeetingPhase::stopping;
        if (unsaved) return MeetingPhase::unsaved;
        if (countingDown) return MeetingPhase::autoSending;
        return MeetingPhase::idle;
    }
    bool hasSegments() const override { return segments; }
    bool isMeetingMode() const override { return true; }
    double elapsedTime() const override { return 0; }
    void clearForNewMeeting() override { ++clears; }
    bool start(DictationRecorder&) override {
        if (!active && stopping) return false;
        active = true;
        return true;
    }
    QCoro::Task<bool> stop() override {
        ++stops;
        if (stopping) {
            while (stopping) co_await TimeService::shared().sleep(std::chrono::milliseconds(10));
            co_return false;
        }
        if (!active) co_return false;
        active = false;
        stopping = true;
        if (stopTakes.count() > 0) co_await TimeService::shared().sleep(stopTakes);
        stopping = false;
        co_return true;
    }
    QCoro::Task<> finishForQuit() override {
        ++quits;
        active = false;
        co_return;
    }
    QCoro::Task<> generateEnhancedNotes() override {
        ++notes;
        co_return;
    }
};

class FakeHomeWindow : public HomeWindow {
public:
    explicit FakeHomeWindow(Journal& journal, std::function<void()>* voiceProfileSetup = nullptr)
        : journal_(journal), voiceProfileSetup_(voiceProfileSetup) {}
    void setMeetingCallbacks(std::function<void()>, std::function<void()>) override {}
    void setVoiceProfileSetup(std::function<void()> open) override {
        if (voiceProfileSetup_) *voiceProfileSetup_ = std::move(open);
    }
    void show(std::optional<HomeTab>) override { journal_.events << "home:show"; }
    void showWithoutFocus() override { journal_.events << "home:appear"; }
    // It takes the keyboard as it shows.
    void whenItHasTheKeyboard(std::function<void()> then) override { then(); }
    void closeWindow() override { journal_.events << "home:close"; }
    void setQuit(std::function<void()> quit) override { this->quit = std::move(quit); }
    void setTrayShown(bool shown) override { trayShown << shown; }
    void setWaitingForKeyring(bool waiting) override { keyringWaiting << waiting; }
    std::function<void()> quit;
    QList<bool> trayShown;       // as it was told, in order
    QList<bool> keyringWaiting;  // likewise

private:
    Journal& journal_;
    std::function<void()>* voiceProfileSetup_;
};

class AppDelegateTest : public pralo::test::TempHomeTest {
protected:
    AppDelegateTest() {
        setSecretStore(&secrets);
        elements.element = FocusedElement{
            QStringLiteral("Dear team"), FocusedRole::TextArea, QString(), false, std::nullopt,
            QStringLiteral("editor")};
        apps.app = ActiveApplication{QStringLiteral("Editor"), QStringLiteral("editor")};
        // Settings start from the defaults in every test, whatever ran before.
        Config& config = Config::shared();
        config = Config();
        config.smartRewrite = false;
        QDir().mkpath(chunkFolder());
    }
    ~AppDelegateTest() override { setSecretStore(nullptr); }

    QString chunkFolder() const { return home.file("chunks"); }

    AppParts parts() {
        AppParts p;
        p.makeMenu = [this] {
            auto m = std::make_unique<FakeMenu>(journal);
            m->trayShown = trayAtStart;
            m->trayKnown = trayKnownAtStart;
            menu = m.get();
            return m;
        };
        p.makeRecorder = [this] {
            auto r = std::make_unique<FakeRecorder>(journal, chunkFolder());
            recorder = r.get();
            return r;
        };
        p.makePill = [this] {
            auto pill = std::make_unique<FakePill>(journal);
            this->pill = pill.get();
            return pill;
        };
        p.makeReadyWindow = [this] { return std::make_unique<FakeReadyWindow>(journal); };
        p.services = &services;
        p.accounts = &accounts;
        p.meeting = &meeting;
        p.desktop.isAccessibilityTrusted = [] { return true; };
        p.desktop.terminate = [this] { journal.events << "terminate"; };
        p.desktop.beep = [this] { journal.events << "beep"; };
        p.desktop.playStartCue = [this] { journal.events << "cue:start"; };
        p.desktop.playEndCue = [this] { journal.events << "cue:end"; };
        return p;
    }

    // A delegate that has gone through set-up.
    AppDelegate& ready() {
        delegate = std::make_unique<AppDelegate>(parts());
        delegate->setupApp();
        time.runDue();
        journal.events.clear();
        return *delegate;
    }

    // Waits (in virtual time) until no processing road is running. What a
    // run hands to worker threads (History, kept recordings) is waited for
    // in real time at every step.
    void finishRoads() { finishRoadsOf(*delegate); }
    void finishRoadsOf(const AppDelegate& app) {
        for (int i = 0; i < 200 && app.runningRoads() > 0; ++i) advance(50ms);
        for (int i = 0; i < 30; ++i) advance(50ms);  // paste wait and clipboard restore
    }
    void advance(std::chrono::milliseconds by) {
        QThreadPool::globalInstance()->waitForDone();
        time.advance(by);
    }

    // What a dictation pasted into the editor shows, in order: the recorder
    // first, the pill at once, and where the text goes once it has been read.
    static QStringList pastedDictation(const QString& app = QStringLiteral("Editor")) {
        return {"rec:start",
                "icon:1",
                "pill:recording 0 ",
                "pill:target 0 " + app,
                "cue:start",
                "rec:stop",
                "icon:2",
                "pill:processing",
                "pill:hide",
                "cue:end",
                "menu",
                "icon:0"};
    }

    QString logText() const { return QString::fromUtf8(pralo::test::readAll(Paths::logFile())); }
    QStringList history() const {
        QStringList texts;
        for (const HistoryEntry& e : historyEntries()) texts << e.fullText;
        return texts;
    }
    bool anyChunkLeft() const { return !QDir(chunkFolder()).isEmpty(QDir::Files); }

    pralo::test::ManualTimeService time;
    pralo::test::MemorySecretStore secrets;
    FakeTextField field{QStringLiteral("Dear team ")};
    pralo::test::FakeKeyEventSource keys;
    pralo::test::FakeActiveApplicationReader apps;
    pralo::test::FakeFocusedElementReader elements;
    pralo::test::SharedPlatform platform{&keys, &field.injector, &field.clipboard, &apps,
                                         &elements};
    Journal journal;
    FakeServices services{journal};
    FakeAccounts accounts;
    FakeMeeting meeting;
    FakeRecorder* recorder = nullptr;
    FakePill* pill = nullptr;
    FakeMenu* menu = nullptr;
    bool trayAtStart = true;
    // Whether the desktop has answered about its tray when the menu is made.
    bool trayKnownAtStart = true;
    std::unique_ptr<AppDelegate> delegate;
    std::vector<OpenedOnboarding> onboardingShows;
    int onboardingsMade = 0;
    FakeOnboarding* lastOnboarding = nullptr;

    // Parts with an onboarding that records how it is opened.
    AppParts partsWithOnboarding() {
        AppParts p = parts();
        p.makeOnboarding = [this] {
            auto made =
                std::make_unique<FakeOnboarding>(onboardingShows, journal, ++onboardingsMade);
            lastOnboarding = made.get();
            return made;
        };
        return p;
    }

    // A returning user's application, its home window open; the test presses
    // the Settings tab's voice-profile buttons through `openVoiceProfile`.
    AppDelegate& startedWithHomeWindow() {
        returningUser();
        AppParts p = partsWithOnboarding();
        p.makeHomeWindow = [this] {
            return std::make_unique<FakeHomeWindow>(journal, &openVoiceProfile);
        };
        delegate = std::make_unique<AppDelegate>(p);
        EXPECT_TRUE(delegate->startUp());
        time.runDue();
        delegate->openHomeWindow();
        EXPECT_TRUE(openVoiceProfile);
        return *delegate;
    }
    std::function<void()> openVoiceProfile;

    // Signed in and past the first run, or neither.
    static void returningUser() {
        keychainSave("google_refresh_token", "refresh");
        pralo::test::writeAll(Paths::onboardedMarker(), "1");
    }
    static void newUser() {
        keychainDelete("google_refresh_token");
        QFile::remove(Paths::onboardedMarker());
    }

    static void post(const char* name) {
        NotificationCenter::shared().post(QString::fromLatin1(name));
        QCoreApplication::processEvents();
    }
    static void releaseDisposed() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

}  // namespace

TEST_F(AppDelegateTest, HoldToTalkDictationIsCleanedPastedRecordedAndEnds) {
    AppDelegate& app = ready();
    services.answers = {QStringLiteral("see you at noon comma thanks period")};

    app.hotkeyPressed();
    EXPECT_TRUE(app.isRecording());
    recorder->onReady();
    time.advance(2s);
    app.hotkeyReleased();
    EXPECT_TRUE(app.isProcessing()) << "set when the recording stops";
    finishRoads();

    EXPECT_EQ(field.text(), QStringLiteral("Dear team See you at noon, thanks."));
    EXPECT_EQ(field.clipboard.text(), std::nullopt) << "clipboard restored";
    EXPECT_EQ(history(), QStringList{QStringLiteral("See you at noon, thanks.")});
    EXPECT_EQ(historyEntries().first().duration, 2.0);
    EXPECT_EQ(accounts.syncs, 1);
    EXPECT_FALSE(app.isProcessing());
    EXPECT_EQ(app.lastText(), QStringLiteral("See you at noon, thanks."));
    EXPECT_FALSE(anyChunkLeft());
    EXPECT_EQ(journal.events, pastedDictation());
    const QString log = logText();
    EXPECT_TRUE(
        log.contains("[Pralo] Context: app=Editor bundle=editor selected=0chars "
                     "existing=9chars clipboard=0chars\n"));
    EXPECT_TRUE(log.contains("[Pralo] Transcribing chunk 1/1 (2.0s total)...\n"));
    EXPECT_EQ(log.count("[Pralo] Hotkey pressed\n"), 1);
}

// A password field: the dictation is pasted there as it was said, with no
// space added and no language model asked; it counts in the day's and
// all-time totals like any dictation, but History keeps no entry of it, so
// the statistics sync sends nothing of it but the totals, and the log gives
// its length, never its words (the paste's line neither). A second dictation
// that fails there is kept for another try, and that try keeps the words out
// of History too.
TEST_F(AppDelegateTest, APasswordFieldGetsTheDictationButNothingKeepsItsWords) {
    Config::shared().smartRewrite = true;
    field.setText(QString());
    FocusedElement password;
    password.role = FocusedRole::TextField;
    password.isPassword = true;
    password.application = QStringLiteral("editor");
    elements.element = password;
    AppDelegate& app = ready();
    const qsizetype logBefore = logText().size();
    const TodayStats before = todayStats();
    services.answers = {QStringLiteral("orchid lantern seven")};
    app.hotkeyPressed();
    recorder->onReady();
    time.advance(2s);
    app.hotkeyReleased();
    finishRoads();

    EXPECT_EQ(field.text(), QStringLiteral("Orchid lantern seven"));
    EXPECT_EQ(services.rewrites, 0) << "no language model sees a password";
    EXPECT_TRUE(history().isEmpty());
    EXPECT_TRUE(app.lastText().isEmpty()) << "no correction or \"copy that\" reaches it";
    EXPECT_EQ(todayStats().words, before.words + 3);
    EXPECT_EQ(todayStats().sessions, before.sessions + 1);
    EXPECT_EQ(todayStats().duration, before.duration + 2.0);
    EXPECT_EQ(accounts.syncs, 1);
    for (const QJsonValue& record : loadStats().value("history").toArray()) {
        EXPECT_FALSE(record.toObject().value("full_text").toString().contains("lantern"));
    }
    QString log = logText().mid(logBefore);
    EXPECT_TRUE(log.contains("[Pralo] The focused field is a password field")) << log.toStdString();
    EXPECT_TRUE(log.contains("[Pralo] Result: 20 characters for a password field (not logged)\n"))
        << log.toStdString();
    EXPECT_TRUE(log.contains("[Pralo] Clipboard set to: (20 characters withheld)"))
        << log.toStdString();
    for (const char* word : {"rchid", "antern"}) {
        EXPECT_FALSE(log.contains(QLatin1String(word), Qt::CaseInsensitive)) << word;
    }

    // Words after the password are quoted again.
    Config::shared().smartRewrite = false;
    elements.element = field.asFocusedElement();
    services.answers = {QStringLiteral("plain words")};
    app.hotkeyPressed();
    app.hotkeyReleased();
    finishRoads();
    EXPECT_EQ(history(), QStringList{QStringLiteral("Plain words")});
    EXPECT_TRUE(logText().contains("[Pralo] Result: 'plain words'"));

    // A failed dictation into the password field, tried again.
    elements.element = password;
    field.setText(QString());
    services.answers = {std::nullopt};
    log = logText();
    app.hotkeyPressed();
    app.hotkeyReleased();
    finishRoads();
    const QList<KeptRecording> kept = KeptRecordings::list();
    ASSERT_EQ(kept.size(), 1);
    EXPECT_TRUE(kept[0].context.isPassword);
    services.answers = {QStringLiteral("orchid lantern eight")};
    ASSERT_TRUE(pill->tryAgain);
    pill->tryAgain();
    finishRoads();
    EXPECT_EQ(field.text(), QStringLiteral("Orchid lantern eight"));
    EXPECT_EQ(history(), QStringList{QStringLiteral("Plain words")});
    EXPECT_FALSE(logText().mid(log.size()).contains(QLatin1String("antern")));
}

// Every word from the press: the recorder, the icon and the pill come at the
// press, before any virtual time passes, whatever the applications the
// context is read from do. What does not answer by the read's deadline stays
// out of the context; the clipboard's text comes from the read of every
// format that began at the press, which a slow owner has longer to answer
// (and one that gave nothing by then is asked once more); the paste puts
// back no clipboard it could not read (the dictation stays there); the
// dictation still arrives and is kept.
TEST_F(AppDelegateTest, TheRecorderStartsAtThePressWhateverOtherApplicationsDo) {
    struct Case {
        const char* title;
        bool windowSilent;
        bool applicationSilent;
        bool clipboardOwnerSilent;
        std::chrono::milliseconds clipboardOwnerDelay{0};
    };
    const Case cases[] = {
        {"all answer", false, false, false},
        {"a clipboard owner that never answers", false, false, true},
        {"a clipboard owner that answers 300 ms late", false, false, false, 300ms},
        {"a focused application that never answers", false, true, false},
        {"a window read that never ends", true, false, false},
        {"nobody answers", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        apps.window.never = c.windowSilent;
        elements.application.never = c.applicationSilent;
        field.setText(QStringLiteral("Dear team "));
        field.clipboard.setText(QStringLiteral("user clipboard"));
        field.clipboard.owner.never = c.clipboardOwnerSilent;
        field.clipboard.owner.delay = c.clipboardOwnerDelay;
        services.answers = {QStringLiteral("every word")};
        AppDelegate& app = ready();
        const qsizetype logBefore = logText().size();

        app.hotkeyPressed();
        EXPECT_EQ(journal.events.mid(0, 3),
                  (QStringList{"rec:start", "icon:1", "pill:recording 0 "}))
            << "at once, before anything was read";
        // The window is read after the focused element, the clipboard beside them.
        const auto deadline = ContextReader::kReadDeadline;
        const auto clipboardRead = c.clipboardOwnerSilent ? ContextReader::kPressReadWait + deadline
                                                          : c.clipboardOwnerDelay;
        const auto read = std::max(clipboardRead, (c.applicationSilent ? deadline : 0ms) +
                                                      (c.windowSilent ? deadline : 0ms));
        if (read > 0ms) {
            time.advance(read - 1ms);
            EXPECT_FALSE(logText().mid(logBefore).contains("[Pralo] Context:"));
            time.advance(1ms);
        }
        const QString app_ = c.windowSilent ? QString() : QStringLiteral("Editor");
        EXPECT_TRUE(logText().mid(logBefore).contains(
            QStringLiteral("[Pralo] Context: app=%1 bundle=%2 selected=0chars existing=%3chars "
                           "clipboard=%4chars\n")
                .arg(app_, c.windowSilent ? QString() : QStringLiteral("editor"))
                .arg(c.applicationSilent ? 0 : 9)
                .arg(c.clipboardOwnerSilent ? 0 : 14)))
            << logText().mid(logBefore).toStdString();
        EXPECT_EQ(journal.events.mid(3, 1), QStringList{"pill:target 0 " + app_});

        recorder->onReady();
        time.advance(2s);
        app.hotkeyReleased();
        finishRoads();
        EXPECT_EQ(field.text(), QStringLiteral("Dear team Every word"));
        EXPECT_EQ(history(), QStringList{QStringLiteral("Every word")});
        // What could not be read is not put back over the dictation.
        EXPECT_EQ(field.clipboard.text(), c.clipboardOwnerSilent
                                              ? QStringLiteral("Every word")
                                              : QStringLiteral("user clipboard"));
        EXPECT_EQ(logText().mid(logBefore).contains("could not be read in time"),
                  c.clipboardOwnerSilent);
        apps.window.never = false;
        elements.application.never = false;
        field.clipboard.owner.never = false;
        field.clipboard.owner.delay = 0ms;
        QFile::remove(Paths::statsFile());
    }
}

// A microphone that does not answer the press (a stuck sound server): the
// pill says so with the error cue, once; the recording goes on, and the
// recording pill comes back when the microphone answers. A recording whose
// microphone never answered leaves nothing to transcribe.
TEST_F(AppDelegateTest, AMicrophoneThatDoesNotAnswerIsToldOnThePillAndTheRecordingGoesOn) {
    struct Case {
        const char* title;
        bool answersLater;
        bool playSounds;
    };
    const Case cases[] = {
        {"answers later", true, true},
        {"never answers", false, true},
        {"sounds off", false, false},
    };
    AppDelegate& app = ready();
    const bool sounds = Config::shared().playSounds;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Config::shared().playSounds = c.playSounds;
        services.answers = {QStringLiteral("late but here")};
        journal.events.clear();
        app.hotkeyPressed();
        ASSERT_TRUE(app.isRecording());
        ASSERT_TRUE(recorder->onNotAnswering);
        recorder->onNotAnswering();
        recorder->onNotAnswering();  // told once
        EXPECT_EQ(journal.count("pill:mic not answering"), 1)
            << journal.events.join(", ").toStdString();
        EXPECT_EQ(journal.count("beep"), c.playSounds ? 1 : 0) << "the error cue";
        EXPECT_TRUE(app.isRecording()) << "the recording goes on";
        if (c.answersLater) {
            recorder->onReady();
            EXPECT_EQ(journal.events.filter("pill:recording").size(), 2)
                << "the recording pill again\n"
                << journal.events.join(", ").toStdString();
            EXPECT_EQ(journal.events.last(), "cue:start");
            time.advance(2s);
            app.hotkeyReleased();
            finishRoads();
            EXPECT_TRUE(history().contains(QStringLiteral("Late but here")));
        } else {
            const int chunks = recorder->chunksPerRecording;
            recorder->chunksPerRecording = 0;  // nothing came
            time.advance(2s);
            app.hotkeyReleased();
            recorder->chunksPerRecording = chunks;
            EXPECT_FALSE(app.isProcessing());
            // The recording that never started ends: the idle icon, no pill.
            QStringList ending = journal.events.mid(journal.events.size() - 2);
            ending.sort();
            EXPECT_EQ(ending, (QStringList{"icon:0", "pill:hide"}))
                << journal.events.join(", ").toStdString();
        }
    }
    // Outside a dictation (a meeting's recording) the pill is not the recorder's.
    journal.events.clear();
    recorder->onNotAnswering();
    EXPECT_FALSE(journal.events.contains("pill:mic not answering"));
    EXPECT_FALSE(journal.events.contains("beep"));
    Config::shared().playSounds = sounds;
}

// A recording that ended before its context was read (cancelled by a chord,
// or too short to keep) still says where its text would have gone, once;
// only the recording that runs has the pill follow.
TEST_F(AppDelegateTest, EveryRecordingLogsItsContextEvenOneThatEndedBeforeTheRead) {
    apps.window.never = true;
    AppDelegate& app = ready();
    const qsizetype logBefore = logText().size();
    app.hotkeyPressed();
    app.chordDetected();  // cancelled at once
    app.hotkeyPressed();  // the next recording
    time.advance(2 * ContextReader::kReadDeadline);
    EXPECT_EQ(logText().mid(logBefore).count(QStringLiteral("[Pralo] Context: app=")), 2);
    EXPECT_EQ(journal.events.filter(QStringLiteral("pill:target")).size(), 1)
        << journal.events.join(u' ').toStdString();
    EXPECT_TRUE(app.isRecording());
    apps.window.never = false;
}

// A tap shorter than the context read: the road waits for the read, at most
// its deadline, and goes on with what came (nothing, from a window that never
// answers).
TEST_F(AppDelegateTest, AShortTapWaitsForTheContextReadAtMostItsDeadline) {
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "the window never answers" : "the window answers late");
        apps.window.never = silent;
        apps.window.delay = silent ? 0ms : 200ms;
        services.answers = {QStringLiteral("quick")};
        services.bundleIds.clear();
        AppDelegate& app = ready();
        app.hotkeyPressed();
        recorder->onReady();
        time.advance(100ms);
        app.hotkeyReleased();
        EXPECT_TRUE(app.isProcessing());
        const auto readEnds = silent ? ContextReader::kReadDeadline : 200ms;
        time.advance(readEnds - 100ms - 1ms);
        EXPECT_TRUE(services.bundleIds.isEmpty()) << "the road waits for the context";
        time.advance(1ms);
        EXPECT_EQ(services.bundleIds,
                  QStringList{silent ? QStringLiteral("") : QStringLiteral("editor")});
        finishRoads();
        EXPECT_TRUE(field.text().endsWith(QStringLiteral("Quick")));
        apps.window = {};
    }
}

// The AI command works on the context of the press, read once, and the
// selection its copy keys bring joins it; a clipboard that could not be read
// before the copy is not put back afterwards.
TEST_F(AppDelegateTest, TheAICommandReadsTheContextOnceWithItsSelectionCopy) {
    for (const bool ownerSilent : {false, true}) {
        SCOPED_TRACE(ownerSilent ? "the clipboard's owner never answers" : "it answers");
        field.setText(QStringLiteral("draft text"));
        services.answers = {QStringLiteral("make it formal")};
        services.commandAnswer = QStringLiteral("Formal text");
        services.commands.clear();
        field.clipboard.setText(QStringLiteral("old clip"));
        field.clipboard.owner.never = ownerSilent;
        apps.window = {};
        elements.application = {};
        AppDelegate& app = ready();

        app.handleToggleCommandRequest();
        EXPECT_TRUE(app.isCommandMode());
        app.commandModeActivated();  // again in the same recording: one copy all the same
        time.advance(ContextReader::kReadDeadline);  // the read, then the clipboard as it was
        // An owner that gave the read from the press nothing is asked once
        // more, before the copy's own read.
        if (ownerSilent) {
            time.advance(ContextReader::kPressReadWait + ContextReader::kReadDeadline);
        }
        ASSERT_EQ(field.injector.sent.count(KeyChord::Copy), 1);
        // The copy keys made the field's application the owner, which answers.
        field.clipboard.setText(QStringLiteral("draft text"));
        field.clipboard.owner.never = false;
        time.advance(350ms);
        recorder->onReady();
        time.advance(1s);
        app.handleToggleCommandRequest();
        finishRoads();

        EXPECT_EQ(services.commands, QStringList{"make it formal | draft text"});
        EXPECT_EQ(history(), QStringList{"AI: Formal text"});
        EXPECT_EQ(apps.window.asked, 1) << "one read of the context";
        EXPECT_EQ(elements.application.asked, 1);
        EXPECT_TRUE(logText().contains("[Pralo] Command mode: captured selection (10 chars)\n"));
        // The answer was pasted; then the clipboard: put back, or (unread)
        // what the copy left there.
        EXPECT_TRUE(field.text().endsWith(QStringLiteral("Formal text")));
        EXPECT_EQ(field.clipboard.text(),
                  ownerSilent ? QStringLiteral("draft text") : QStringLiteral("old clip"));
        field.injector.sent.clear();
        QFile::remove(Paths::statsFile());
    }
}

TEST_F(AppDelegateTest, CommandModeSurvivesTheStoppingPressInContinuousMode) {
    Config::shared().continuousMode = true;
    AppDelegate& app = ready();
    field.setText(QStringLiteral("draft text"));
    services.answers = {QStringLiteral("make it formal")};
    services.commandAnswer = QStringLiteral("Formal text");
    // The application copies its selection when asked.
    field.clipboard.setText(QStringLiteral("old clip"));

    app.hotkeyPressed();
    app.hotkeyReleased();  // a release does nothing in continuous mode
    EXPECT_TRUE(app.isRecording());
    app.commandModeActivated();
    EXPECT_EQ(field.injector.sent.count(KeyChord::Copy), 1);
    field.clipboard.setText(QStringLiteral("draft text"));  // what the copy put there
    time.advance(350ms);
    EXPECT_EQ(field.clipboard.text(), QStringLiteral("old clip")) << "saved text put back";
    app.hotkeyPressed();  // stops the recording, keeps command mode
    finishRoads();

    EXPECT_EQ(services.commands, QStringList{"make it formal | draft text"});
    EXPECT_EQ(history(), QStringList{"AI: Formal text"});
    EXPECT_TRUE(journal.events.contains("pill:command"));
    EXPECT_TRUE(logText().contains("[Pralo] Command mode: captured selection (10 chars)\n"));
    EXPECT_FALSE(app.isCommandMode());
}

// The pill's "tap to stop" while the speech service has not answered ends
// the wait at once and keeps the words: the recording, with the texts its
// chunks gave, is kept as not transcribed for Try Again, nothing is pasted or
// told, and a dictation started meanwhile is left alone.
TEST_F(AppDelegateTest, AStopWhileWaitingForTheSpeechServiceKeepsTheRecording) {
    AppDelegate& app = ready();
    recorder->chunksPerRecording = 3;
    services.answers = {QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")};

    app.hotkeyPressed();
    app.hotkeyReleased();
    time.advance(600ms);  // chunk 1 done, chunk 2 in flight
    ASSERT_EQ(services.transcribed.size(), 2);
    journal.events.clear();
    pill->onCancel();
    EXPECT_FALSE(app.isProcessing());
    EXPECT_TRUE(app.isCancelled());
    EXPECT_EQ(journal.events, (QStringList{"pill:hide", "icon:0"}));

    // A new dictation starts before the stopped run has noticed.
    recorder->chunksPerRecording = 1;
    app.hotkeyPressed();
    ASSERT_TRUE(app.isRecording());
    journal.events.clear();
    for (int i = 0; i < 200 && app.runningRoads() > 0; ++i) advance(50ms);
    ASSERT_EQ(app.runningRoads(), 0);
    EXPECT_EQ(services.transcribed.size(), 2) << "chunk 3 was never sent";
    const QString log = logText();
    EXPECT_TRUE(log.contains("[Pralo] Cancelled by user\n"));
    EXPECT_TRUE(log.contains(
        "[Pralo] Stopped while waiting for the speech service; the recording is kept\n"));
    EXPECT_FALSE(log.contains("Discarding result"));
    EXPECT_TRUE(journal.events.isEmpty()) << "no pill, cue or icon over the new recording: "
                                          << journal.events.join(", ").toStdString();
    EXPECT_TRUE(app.isRecording());
    EXPECT_EQ(field.text(), QStringLiteral("Dear team "));
    EXPECT_TRUE(history().isEmpty());
    EXPECT_FALSE(anyChunkLeft()) << "kept in the data folder, not the temporary one";
    QList<KeptRecording> kept = KeptRecordings::list();
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept[0].cause, KeptRecording::Cause::Stopped);
    EXPECT_EQ(kept[0].reason(), QStringLiteral("stopped while waiting for the speech service"));
    ASSERT_EQ(kept[0].chunks.size(), 3);
    EXPECT_EQ(kept[0].chunks[0].text, QStringLiteral("one"));
    EXPECT_EQ(kept[0].chunks[1].text, std::nullopt) << "its request was aborted";
    EXPECT_EQ(kept[0].chunks[2].text, std::nullopt);

    services.answers = {QStringLiteral("fresh words")};
    app.hotkeyReleased();
    EXPECT_FALSE(app.isCancelled()) << "the new run is not the stopped one";
    finishRoads();
    EXPECT_EQ(field.text(), QStringLiteral("Dear team Fresh words"));
    EXPECT_EQ(history(), QStringList{"Fresh words"});

    // Try Again from History brings the stopped recording's words, once.
    services.answers = {QStringLiteral("two"), QStringLiteral("three")};
    NotificationCenter::shared().post(QString::fromLatin1(Notifications::RetryKeptRecording),
                                      kept[0].id);
    QCoreApplication::processEvents();
    finishRoads();
    EXPECT_EQ(history(), (QStringList{"One two three", "Fresh words"}));
    EXPECT_EQ(field.clipboard.text(), QStringLiteral("One two three"));
    EXPECT_TRUE(KeptRecordings::list().isEmpty());
    EXPECT_FALSE(anyChunkLeft());
}

TEST_F(AppDelegateTest, AStopLeavesATricklingPeerAtOnceAndTheNextDictationWorks) {
    // A peer that sends one byte every two seconds never trips the idle
    // time-out; the pill's stop must end the wait anyway.
    pralo::test::FakeHttpServer peer;
    pralo::test::FakeReply trickle = pralo::test::FakeReply::text(200, QByteArray(60, 'x'));
    trickle.chunkSize = 1;
    trickle.chunkDelay = 2s;
    peer.on("POST", "/transcribe", trickle);
    AppDelegate& app = ready();

    services.peer = peer.url("/transcribe");
    app.hotkeyPressed();
    app.hotkeyReleased();
    ASSERT_TRUE(app.isProcessing());
    ASSERT_TRUE(pralo::test::waitUntil([&] { return peer.requestCount() == 1; }));

    journal.events.clear();
    pill->onCancel();
    EXPECT_FALSE(app.isProcessing()) << "at once, not when the peer is done";
    EXPECT_EQ(journal.events, (QStringList{"pill:hide", "icon:0"}));
    // The aborted request ends the road long before the trickle would.
    EXPECT_TRUE(pralo::test::waitUntil([&] { return app.runningRoads() == 0; }));
    EXPECT_TRUE(logText().contains("[Pralo] Cancelled by user\n"));
    EXPECT_FALSE(logText().contains("Transcription error"));
    EXPECT_FALSE(anyChunkLeft());
    EXPECT_TRUE(pralo::test::waitUntil([&] { return journal.events.contains("pill:kept"); }));
    EXPECT_EQ(journal.events, (QStringList{"pill:hide", "icon:0", "pill:kept"}))
        << "idle, and the pill says where the recording is";
    ASSERT_EQ(KeptRecordings::list().size(), 1);
    EXPECT_EQ(KeptRecordings::list()[0].cause, KeptRecording::Cause::Stopped);

    services.peer.reset();
    services.answers = {QStringLiteral("next one")};
    app.hotkeyPressed();
    ASSERT_TRUE(app.isRecording());
    app.hotkeyReleased();
    finishRoads();
    EXPECT_EQ(field.text(), QStringLiteral("Dear team Next one"));
    EXPECT_FALSE(app.isProcessing());
    EXPECT_EQ(history(), (QStringList{"Next one"}));
}

// A stop once the transcript has come (the rewrite or the AI command under
// way, or the paste about to press its keys) puts the transcript into
// History, once, and presses no key: the user's clipboard comes back.
TEST_F(AppDelegateTest, AStopAfterTheTranscriptCamePutsItInHistoryWithoutPasting) {
    enum class At { Rewrite, Command, PasteKeys };
    struct Case {
        const char* what;
        At at;
        QString spoken;
        QString inHistory;
    };
    const Case cases[] = {
        {"during the rewrite", At::Rewrite, "see you soon", "See you soon"},
        {"during the AI command", At::Command, "make it formal", "make it formal"},
        {"before the paste keys", At::PasteKeys, "see you soon", "See you soon"},
    };
    returningUser();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Config::shared().smartRewrite = c.at == At::Rewrite;
        services.rewritten = QStringLiteral("Polished.");
        services.rewriteLatency = 5s;
        services.rewrites = 0;
        services.commandAnswer = QStringLiteral("Dear colleagues");
        services.commandLatency = 5s;
        services.commands.clear();
        services.answers = {c.spoken};
        field.setText(QStringLiteral("Dear team "));
        field.clipboard.setText(QStringLiteral("user clipboard"));
        field.injector.sent.clear();
        AppDelegate& app = ready();

        app.hotkeyPressed();
        if (c.at == At::Command) app.commandModeActivated();
        app.hotkeyReleased();
        const auto reached = [&] {
            switch (c.at) {
                case At::Rewrite:
                    return services.rewrites == 1;
                case At::Command:
                    return services.commands.size() == 1;
                case At::PasteKeys:
                    return field.clipboard.text() == c.inHistory;
            }
            return false;
        };
        for (int i = 0; i < 500 && !reached(); ++i) advance(10ms);
        ASSERT_TRUE(reached());
        app.cancelDictation();
        finishRoads();

        EXPECT_EQ(history(), QStringList{c.inHistory});
        EXPECT_EQ(field.injector.sent.count(KeyChord::Paste), 0);
        EXPECT_EQ(field.text(), QStringLiteral("Dear team "));
        EXPECT_EQ(field.clipboard.text(), QStringLiteral("user clipboard"));
        EXPECT_TRUE(QDir(KeptRecordings::folder()).isEmpty(QDir::Files)) << "nothing left held";
        EXPECT_FALSE(journal.events.contains("cue:end"));
        EXPECT_FALSE(anyChunkLeft());
        // A start afterwards adds nothing.
        delegate.reset();
        AppDelegate next(parts());
        ASSERT_TRUE(next.startUp());
        time.runDue();
        EXPECT_EQ(history(), QStringList{c.inHistory});
        QFile::remove(Paths::statsFile());
    }
}

// A press while the last dictation is still on its way records at once (the
// recorder first). The earlier text lands first, and only once the trigger is
// let go: texts dictated back to back land in the order spoken, each once,
// whichever transcription comes back first.
TEST_F(AppDelegateTest, APressWhileTheLastTextIsOnItsWayRecordsAtOnceAndTheTextsLandInOrder) {
    for (const bool continuous : {false, true}) {
        SCOPED_TRACE(continuous ? "toggle mode" : "hold to talk");
        Config::shared().continuousMode = continuous;
        AppDelegate& app = ready();
        field.setText(QString());
        field.injector.sent.clear();
        services.answers = {QStringLiteral("first sentence."), QStringLiteral("second sentence.")};
        services.latencies = {3s, 100ms};  // the later one answers first
        bool held = false;
        int keysWhileHeld = 0;
        field.injector.onPress = [&](KeyChord chord) {
            if (chord == KeyChord::Paste && held) ++keysWhileHeld;
        };
        const auto press = [&] {
            held = true;
            app.hotkeyPressed();
        };
        const auto release = [&] {
            app.hotkeyReleased();
            held = false;
        };

        press();
        if (continuous) release();
        recorder->onReady();
        time.advance(2s);
        if (continuous) press();  // the stop
        release();
        ASSERT_TRUE(app.isProcessing());
        time.advance(100ms);
        journal.events.clear();
        press();
        EXPECT_TRUE(app.isRecording()) << "recording at once";
        EXPECT_EQ(journal.events.value(0), QStringLiteral("rec:start"));
        if (continuous) release();
        // The first text has come; in hold mode it waits for the release.
        for (int i = 0; i < 40; ++i) advance(100ms);
        EXPECT_EQ(field.text().isEmpty(), !continuous) << field.text().toStdString();
        if (continuous) press();  // the stop
        release();
        finishRoads();

        EXPECT_EQ(keysWhileHeld, 0);
        EXPECT_EQ(field.injector.sent.count(KeyChord::Paste), 2);
        const QString text = field.text();
        EXPECT_EQ(text.count(QStringLiteral("First sentence.")), 1) << text.toStdString();
        EXPECT_EQ(text.count(QStringLiteral("Second sentence.")), 1) << text.toStdString();
        EXPECT_LT(text.indexOf(QStringLiteral("First")), text.indexOf(QStringLiteral("Second")));
        EXPECT_EQ(history(), (QStringList{"Second sentence.", "First sentence."}))
            << "newest first";
        EXPECT_EQ(app.lastText(), QStringLiteral("Second sentence."));
        EXPECT_FALSE(app.isProcessing());
        EXPECT_EQ(journal.events.filter("icon:").last(), QStringLiteral("icon:0"));
        EXPECT_TRUE(QDir(KeptRecordings::folder()).isEmpty(QDir::Files)) << "nothing left held";
        field.injector.onPress = nullptr;
        delegate.reset();
        QFile::remove(Paths::statsFile());
    }
    Config::shared().continuousMode = false;
}

// Where the field tells the text around its cursor at the press, the
// dictation is joined to it with a space where words would otherwise run
// together (the rule's own table is in test_dictation_spacing.cpp); History
// and the last text keep the dictation's own text.
TEST_F(AppDelegateTest, ADictationMeetsTheFieldsTextWithOneSpaceAndHistoryKeepsItsOwn) {
    struct Case {
        const char* title;
        QString text;
        qsizetype anchor;  // the selection, or the cursor alone (-1: the end)
        qsizetype cursor;
        QString appId;
        QString answer;
        QString expected;  // the field afterwards
        QString own;       // the dictation as History keeps it
    };
    const std::vector<Case> cases = {
        {"a sentence after a sentence", "We sent the report.", -1, -1, "editor",
         "then the harbour closed.", "We sent the report. Then the harbour closed.",
         "Then the harbour closed."},
        {"in front of a word", "alpha omega", 0, 0, "editor", "mango seven lands here",
         "Mango seven lands here alpha omega", "Mango seven lands here"},
        {"a selection between words", "CallBobtomorrow", 4, 7, "editor", "maria",
         "Call Maria tomorrow", "Maria"},
        {"a selection between spaces", "Call Bob tomorrow", 5, 8, "editor", "maria",
         "Call Maria tomorrow", "Maria"},
        {"after an opening bracket", "see (", -1, -1, "editor", "page four", "see (Page four",
         "Page four"},
        {"after a line break", "Dear Sam,\n", -1, -1, "editor", "thanks", "Dear Sam,\nThanks",
         "Thanks"},
        {"a terminal", "$ echo", -1, -1, "org.gnome.terminal", "hello", "$ echohello", "hello"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        apps.app = ActiveApplication{QStringLiteral("App"), c.appId};
        field.setText(c.text);
        if (c.anchor >= 0) field.select(c.anchor, c.cursor);
        elements.element = field.asFocusedElement();
        AppDelegate& app = ready();
        services.answers = {c.answer};
        app.hotkeyPressed();
        time.advance(1s);
        app.hotkeyReleased();
        finishRoads();
        EXPECT_EQ(field.text(), c.expected);
        EXPECT_EQ(history(), QStringList{c.own});
        EXPECT_EQ(app.lastText(), c.own);
        delegate.reset();
        QFile::remove(Paths::statsFile());
    }
    apps.app = ActiveApplication{QStringLiteral("Editor"), QStringLiteral("editor")};
}

// Sentence after sentence: each press reads the text the last dictation
// pasted, so the next one follows it with a space; a spoken correction then
// selects the text with the space pasted before it and puts the space back.
TEST_F(AppDelegateTest, DictationsInARowAreJoinedAndACorrectionKeepsTheirSpace) {
    AppDelegate& app = ready();
    field.setText(QStringLiteral("We sent the report."));
    const auto dictate = [&](const QString& answer) {
        elements.element = field.asFocusedElement();  // as the bus shows it at the press
        services.answers = {answer};
        app.hotkeyPressed();
        time.advance(1s);
        app.hotkeyReleased();
        for (int i = 0; i < 100 && app.runningRoads() > 0; ++i) advance(50ms);
        time.advance(100ms);  // the correction's own pause, well within its window
    };
    dictate(QStringLiteral("then the harbour closed."));
    EXPECT_EQ(field.text(), QStringLiteral("We sent the report. Then the harbour closed."));
    dictate(QStringLiteral("ask Jon."));
    EXPECT_EQ(field.text(),
              QStringLiteral("We sent the report. Then the harbour closed. Ask Jon."));
    dictate(QStringLiteral("no I meant John"));
    finishRoads();
    EXPECT_EQ(field.text(),
              QStringLiteral("We sent the report. Then the harbour closed. Ask John."));
    EXPECT_EQ(field.injector.sent.count(KeyChord::ShiftLeft), 9) << "' Ask Jon.'";
    EXPECT_EQ(app.lastText(), QStringLiteral("Ask John."));
    EXPECT_EQ(history(),
              (QStringList{"(correction) Ask John.", "Ask Jon.", "Then the harbour closed."}));
}

// A press while the last text is still on its way reads the field before that
// text lands, and the field, read again once it landed, still tells its text
// as before (it does not show the paste): the earlier text as pasted, which
// ended with a space before the word after it, is the text before the
// cursor, so no second space is added.
TEST_F(AppDelegateTest, AContextReadBeforeTheLastPasteAddsNoSpace) {
    AppDelegate& app = ready();
    field.setText(QStringLiteral("We sent the report.alpha"));
    field.select(19, 19);
    elements.element = field.asFocusedElement();
    services.answers = {QStringLiteral("first sentence."), QStringLiteral("second sentence.")};
    services.latencies = {3s, 100ms};
    app.hotkeyPressed();
    time.advance(1s);
    app.hotkeyReleased();
    time.advance(100ms);
    app.hotkeyPressed();  // the field still reads as before the first text
    time.advance(1s);
    app.hotkeyReleased();
    finishRoads();
    EXPECT_EQ(field.text(),
              QStringLiteral("We sent the report. First sentence. Second sentence.alpha"));
    EXPECT_EQ(history(), (QStringList{"Second sentence.", "First sentence."}));
}

// Two sentences dictated back to back, the second pressed while the first
// is on its way, into fields of several kinds: one that reads a paste's text
// twice (as the keys come, to check it, and again 120 ms later to insert it,
// as a browser on a busy machine does), one that reads it once, and a
// clipboard that does not show its readers. The second text goes onto the
// clipboard only once the first has landed, so each lands once, in order; it
// is spaced on the field as read after the first landed, or, where the field
// tells no text, on the first text as pasted into that same field.
TEST_F(AppDelegateTest, TextsDictatedBackToBackLandOnceInOrderOneSpaceApart) {
    struct Case {
        const char* title;
        bool seesReads;
        std::optional<std::chrono::milliseconds> insertsLater;
        bool tellsText;
    };
    const std::vector<Case> cases = {
        {"a browser's field", true, 120ms, true},
        {"a browser's field off the accessibility bus", true, 120ms, false},
        {"a field that reads once", true, std::nullopt, true},
        {"a field that tells no text, reads unseen", false, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        field.setText(QString());
        field.injector.sent.clear();
        field.insertsLater = c.insertsLater;
        field.clipboard.seesReads = c.seesReads;
        elements.live = [&]() -> std::optional<FocusedElement> {
            if (c.tellsText) return field.asFocusedElement();
            FocusedElement element;
            element.role = FocusedRole::TextArea;
            return element;
        };
        apps.app = ActiveApplication{QStringLiteral("Chromium"), QStringLiteral("chromium"), 0,
                                     QStringLiteral("1a00003")};
        AppDelegate& app = ready();
        services.answers = {QStringLiteral("the garden gate is open."),
                            QStringLiteral("the kettle is on.")};
        services.latencies = {1500ms, 100ms};
        app.hotkeyPressed();
        time.advance(1s);
        app.hotkeyReleased();
        advance(200ms);
        app.hotkeyPressed();
        time.advance(1s);
        app.hotkeyReleased();
        finishRoads();
        EXPECT_EQ(field.text(), QStringLiteral("The garden gate is open. The kettle is on."));
        EXPECT_EQ(field.injector.sent.count(KeyChord::Paste), 2);
        EXPECT_EQ(history(), (QStringList{"The kettle is on.", "The garden gate is open."}))
            << "History keeps each dictation's own text";
        delegate.reset();
        QFile::remove(Paths::statsFile());
    }
    elements.live = nullptr;
    field.insertsLater.reset();
    field.clipboard.seesReads = false;
    apps.app = ActiveApplication{QStringLiteral("Editor"), QStringLiteral("editor")};
}

// The AI command's answer takes the selection's place as a dictation does,
// joined to the selection's neighbours where the bus showed that selection;
// a selection only the copy found has neighbours nobody read: nothing added.
TEST_F(AppDelegateTest, AnAICommandsAnswerIsJoinedToTheNeighboursOfTheSelectionItReplaces) {
    for (const bool busShowsSelection : {true, false}) {
        SCOPED_TRACE(busShowsSelection ? "the bus shows the selection" : "only the copy finds it");
        field.setText(QStringLiteral("Callbob tmrwplease"));
        field.select(4, 12);
        elements.element = field.asFocusedElement();
        if (!busShowsSelection) {
            elements.element->selectedText = QString();
            elements.element->atCursor = TextAtCursor{QStringLiteral("Callbob tmrwplease"), {}};
        }
        field.clipboard.setText(QStringLiteral("old clip"));
        services.answers = {QStringLiteral("make it formal")};
        services.commandAnswer = QStringLiteral("Bob tomorrow");
        services.commands.clear();
        AppDelegate& app = ready();
        app.handleToggleCommandRequest();
        time.advance(ContextReader::kReadDeadline);
        field.clipboard.setText(QStringLiteral("bob tmrw"));  // what the copy keys brought
        time.advance(350ms);
        recorder->onReady();
        time.advance(1s);
        app.handleToggleCommandRequest();
        finishRoads();
        EXPECT_EQ(services.commands, QStringList{"make it formal | bob tmrw"});
        EXPECT_EQ(field.text(), busShowsSelection ? QStringLiteral("Call Bob tomorrow please")
                                                  : QStringLiteral("CallBob tomorrowplease"));
        EXPECT_EQ(history(), QStringList{"AI: Bob tomorrow"});
        EXPECT_EQ(app.lastText(), QStringLiteral("Bob tomorrow"));
        delegate.reset();
        field.injector.sent.clear();
        QFile::remove(Paths::statsFile());
    }
}

// The chord cancel and command mode belong to the recording they happen in:
// during a new recording they leave the earlier dictation on its way alone.
TEST_F(AppDelegateTest, AChordOrCommandModeInTheNewRecordingLeavesTheEarlierDictationAlone) {
    struct Case {
        const char* what;
        std::function<void(AppDelegate&)> during;
        QStringList history;  // newest first
    };
    const Case cases[] = {
        {"chord", [](AppDelegate& a) { a.chordDetected(); }, {"First words"}},
        {"command mode",
         [](AppDelegate& a) { a.commandModeActivated(); },
         {"AI: Formal words", "First words"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AppDelegate& app = ready();
        field.setText(QString());
        services.answers = {QStringLiteral("first words"), QStringLiteral("make it formal")};
        services.latencies = {2s, 100ms};
        services.commandAnswer = QStringLiteral("Formal words");
        services.commands.clear();
        app.hotkeyPressed();
        app.hotkeyReleased();
        time.advance(100ms);
        app.hotkeyPressed();
        c.during(app);
        time.advance(500ms);
        app.hotkeyReleased();
        finishRoads();
        EXPECT_EQ(history(), c.history);
        EXPECT_EQ(services.commands.size(), c.history.size() - 1);
        EXPECT_TRUE(field.text().startsWith(QStringLiteral("First words")))
            << field.text().toStdString();
        EXPECT_FALSE(app.isProcessing());
        EXPECT_FALSE(anyChunkLeft());
        delegate.reset();
        QFile::remove(Paths::statsFile());
    }
}

// The pill belongs to the newest dictation: an earlier one that fails
// meanwhile is kept at once (with the error cue) and told once the pill is
// free, with its Try Again.
TEST_F(AppDelegateTest, AnEarlierDictationsFailureIsToldOnceThePillIsFree) {
    AppDelegate& app = ready();
    services.answers = {std::nullopt, QStringLiteral("second words")};
    services.latencies = {1s, 100ms};
    app.hotkeyPressed();
    app.hotkeyReleased();
    time.advance(100ms);
    app.hotkeyPressed();
    recorder->onReady();
    for (int i = 0; i < 40; ++i) advance(100ms);
    ASSERT_EQ(KeptRecordings::list().size(), 1) << "kept at once";
    EXPECT_EQ(journal.count("beep"), 1);
    EXPECT_FALSE(journal.events.join('|').contains("pill:failed")) << "the recording has the pill";
    EXPECT_TRUE(app.isRecording());

    journal.events.clear();
    app.hotkeyReleased();
    finishRoads();
    EXPECT_EQ(field.text(), QStringLiteral("Dear team Second words"));
    const QString failed =
        QStringLiteral("pill:failed Couldn't transcribe: the speech service did not answer");
    ASSERT_TRUE(journal.events.contains(failed)) << journal.events.join(", ").toStdString();
    EXPECT_GT(journal.events.indexOf(failed), journal.events.lastIndexOf("pill:hide"))
        << "after the newer dictation's pill";
    ASSERT_TRUE(pill->tryAgain);
    services.answers = {QStringLiteral("first words")};
    pill->tryAgain();
    finishRoads();
    EXPECT_EQ(history(), (QStringList{"First words", "Second words"}));
    EXPECT_TRUE(KeptRecordings::list().isEmpty());
}

// A ready text that waits for an earlier dictation the speech service does
// not answer says so on the pill. The stop ends the earlier one's wait (its
// recording kept as not transcribed), not the ready text's, which goes at
// once to where it was dictated: pasted while the user is still there, into
// History and onto the clipboard when another application is in front by
// then. Then the pill says for a moment that the earlier recording is kept,
// and its Try Again brings the words.
TEST_F(AppDelegateTest, AStopWhileATextWaitsForAnEarlierOneEndsThatWaitAndDeliversTheText) {
    struct Case {
        const char* what;
        bool movedAway;
        QString inField;
        std::optional<QString> onClipboard;
    };
    const Case cases[] = {
        {"still in the editor", false, "Dear team Second words", std::nullopt},
        {"another application in front", true, "Dear team ", "Second words"},
    };
    const QString waiting = QStringLiteral("pill:waiting for the one before");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        apps.app = ActiveApplication{QStringLiteral("Editor"), QStringLiteral("editor")};
        field.setText(QStringLiteral("Dear team "));
        AppDelegate& app = ready();
        services.answers = {QStringLiteral("first words"), QStringLiteral("second words")};
        services.latencies = {1h, 100ms};
        services.transcribed.clear();
        app.hotkeyPressed();
        app.hotkeyReleased();
        advance(100ms);
        app.hotkeyPressed();
        recorder->onReady();
        app.hotkeyReleased();
        for (int i = 0; i < 100 && !journal.events.contains(waiting); ++i) advance(10ms);
        ASSERT_TRUE(journal.events.contains(waiting)) << journal.events.join(", ").toStdString();
        EXPECT_TRUE(history().isEmpty()) << "nothing goes before the earlier text";
        if (c.movedAway) {
            apps.app = ActiveApplication{QStringLiteral("Browser"), QStringLiteral("browser")};
        }

        journal.events.clear();
        pill->onCancel();
        EXPECT_TRUE(app.isProcessing()) << "the ready text still goes";
        EXPECT_FALSE(app.isCancelled());
        // At once, against the hour the earlier one would have waited.
        for (int i = 0; i < 20; ++i) advance(50ms);
        EXPECT_EQ(field.text(), c.inField);
        EXPECT_EQ(history(), QStringList{QStringLiteral("Second words")});
        finishRoads();
        EXPECT_FALSE(app.isProcessing());
        EXPECT_EQ(field.clipboard.text(), c.onClipboard);
        const QList<KeptRecording> kept = KeptRecordings::list();
        ASSERT_EQ(kept.size(), 1);
        EXPECT_EQ(kept[0].cause, KeptRecording::Cause::Stopped);
        EXPECT_EQ(kept[0].reason(), QStringLiteral("stopped while waiting for the speech service"));
        EXPECT_EQ(services.transcribed.size(), 2) << "the earlier recording was not sent again";
        ASSERT_TRUE(journal.events.contains("pill:kept"))
            << journal.events.join(", ").toStdString();
        EXPECT_EQ(journal.events.indexOf("pill:kept"), journal.events.size() - 1)
            << "once the ready text's pill is done: " << journal.events.join(", ").toStdString();

        apps.app = ActiveApplication{QStringLiteral("Editor"), QStringLiteral("editor")};
        services.answers = {QStringLiteral("first words")};
        services.latencies.clear();
        ASSERT_TRUE(pill->keptTryAgain);
        pill->keptTryAgain();
        finishRoads();
        EXPECT_EQ(history(), (QStringList{"First words", "Second words"}));
        EXPECT_TRUE(KeptRecordings::list().isEmpty());
        EXPECT_FALSE(anyChunkLeft());
        delegate.reset();
        QFile::remove(Paths::statsFile());
    }
}

// A stop while the speech service has not answered keeps the recording, and
// the pill says so for a moment with its Try Again, once it is free: at
// once, or after a dictation begun meanwhile.
TEST_F(AppDelegateTest, AStopWhileWaitingSaysThatTheRecordingIsKeptWithItsTryAgain) {
    for (const bool dictatingMeanwhile : {false, true}) {
        SCOPED_TRACE(dictatingMeanwhile ? "a dictation begun meanwhile" : "nothing else");
        AppDelegate& app = ready();
        field.setText(QStringLiteral("Dear team "));
        services.answers = {QStringLiteral("kept words"), QStringLiteral("new words")};
        services.latencies = {1h, 100ms};
        app.hotkeyPressed();
        app.hotkeyReleased();
        advance(500ms);
        pill->onCancel();
        if (dictatingMeanwhile) app.hotkeyPressed();
        for (int i = 0; i < 20; ++i) advance(50ms);
        ASSERT_EQ(KeptRecordings::list().size(), 1);
        EXPECT_EQ(journal.events.contains("pill:kept"), !dictatingMeanwhile)
            << journal.events.join(", ").toStdString();
        if (dictatingMeanwhile) {
            recorder->onReady();
            app.hotkeyReleased();
            finishRoads();
            ASSERT_TRUE(journal.events.contains("pill:kept"));
            EXPECT_GT(journal.events.indexOf("pill:kept"), journal.events.lastIndexOf("pill:hide"))
                << "after the newer dictation's pill";
        }
        ASSERT_TRUE(pill->keptTryAgain);
        services.answers = {QStringLiteral("kept words")};
        services.latencies.clear();
        pill->keptTryAgain();
        finishRoads();
        EXPECT_TRUE(history().contains(QStringLiteral("Kept words")))
            << history().join(", ").toStdString();
        EXPECT_TRUE(KeptRecordings::list().isEmpty());
        delegate.reset();
        QFile::remove(Paths::statsFile());
    }
}

// The start says what holds for the microphone: a sound server that has
// not answered yet has refused nothing.
TEST_F(AppDelegateTest, TheStartTellsTheMicrophonesStateTruthfully) {
    struct Case {
        const char* what;
        bool answered;
        bool available;
        const char* line;
    };
    const Case cases[] = {
        {"a microphone", true, true, "[Pralo] Microphone access OK\n"},
        {"no microphone", true, false, "[Pralo] Microphone access denied\n"},
        {"a sound server that has not answered", false, false,
         "[Pralo] Microphone: waiting for the sound server, which has not answered yet\n"},
    };
    returningUser();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const qsizetype before = logText().size();
        AppParts p = parts();
        p.desktop.soundServerAnswered = [&c] { return c.answered; };
        p.desktop.microphoneAvailable = [&c] { return c.available; };
        AppDelegate app(std::move(p));
        ASSERT_TRUE(app.startUp());
        for (int i = 0; i < 30; ++i) advance(100ms);
        const QString log = logText().mid(before);
        EXPECT_TRUE(log.contains(QString::fromUtf8(c.line))) << log.toStdString();
        EXPECT_EQ(log.contains("Microphone access denied"), c.answered && !c.available);
    }
}

// A quit (the tray's Quit, a logout's SIGTERM) keeps the words of the
// dictations under way: a recording still held and one waiting for the
// speech service are kept as not transcribed, a transcript that came goes
// into History; nothing is pasted. The display going away keeps them the
// same way, at once, without the event loop that the program no longer runs.
TEST_F(AppDelegateTest, AQuitKeepsTheWordsOfARecordingAndOfADictationOnItsWay) {
    enum class At { Recording, Waiting, Rewrite };
    enum class Way { Quit, DisplayGone };
    struct Case {
        const char* what;
        At at;
        QStringList history;
        bool kept;
        const char* logLine;
    };
    const Case cases[] = {
        {"during the recording",
         At::Recording,
         {},
         true,
         "[Pralo] Tandril quits during a recording; it is kept for another try\n"},
        {"waiting for the speech service",
         At::Waiting,
         {},
         true,
         "[Pralo] Tandril quits before the transcription; the recording is kept\n"},
        {"during the rewrite",
         At::Rewrite,
         {"See you soon"},
         false,
         "[Pralo] Stopped after the transcription; the text is in History, not pasted\n"},
    };
    std::vector<std::pair<Way, Case>> runs;
    for (const Way way : {Way::Quit, Way::DisplayGone}) {
        for (const Case& c : cases) runs.emplace_back(way, c);
    }
    for (const auto& [way, c] : runs) {
        SCOPED_TRACE(c.what);
        SCOPED_TRACE(way == Way::Quit ? "a quit" : "the display gone");
        QFile::remove(Paths::logFile());
        Config::shared().smartRewrite = c.at == At::Rewrite;
        services.rewriteLatency = 5s;
        services.rewrites = 0;
        services.latency = c.at == At::Waiting ? 5s : 500ms;
        services.answers = {QStringLiteral("see you soon")};
        services.transcribed.clear();
        field.injector.sent.clear();
        AppDelegate& app = ready();
        app.hotkeyPressed();
        recorder->onReady();
        time.advance(2s);
        if (c.at != At::Recording) app.hotkeyReleased();
        if (c.at == At::Rewrite) {
            for (int i = 0; i < 100 && services.rewrites == 0; ++i) advance(50ms);
            ASSERT_EQ(services.rewrites, 1);
        } else if (c.at == At::Waiting) {
            advance(100ms);
            ASSERT_EQ(services.transcribed.size(), 1);
        }

        if (way == Way::Quit) {
            // The quit's own wait in virtual time; the keeping's file work in
            // real time at every step.
            pralo::test::detail::Outcome<void> quit;
            auto quitting = pralo::test::detail::drive(app.applicationWillTerminate(), &quit);
            for (int i = 0; i < 300 && !quit.done; ++i) advance(10ms);
            ASSERT_TRUE(quit.done);
            EXPECT_EQ(app.runningRoads(), 0) << "every run ended within the quit";
        } else {
            // All is in its place when the call returns: nothing runs after it.
            app.keepWordsAtOnce();
        }
        EXPECT_FALSE(app.isRecording());
        EXPECT_EQ(history(), c.history);
        EXPECT_EQ(field.injector.sent.count(KeyChord::Paste), 0);
        EXPECT_FALSE(anyChunkLeft());
        EXPECT_TRUE(logText().contains(QString::fromUtf8(c.logLine))) << logText().toStdString();
        const QList<KeptRecording> kept = KeptRecordings::list();
        ASSERT_EQ(kept.size(), c.kept ? 1 : 0);
        if (c.kept) {
            EXPECT_EQ(kept[0].cause, KeptRecording::Cause::Quit);
            EXPECT_EQ(kept[0].reason(), QStringLiteral("Tandril quit before it was transcribed"));
            EXPECT_EQ(kept[0].duration, 2.0);
            EXPECT_EQ(kept[0].chunks.size(), 1);
            EXPECT_TRUE(KeptRecordings::remove(kept[0].id));
        }
        EXPECT_EQ(services.transcribed.size(), c.at == At::Recording ? 0 : 1);
        delegate.reset();
        QFile::remove(Paths::statsFile());
    }
    Config::shared().smartRewrite = false;
}

// The display goes away while the words are already being kept (a logout's
// SIGTERM began the quit, or the user stopped the wait): each dictation is
// kept once, for the reason it was stopped, and the log says so once it is.
TEST_F(AppDelegateTest, TheDisplayGoingAwayDuringAKeepingKeepsEachDictationOnce) {
    enum class Before { QuitDuringRecording, QuitWhileWaiting, StopWhileWaiting };
    struct Case {
        const char* what;
        Before before;
        KeptRecording::Cause cause;
        const char* logLine;
    };
    const Case cases[] = {
        {"a quit during the recording", Before::QuitDuringRecording, KeptRecording::Cause::Quit,
         "[Pralo] Tandril quits during a recording; it is kept for another try\n"},
        {"a quit while waiting", Before::QuitWhileWaiting, KeptRecording::Cause::Quit,
         "[Pralo] Tandril quits before the transcription; the recording is kept\n"},
        {"a stop while waiting", Before::StopWhileWaiting, KeptRecording::Cause::Stopped,
         "[Pralo] Stopped while waiting for the speech service; the recording is kept\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(Paths::logFile());
        services.latency = 5s;
        services.answers = {QStringLiteral("see you soon")};
        AppDelegate& app = ready();
        app.hotkeyPressed();
        recorder->onReady();
        time.advance(2s);
        if (c.before != Before::QuitDuringRecording) {
            app.hotkeyReleased();
            advance(100ms);
        }
        std::optional<QCoro::Task<>> quitting;
        if (c.before == Before::StopWhileWaiting) {
            app.cancelDictation();
        } else {
            quitting.emplace(app.applicationWillTerminate());
        }
        // At once: the keeping the stop began has not come back to the loop.
        app.keepWordsAtOnce();
        const QList<KeptRecording> kept = KeptRecordings::list();
        ASSERT_EQ(kept.size(), 1);
        EXPECT_EQ(kept[0].cause, c.cause);
        EXPECT_EQ(kept[0].chunks.size(), 1);
        EXPECT_FALSE(anyChunkLeft());
        const QString log = logText();
        EXPECT_EQ(log.count(QString::fromUtf8(c.logLine)), 1) << log.toStdString();
        EXPECT_EQ(log.count(QStringLiteral("[Pralo] The recording is kept for another try (")), 1)
            << log.toStdString();
        EXPECT_LT(log.indexOf(QStringLiteral("[Pralo] The recording is kept for another try (")),
                  log.indexOf(QString::fromUtf8(c.logLine)))
            << "said once it is kept";
        EXPECT_TRUE(history().isEmpty());
        EXPECT_TRUE(KeptRecordings::remove(kept[0].id));
        delegate.reset();
    }
}

// The display goes away on a full disk while one dictation's text is being
// rewritten and the next is still recorded: the text is in History's memory
// only, so its audio stays, and it waits in the runtime folder with what else
// History could not save; the recording is kept for Try Again. No observer
// runs inside the keeping (one that drew would reach the display that is gone
// and end the program before every run is kept): they hear of it from the
// event loop, if it turns again.
TEST_F(AppDelegateTest, TheDisplayGoingAwayOnAFullDiskKeepsEveryWordAndRunsNoObserver) {
    pralo::test::EnvironmentGuard environment;
    QDir().mkpath(home.file("runtime"));
    QFile::setPermissions(home.file("runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    environment.setPath("XDG_RUNTIME_DIR", home.file("runtime"));
    // History's file is larger than the full disk lets a file grow.
    for (int i = 0; i < 4; ++i)
        recordDictation(QStringLiteral("earlier words of the day, and a few more of them"), 2.0);
    QStringList heard;
    bool keeping = false;
    QStringList heardWhileKeeping;
    QObject observing;
    for (const char* name : {Notifications::KeptRecordingsChanged, Notifications::StatsChanged,
                             Notifications::DataSaveFailed, Notifications::ConfigSaved}) {
        NotificationCenter::shared().observe(QString::fromLatin1(name), &observing,
                                             [&, name](const QVariant&) {
                                                 heard << QString::fromLatin1(name);
                                                 if (keeping)
                                                     heardWhileKeeping << QString::fromLatin1(name);
                                             });
    }
    Config::shared().smartRewrite = true;
    services.rewriteLatency = 5s;
    services.latency = 500ms;
    services.answers = {QStringLiteral("see you soon")};
    AppDelegate& app = ready();
    recorder->named = true;
    app.hotkeyPressed();
    recorder->onReady();
    time.advance(2s);
    app.hotkeyReleased();
    const QString rewritten = recorder->id;
    for (int i = 0; i < 100 && services.rewrites == 0; ++i) advance(50ms);
    ASSERT_EQ(services.rewrites, 1);
    // The next dictation is still recorded.
    app.hotkeyPressed();
    recorder->onReady();
    time.advance(1s);
    heard.clear();

    testing::internal::CaptureStderr();
    {
        pralo::test::FileSizeLimit full(1024);
        keeping = true;
        app.keepWordsAtOnce();
        keeping = false;
    }
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(heardWhileKeeping.isEmpty()) << heardWhileKeeping.join(", ").toStdString();
    QCoreApplication::processEvents();
    EXPECT_TRUE(heard.contains(QString::fromLatin1(Notifications::KeptRecordingsChanged)))
        << "told after: " << heard.join(", ").toStdString();
    EXPECT_TRUE(heard.contains(QString::fromLatin1(Notifications::DataSaveFailed)))
        << heard.join(", ").toStdString();

    EXPECT_EQ(history().value(0), QStringLiteral("See you soon")) << "in History's memory";
    EXPECT_FALSE(savedHistoryEntryIds().contains(rewritten)) << "not in its file";
    EXPECT_TRUE(QFileInfo::exists(chunkFolder() + '/' + RecordingFiles::chunkName(rewritten, 1)))
        << "its audio stays while History holds the text only in memory";
    const QJsonArray waiting = QJsonDocument::fromJson(pralo::test::readAll(UnsavedHistory::file()))
                                   .object()
                                   .value(QStringLiteral("history"))
                                   .toArray();
    ASSERT_EQ(waiting.size(), 1) << UnsavedHistory::file().toStdString();
    EXPECT_EQ(waiting[0].toObject().value(QStringLiteral("entry_id")).toString(), rewritten);
    const QList<KeptRecording> kept = KeptRecordings::list();
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept[0].duration, 1.0);
    EXPECT_EQ(kept[0].cause, KeptRecording::Cause::Quit);

    delegate.reset();
    // Nothing unsaved reaches the next test.
    saveUnsavedStats();
    Config::shared().smartRewrite = false;
}

// A kept recording that, tried again, holds no words at all has nothing left
// to try: it goes, and the pill says that nothing was heard. White space of
// any kind, line breaks too, is nothing heard.
TEST_F(AppDelegateTest, ATryAgainThatHearsNothingRemovesTheKeptRecording) {
    AppDelegate& app = ready();
    for (const QString& heard :
         {QStringLiteral("   "), QStringLiteral("\n"), QStringLiteral(" \n\t\n ")}) {
        SCOPED_TRACE(heard.toStdString());
        services.answers = {std::nullopt};
        app.hotkeyPressed();
        app.hotkeyReleased();
        finishRoads();
        ASSERT_EQ(KeptRecordings::list().size(), 1);
        const QString id = KeptRecordings::list()[0].id;

        services.answers = {heard};
        journal.events.clear();
        ASSERT_TRUE(pill->tryAgain);
        pill->tryAgain();
        finishRoads();
        EXPECT_TRUE(KeptRecordings::list().isEmpty());
        EXPECT_TRUE(QDir(KeptRecordings::folder()).isEmpty(QDir::Files)) << "its audio went too";
        EXPECT_TRUE(journal.events.contains("pill:notice Nothing was heard in that recording"))
            << journal.events.join(", ").toStdString();
        EXPECT_TRUE(logText().contains(
            QStringLiteral("[Pralo] The kept recording held no words; it is removed (%1)\n")
                .arg(id)));
        EXPECT_TRUE(history().isEmpty());
        EXPECT_EQ(field.text(), QStringLiteral("Dear team "));
        EXPECT_FALSE(app.isProcessing());
    }
}

// A dictation whose transcript is white space only, line breaks included,
// heard nothing: no History entry, nothing pasted, and its audio goes.
TEST_F(AppDelegateTest, ADictationOfWhiteSpaceOnlyHeardNothing) {
    AppDelegate& app = ready();
    recorder->named = true;
    for (const QString& heard : {QStringLiteral("\n"), QStringLiteral(" \n \n\t")}) {
        SCOPED_TRACE(heard.toStdString());
        services.answers = {heard};
        field.injector.sent.clear();
        app.hotkeyPressed();
        recorder->onReady();
        time.advance(1s);
        app.hotkeyReleased();
        finishRoads();
        EXPECT_TRUE(history().isEmpty());
        EXPECT_EQ(field.text(), QStringLiteral("Dear team "));
        EXPECT_EQ(field.injector.sent.count(KeyChord::Paste), 0);
        EXPECT_FALSE(anyChunkLeft());
        EXPECT_TRUE(KeptRecordings::list().isEmpty());
        EXPECT_FALSE(journal.events.contains("cue:end"));
    }
}

TEST_F(AppDelegateTest, AShortcutWhileADictationIsProcessedThrowsNothingAway) {
    // With the default trigger key every Ctrl shortcut is a chord: Ctrl+S or
    // Ctrl+C pressed while a slow speech service holds the dictation start a
    // recording of their own that the chord ends at once; the dictation on
    // its way is left alone (the pill goes back to it), and its text is
    // still pasted.
    AppDelegate& app = ready();
    services.latency = 6s;
    services.answers = {QStringLiteral("the text still arrives")};
    app.hotkeyPressed();
    app.hotkeyReleased();
    time.advance(1s);
    ASSERT_TRUE(app.isProcessing());
    ASSERT_EQ(services.transcribed.size(), 1);

    journal.events.clear();
    for (const quint16 key : {quint16(1) /* S */, VirtualKey::C}) {
        SCOPED_TRACE(key);
        keys.flagsChanged(ModifierFlag::Control, VirtualKey::LeftControl);
        keys.keyDown(key);
        keys.flagsChanged(0, VirtualKey::LeftControl);
        time.advance(500ms);
        EXPECT_TRUE(app.isProcessing());
        EXPECT_FALSE(app.isRecording());
    }
    app.chordDetected();  // however the chord comes
    EXPECT_TRUE(app.isProcessing());
    EXPECT_FALSE(journal.events.contains("pill:hide")) << journal.events.join(", ").toStdString();
    EXPECT_EQ(journal.events.last(), QStringLiteral("icon:2"));
    EXPECT_EQ(journal.events.filter("pill:").last(), QStringLiteral("pill:processing"));
    EXPECT_TRUE(logText().contains("[Pralo] Chord detected (hotkey + key), cancelling recording\n"))
        << "the listener did see the chords";

    finishRoads();
    EXPECT_EQ(field.text(), QStringLiteral("Dear team The text still arrives"));
    EXPECT_EQ(history(), QStringList{"The text still arrives"});
    EXPECT_EQ(services.transcribed.size(), 1);
    EXPECT_FALSE(logText().contains("Discarding result"));
    EXPECT_FALSE(logText().contains("cancelling dictation"));
    EXPECT_TRUE(journal.events.contains("cue:end"));
    EXPECT_FALSE(anyChunkLeft());
}

TEST_F(AppDelegateTest, AFailedTranscriptionIsToldAndKeptAndTryAgainPastesItOnce) {
    AppDelegate& app = ready();
    recorder->chunksPerRecording = 3;
    services.answers = {QStringLiteral("the first part"), std::nullopt};

    app.hotkeyPressed();
    recorder->onReady();
    time.advance(5s);
    app.hotkeyReleased();
    finishRoads();
    EXPECT_TRUE(logText().contains("[Pralo] ERROR: Transcription error: HTTP 500\n"));
    EXPECT_EQ(field.text(), QStringLiteral("Dear team "));
    EXPECT_TRUE(history().isEmpty());
    EXPECT_FALSE(app.isProcessing());
    EXPECT_TRUE(journal.events.contains(
        "pill:failed Couldn't transcribe: the speech service did not answer"))
        << journal.events.join(", ").toStdString();
    EXPECT_FALSE(journal.events.contains("pill:hide")) << "the pill stays until the user acts";
    EXPECT_EQ(journal.count("beep"), 1) << "the error cue";

    // Every chunk is kept in the data folder with the text that came, none in
    // the temporary folder.
    EXPECT_FALSE(anyChunkLeft());
    const QList<KeptRecording> kept = KeptRecordings::list();
    ASSERT_EQ(kept.size(), 1);
    ASSERT_EQ(kept[0].chunks.size(), 3);
    EXPECT_EQ(kept[0].chunks[0].text, QStringLiteral("the first part"));
    EXPECT_EQ(kept[0].chunks[1].text, std::nullopt);
    EXPECT_EQ(kept[0].chunks[2].text, std::nullopt);
    EXPECT_EQ(kept[0].duration, 5.0);
    EXPECT_EQ(kept[0].context.appBundleId, QStringLiteral("editor"));
    for (const KeptRecording::Chunk& chunk : kept[0].chunks) {
        EXPECT_TRUE(chunk.file.startsWith(Paths::dataDir() + "/")) << chunk.file.toStdString();
        EXPECT_EQ(pralo::test::readAll(chunk.file), QByteArray("RIFF"));
    }

    // The service is back; the user is still in the editor.
    services.answers = {QStringLiteral("the second"), QStringLiteral("and the third")};
    services.transcribed.clear();
    journal.events.clear();
    ASSERT_TRUE(pill->tryAgain);
    pill->tryAgain();
    EXPECT_TRUE(app.isProcessing());
    EXPECT_EQ(journal.events.mid(0, 2), (QStringList{"icon:2", "pill:retrying"}));
    finishRoads();
    EXPECT_EQ(field.text(), QStringLiteral("Dear team The first part the second and the third"));
    EXPECT_EQ(history(), QStringList{"The first part the second and the third"});
    EXPECT_EQ(services.transcribed.size(), 2) << "the first chunk's text was kept";
    EXPECT_TRUE(KeptRecordings::list().isEmpty());
    EXPECT_TRUE(QDir(KeptRecordings::folder()).isEmpty(QDir::Files)) << "its audio went with it";
    EXPECT_TRUE(journal.events.contains("pill:hide"));
    EXPECT_TRUE(journal.events.contains("cue:end"));

    // Nothing is left to try again.
    pill->tryAgain();
    EXPECT_FALSE(app.isProcessing());
    EXPECT_TRUE(logText().contains("[Pralo] The recording to try again is no longer kept\n"));
}

// A failed dictation the data folder cannot take (a full disk): the pill
// says why it failed, and the recording's audio stays where the recorder
// wrote it, for the next start to keep; nothing of it is removed.
TEST_F(AppDelegateTest, AFailedDictationTheDiskCannotKeepLeavesItsAudioForTheNextStart) {
    AppDelegate& app = ready();
    recorder->named = true;
    recorder->chunksPerRecording = 2;
    services.answers = {QStringLiteral("the first part"), std::nullopt};
    app.hotkeyPressed();
    recorder->onReady();
    time.advance(5s);
    app.hotkeyReleased();
    const QString id = recorder->id;
    {
        pralo::test::FileSizeLimit full(2);  // as on a full disk
        finishRoads();
    }
    EXPECT_TRUE(journal.events.contains(
        "pill:failed (no try again) Couldn't transcribe: the speech service did not answer"))
        << journal.events.join(", ").toStdString();
    EXPECT_TRUE(KeptRecordings::list().isEmpty());
    EXPECT_EQ(QDir(chunkFolder()).entryList(QDir::Files),
              (QStringList{RecordingFiles::chunkName(id, 1), RecordingFiles::chunkName(id, 2)}))
        << "left for the next start";
    EXPECT_TRUE(history().isEmpty());
}

TEST_F(AppDelegateTest, ThePillSaysWhyTheTranscriptionFailed) {
    struct Case {
        TranscriptionFailure failure;
        QString said;
    };
    const std::vector<Case> cases{
        {TranscriptionFailure::NoAnswer, "Couldn't transcribe: the speech service did not answer"},
        {TranscriptionFailure::KeyRefused,
         "Couldn't transcribe: the speech service refused the key"},
        {TranscriptionFailure::NoConnection, "Couldn't transcribe: no connection"},
        {TranscriptionFailure::NoKey, "Couldn't transcribe: no key for the speech service"},
        {TranscriptionFailure::Rejected,
         "Couldn't transcribe: the speech service refused the recording"},
        {TranscriptionFailure::LocalEngine, "Couldn't transcribe: the on-device engine failed"},
        {TranscriptionFailure::Unreadable, "Couldn't transcribe: the recording could not be read"},
    };
    AppDelegate& app = ready();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said.toStdString());
        services.failure = c.failure;
        services.answers = {std::nullopt};
        journal.events.clear();
        app.hotkeyPressed();
        app.hotkeyReleased();
        finishRoads();
        EXPECT_TRUE(journal.events.contains("pill:failed " + c.said))
            << journal.events.join(", ").toStdString();
    }
    EXPECT_EQ(KeptRecordings::list().size(), static_cast<qsizetype>(cases.size()));
}

TEST_F(AppDelegateTest, ATryAgainAwayFromTheDictationOrFromHistoryLandsInHistoryAndOnTheClipboard) {
    struct Case {
        const char* what;
        bool fromPill;
    };
    for (const Case c :
         {Case{"pill, another application in front", true}, Case{"History", false}}) {
        SCOPED_TRACE(c.what);
        AppDelegate& app = ready();
        apps.app = ActiveApplication{QStringLiteral("Editor"), QStringLiteral("editor")};
        field.setText(QStringLiteral("Dear team "));
        services.answers = {std::nullopt};
        app.hotkeyPressed();
        app.hotkeyReleased();
        finishRoads();
        const QList<KeptRecording> kept = KeptRecordings::list();
        ASSERT_EQ(kept.size(), 1);

        services.answers = {QStringLiteral("back again")};
        journal.events.clear();
        if (c.fromPill) {
            apps.app = ActiveApplication{QStringLiteral("Files"), QStringLiteral("files")};
            pill->tryAgain();
        } else {
            NotificationCenter::shared().post(
                QString::fromLatin1(Notifications::RetryKeptRecording), kept[0].id);
            QCoreApplication::processEvents();
        }
        finishRoads();
        EXPECT_EQ(field.text(), QStringLiteral("Dear team ")) << "no paste keys";
        EXPECT_TRUE(field.injector.sent.isEmpty());
        EXPECT_EQ(field.clipboard.text(), QStringLiteral("Back again"));
        EXPECT_EQ(history(), QStringList{"Back again"});
        EXPECT_TRUE(journal.events.contains(
            "pill:notice Transcribed \u2014 in History and on the clipboard"))
            << journal.events.join(", ").toStdString();
        EXPECT_TRUE(KeptRecordings::list().isEmpty());

        // The next case starts afresh.
        delegate.reset();
        QFile::remove(Paths::statsFile());
        field.clipboard.setText(QString());
    }
}

TEST_F(AppDelegateTest, ATryAgainThatFailsAgainKeepsTheRecordingAndSaysSo) {
    AppDelegate& app = ready();
    recorder->chunksPerRecording = 2;
    services.answers = {std::nullopt};
    app.hotkeyPressed();
    app.hotkeyReleased();
    finishRoads();
    const QString id = KeptRecordings::list().value(0).id;
    ASSERT_FALSE(id.isEmpty());

    // The first chunk comes this time, the second does not.
    services.failure = TranscriptionFailure::NoConnection;
    services.answers = {QStringLiteral("half of it"), std::nullopt};
    journal.events.clear();
    pill->tryAgain();
    finishRoads();
    EXPECT_TRUE(journal.events.contains("pill:failed Still couldn't transcribe: no connection"))
        << journal.events.join(", ").toStdString();
    const QList<KeptRecording> kept = KeptRecordings::list();
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept[0].id, id) << "the same recording, not a copy";
    EXPECT_EQ(kept[0].failure, TranscriptionFailure::NoConnection);
    EXPECT_EQ(kept[0].chunks[0].text, QStringLiteral("half of it"));
    for (const KeptRecording::Chunk& chunk : kept[0].chunks) {
        EXPECT_TRUE(QFileInfo::exists(chunk.file));
    }
    EXPECT_TRUE(history().isEmpty());

    // A cancelled try keeps it as well.
    services.latency = 5s;
    pill->tryAgain();
    time.advance(1s);
    pill->onCancel();
    finishRoads();
    EXPECT_EQ(KeptRecordings::list().size(), 1);
    EXPECT_TRUE(QFileInfo::exists(kept[0].chunks[1].file));
}

TEST_F(AppDelegateTest, APassingFailureIsTriedAgainWhileThePillSaysSo) {
    pralo::test::FakeHttpServer peer;
    peer.enqueue("POST", "/transcribe", pralo::test::FakeReply::text(503, "busy"));
    peer.on("POST", "/transcribe", pralo::test::FakeReply::text(200, "arrives anyway"));
    AppDelegate& app = ready();
    services.peer = peer.url("/transcribe");
    app.hotkeyPressed();
    app.hotkeyReleased();
    ASSERT_TRUE(pralo::test::waitUntil([&] { return journal.events.contains("pill:retrying"); }));
    EXPECT_EQ(peer.requestCount(), 1u);
    time.advance(1s);
    ASSERT_TRUE(pralo::test::waitUntil([&] { return peer.requestCount() == 2; }));
    ASSERT_TRUE(pralo::test::waitUntil([&] { return field.clipboard.text().has_value(); }));
    finishRoads();
    EXPECT_EQ(field.text(), QStringLiteral("Dear team Arrives anyway"));
    EXPECT_EQ(history(), QStringList{"Arrives anyway"});
    EXPECT_TRUE(KeptRecordings::list().isEmpty());
    EXPECT_FALSE(journal.events.join(' ').contains("pill:failed"));
}

TEST_F(AppDelegateTest, EveryInsertionIsInHistoryBeforeItsPasteKeys) {
    struct Case {
        const char* what;
        QString spoken;
        bool commandMode;
        std::optional<QString> commandAnswer;
        QString inHistory;
    };
    pralo::test::writeAll(Paths::snippetsFile(),
                          R"([{"trigger":"my address","text":"1 Main Street"}])");
    const std::vector<Case> cases{
        {"dictation", "see you soon", false, std::nullopt, "See you soon"},
        {"snippet", "my address", false, std::nullopt, "1 Main Street"},
        {"AI command", "make it formal", true, QStringLiteral("Dear colleagues"),
         "AI: Dear colleagues"},
        {"failed AI command", "make it formal", true, std::nullopt, "make it formal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AppDelegate& app = ready();
        QStringList historyAtKeys;
        field.injector.onPress = [&](KeyChord chord) {
            if (chord == KeyChord::Paste) historyAtKeys = history();
        };
        services.answers = {c.spoken};
        services.commandAnswer = c.commandAnswer;
        app.hotkeyPressed();
        if (c.commandMode) app.commandModeActivated();
        app.hotkeyReleased();
        finishRoads();
        EXPECT_TRUE(historyAtKeys.contains(c.inHistory)) << historyAtKeys.join('|').toStdString();
        EXPECT_EQ(history().count(c.inHistory), 1);
        field.injector.onPress = nullptr;
        delegate.reset();
        QFile::remove(Paths::statsFile());
    }
}

// While its rewrite is under way a dictation's text is held in the data
// folder: the next start after the program ended then (a kill, a crash) puts
// it into History, once; a rewrite that comes or a stop (which puts the text
// into History at once) leaves nothing held.
TEST_F(AppDelegateTest, ATextWhoseRewriteWasCutShortIsInHistoryOnceAfterTheNextStart) {
    enum class End { Rewritten, Cancelled, ProgramEnded };
    struct Case {
        const char* what;
        End end;
        QStringList historyAfterTheNextStart;
    };
    keychainSave("google_refresh_token", "refresh");
    pralo::test::writeAll(Paths::onboardedMarker(), "");
    const QString held = KeptRecordings::folder();
    for (const Case& c : {Case{"rewritten", End::Rewritten, {"Polished."}},
                          Case{"stopped", End::Cancelled, {"See you soon"}},
                          Case{"program ended", End::ProgramEnded, {"See you soon"}}}) {
        SCOPED_TRACE(c.what);
        Config::shared().smartRewrite = true;
        services.rewritten = QStringLiteral("Polished.");
        services.rewriteLatency = 5s;
        services.rewrites = 0;
        services.answers = {QStringLiteral("see you soon")};
        AppDelegate& app = ready();
        app.hotkeyPressed();
        app.hotkeyReleased();
        for (int i = 0; i < 100 && services.rewrites == 0; ++i) advance(50ms);
        ASSERT_EQ(services.rewrites, 1);
        QThreadPool::globalInstance()->waitForDone();
        EXPECT_EQ(QDir(held).entryList({"*.json"}, QDir::Files).size(), 1) << "held meanwhile";
        EXPECT_TRUE(KeptRecordings::list().isEmpty()) << "no recording to try again";
        EXPECT_TRUE(history().isEmpty());

        if (c.end == End::Rewritten) {
            finishRoads();
            EXPECT_EQ(history(), QStringList{"Polished."});
        } else if (c.end == End::Cancelled) {
            app.cancelDictation();
            finishRoads();
            EXPECT_EQ(history(), QStringList{"See you soon"});
        }
        delegate.reset();
        QThreadPool::globalInstance()->waitForDone();
        if (c.end == End::ProgramEnded) {
            EXPECT_TRUE(history().isEmpty());
        } else {
            EXPECT_TRUE(QDir(held).isEmpty(QDir::Files)) << "nothing left held";
        }

        AppDelegate next(parts());
        ASSERT_TRUE(next.startUp());
        time.runDue();
        EXPECT_EQ(history(), c.historyAfterTheNextStart);
        EXPECT_TRUE(QDir(held).isEmpty(QDir::Files));
        AppDelegate again(parts());
        ASSERT_TRUE(again.startUp());
        time.runDue();
        EXPECT_EQ(history(), c.historyAfterTheNextStart) << "a second start adds nothing";
        QFile::remove(Paths::statsFile());
    }
}

// A dictation's audio stays on disk, under the recording's id, until its
// text is in History as the entry of that id: while the rewrite is under way
// it is there; a text that arrives, or a stop that puts it into History,
// takes it along. A program that ends meanwhile leaves it, and the entry
// the next start puts into History has the recording's id, so the audio is
// not kept a second time.
TEST_F(AppDelegateTest, ADictationsAudioStaysUntilItsTextIsInHistory) {
    enum class End { Delivered, Stopped, ProgramEnded };
    struct Case {
        const char* what;
        End end;
        QString history;
    };
    keychainSave("google_refresh_token", "refresh");
    pralo::test::writeAll(Paths::onboardedMarker(), "");
    for (const Case& c : {Case{"delivered", End::Delivered, "Polished."},
                          Case{"stopped during the rewrite", End::Stopped, "See you soon"},
                          Case{"program ended", End::ProgramEnded, "See you soon"}}) {
        SCOPED_TRACE(c.what);
        Config::shared().smartRewrite = true;
        services.rewritten = QStringLiteral("Polished.");
        services.rewriteLatency = 5s;
        services.rewrites = 0;
        services.answers = {QStringLiteral("see you"), QStringLiteral("soon")};
        AppDelegate& app = ready();
        recorder->named = true;
        recorder->chunksPerRecording = 2;
        app.hotkeyPressed();
        app.hotkeyReleased();
        const QString id = recorder->id;
        for (int i = 0; i < 100 && services.rewrites == 0; ++i) advance(50ms);
        ASSERT_EQ(services.rewrites, 1);
        EXPECT_EQ(QDir(chunkFolder()).entryList(QDir::Files),
                  (QStringList{RecordingFiles::chunkName(id, 1), RecordingFiles::chunkName(id, 2)}))
            << "transcribed, and still on disk";

        if (c.end == End::Stopped) app.cancelDictation();
        if (c.end != End::ProgramEnded) {
            finishRoads();
            EXPECT_FALSE(anyChunkLeft());
        }
        delegate.reset();
        QThreadPool::globalInstance()->waitForDone();
        if (c.end == End::ProgramEnded) {
            EXPECT_TRUE(history().isEmpty());
            EXPECT_TRUE(anyChunkLeft()) << "left for the next start";
            AppDelegate next(parts());
            ASSERT_TRUE(next.startUp());
            time.runDue();
        }
        const QList<HistoryEntry> entries = historyEntries();
        ASSERT_EQ(entries.size(), 1);
        EXPECT_EQ(entries.first().fullText, c.history);
        EXPECT_EQ(savedHistoryEntryIds(), QSet<QString>{id})
            << "the entry the recording's files are named by";
        EXPECT_TRUE(QDir(KeptRecordings::folder()).isEmpty(QDir::Files));
        QFile::remove(Paths::statsFile());
        QDir(chunkFolder()).removeRecursively();
        QDir().mkpath(chunkFolder());
    }
    Config::shared().smartRewrite = false;
}

// A spoken correction that waited for the dictation before it is that
// dictation's History entry: what held its text and its audio go as a
// delivered dictation's do, and the next start adds nothing.
TEST_F(AppDelegateTest, ACorrectionThatWaitedItsTurnLeavesNothingHeld) {
    keychainSave("google_refresh_token", "refresh");
    pralo::test::writeAll(Paths::onboardedMarker(), "");
    AppDelegate& app = ready();
    recorder->named = true;
    field.setText(QString());
    services.answers = {QStringLiteral("meet me at the station"),
                        QStringLiteral("i meant harbour")};
    services.latencies = {3s, 100ms};  // the correction's text comes first
    app.hotkeyPressed();
    recorder->onReady();
    time.advance(2s);
    app.hotkeyReleased();
    time.advance(100ms);
    app.hotkeyPressed();
    recorder->onReady();
    time.advance(1s);
    app.hotkeyReleased();
    const QString correction = recorder->id;
    for (int i = 0; i < 10; ++i) advance(100ms);
    EXPECT_EQ(QDir(KeptRecordings::folder()).entryList({"*.json"}, QDir::Files).size(), 1)
        << "its text is held while it waits";
    finishRoads();
    QThreadPool::globalInstance()->waitForDone();

    EXPECT_EQ(field.text(), QStringLiteral("Meet me at the harbour"));
    EXPECT_EQ(history(),
              (QStringList{"(correction) Meet me at the harbour", "Meet me at the station"}));
    EXPECT_TRUE(savedHistoryEntryIds().contains(correction));
    EXPECT_TRUE(QDir(KeptRecordings::folder()).isEmpty(QDir::Files)) << "nothing left held";
    EXPECT_FALSE(anyChunkLeft());
    delegate.reset();
    QThreadPool::globalInstance()->waitForDone();
    AppDelegate next(parts());
    ASSERT_TRUE(next.startUp());
    time.runDue();
    EXPECT_EQ(history().size(), 2) << "the next start adds nothing";
}

TEST_F(AppDelegateTest, VoiceIsolatedCopiesAreTranscribedAndNoneIsLeftBehind) {
    struct Case {
        const char* name;
        std::deque<std::optional<QString>> answers;
        std::function<void(AppDelegate&)> meanwhile;  // while chunk 1 is isolated
        QString inserted;
        QStringList logLines;
    };
    const std::vector<Case> cases = {
        {"both chunks transcribed",
         {QStringLiteral("first part"), QStringLiteral("second part")},
         {},
         QStringLiteral("Dear team First part second part"),
         {"[Pralo] Transcribing chunk 1/2 (2.0s total) (voice-isolated)...",
          "[Pralo] Transcribing chunk 2/2 (2.0s total) (voice-isolated)..."}},
        {"second chunk fails",
         {QStringLiteral("first part"), std::nullopt},
         {},
         QStringLiteral("Dear team "),
         {"[Pralo] ERROR: Transcription error: HTTP 500"}},
        {"stopped during isolation",
         {QStringLiteral("first part"), QStringLiteral("second part")},
         [this](AppDelegate&) { pill->onCancel(); },
         QStringLiteral("Dear team "),
         {"[Pralo] Stopped while waiting for the speech service; the recording is kept"}},
    };
    AppDelegate& app = ready();
    recorder->chunksPerRecording = 2;
    services.isolate = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        field.setText(QStringLiteral("Dear team "));
        services.answers = c.answers;
        services.transcribed.clear();
        services.isolatedCopies.clear();
        QFile::remove(Paths::logFile());

        app.hotkeyPressed();
        recorder->onReady();
        time.advance(2s);
        app.hotkeyReleased();
        if (c.meanwhile) {
            time.advance(100ms);
            c.meanwhile(app);
        }
        finishRoads();

        ASSERT_FALSE(services.isolatedCopies.isEmpty());
        EXPECT_EQ(services.transcribed, services.isolatedCopies.mid(0, services.transcribed.size()))
            << "the isolated copy is what goes to the speech service";
        EXPECT_EQ(field.text(), c.inserted);
        for (const QString& line : c.logLines) {
            EXPECT_TRUE(logText().contains(line + '\n')) << line.toStdString();
        }
        EXPECT_FALSE(anyChunkLeft())
            << QDir(chunkFolder()).entryList(QDir::Files).join(", ").toStdString();
        EXPECT_FALSE(app.isProcessing());
    }
}

TEST_F(AppDelegateTest, RecordingsEndedWithoutProcessingLeaveNoFiles) {
    // A chord, a pause of the listener and a sign-out each end a recording
    // silently: nothing is transcribed and no chunk file stays behind.
    struct Case {
        const char* name;
        std::function<void(AppDelegate&)> end;
        const char* logLine;
    };
    const std::vector<Case> cases = {
        {"chord", [](AppDelegate& a) { a.chordDetected(); },
         "[Pralo] Chord detected \u2014 cancelling recording silently\n"},
        {"pause",
         [](AppDelegate&) { NotificationCenter::shared().post(Notifications::HotkeyPause); },
         nullptr},
        {"sign-out",
         [](AppDelegate&) { NotificationCenter::shared().post(Notifications::UserDidSignOut); },
         nullptr},
    };
    AppDelegate& app = ready();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app.hotkeyListener()->start();
        app.hotkeyPressed();
        ASSERT_TRUE(app.isRecording());
        c.end(app);
        QCoreApplication::processEvents();
        EXPECT_FALSE(app.isRecording());
        EXPECT_FALSE(app.isProcessing());
        EXPECT_FALSE(anyChunkLeft());
        EXPECT_EQ(journal.events.mid(journal.events.size() - 2),
                  (QStringList{"pill:hide", "icon:0"}));
        if (c.logLine) {
            EXPECT_TRUE(logText().contains(QString::fromUtf8(c.logLine)));
        }
    }
    EXPECT_TRUE(services.transcribed.isEmpty());
    EXPECT_FALSE(app.hotkeyListener()->isStarted()) << "sign-out stops the listener";
}

TEST_F(AppDelegateTest, SpokenCommandAloneAndBlankResults) {
    AppDelegate& app = ready();
    services.answers = {QStringLiteral("select all"), QStringLiteral("  \t ")};

    app.hotkeyPressed();
    app.hotkeyReleased();
    finishRoads();
    EXPECT_EQ(field.injector.sent.count(KeyChord::SelectAll), 1);
    EXPECT_EQ(history(), QStringList{"(command)"});
    EXPECT_TRUE(app.lastText().isEmpty());
    EXPECT_FALSE(app.lastPasteTime().has_value());

    journal.events.clear();
    app.hotkeyPressed();
    app.hotkeyReleased();
    finishRoads();
    EXPECT_TRUE(logText().contains("[Pralo] Result: ''\n"));
    EXPECT_EQ(history().size(), 1);
    EXPECT_FALSE(journal.events.contains("cue:end"));
    EXPECT_TRUE(journal.events.endsWith("icon:0"));
}

// A paste that did not reach the application (its keys could not be pressed,
// as on a desktop that lets no program press keys, or nothing read the text
// after them) claims nothing: the text waits on the clipboard, the pill says
// which keys paste it (unless the pill is turned off), and the dictation is
// in History and the statistics like any other.
TEST_F(AppDelegateTest, AFailedPasteIsRecordedAndThePillSaysWhichKeysPasteByHand) {
    struct Case {
        const char* title;
        bool keysFail;
        bool terminal;
        bool pill;
        const char* byHand;
    };
    const Case cases[] = {
        {"keys not pressed", true, false, true, "pill:by-hand Ctrl+V"},
        {"keys not pressed, pill turned off", true, false, false, nullptr},
        {"text not taken", false, false, true, "pill:by-hand Ctrl+V"},
        {"text not taken by a terminal", false, true, true, "pill:by-hand Ctrl+Shift+V"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Config::shared().showOverlay = c.pill;
        AppDelegate& app = ready();
        services.answers = {QStringLiteral("hello there")};
        field.injector.failing = c.keysFail;
        field.injector.terminal = c.terminal;
        field.takesText = false;
        field.clipboard.seesReads = true;
        app.hotkeyPressed();
        app.hotkeyReleased();
        finishRoads();
        // In History as every dictation is, where the user finds it again.
        EXPECT_EQ(history(), QStringList{QStringLiteral("Hello there")});
        EXPECT_EQ(accounts.syncs, 1);
        EXPECT_FALSE(app.lastPasteTime().has_value());
        EXPECT_TRUE(app.lastText().isEmpty()) << "no insertion for a correction to follow";
        EXPECT_FALSE(journal.events.contains("cue:end"));
        EXPECT_EQ(field.clipboard.text(), std::optional<QString>(QStringLiteral("Hello there")))
            << "left for the user to paste";
        const qsizetype processing = journal.events.lastIndexOf("pill:processing");
        const QStringList after = journal.events.mid(processing);
        EXPECT_EQ(after.filter("pill:by-hand").size(), c.byHand ? 1 : 0)
            << after.join(u' ').toStdString();
        if (c.byHand) {
            EXPECT_TRUE(after.contains(QString::fromLatin1(c.byHand)));
        }
        EXPECT_EQ(after.count("pill:hide"), c.pill ? 0 : 1) << after.join(u' ').toStdString();
        QFile::remove(Paths::statsFile());
        accounts.syncs = 0;
    }
    field.injector.failing = false;
    field.injector.terminal = false;
    field.takesText = true;
    Config::shared().showOverlay = true;
}

// Where the clipboard sees its readers, a field that reads the text after
// the paste keys has it: the dictation counts as it always did.
TEST_F(AppDelegateTest, ATextReadAfterThePasteKeysIsADictation) {
    field.clipboard.seesReads = true;
    AppDelegate& app = ready();
    services.answers = {QStringLiteral("hello there")};
    app.hotkeyPressed();
    app.hotkeyReleased();
    finishRoads();
    EXPECT_EQ(field.text(), QStringLiteral("Dear team Hello there"));
    EXPECT_EQ(history(), QStringList{"Hello there"});
    EXPECT_TRUE(app.lastPasteTime().has_value());
    EXPECT_TRUE(journal.events.contains("cue:end"));
    EXPECT_TRUE(journal.events.filter("pill:by-hand").isEmpty());
}

TEST_F(AppDelegateTest, StartUpDecidesBetweenSetupAndOnboarding) {
    struct Case {
        bool token;
        bool marker;
        const char* line;
        bool setUp;
    };
    const Case cases[] = {
        {true, true, "Startup: needsLogin=false needsOnboarding=false", true},
        {true, false, "Showing onboarding (already logged in)", false},
        {false, true, "Not authenticated \u2014 showing login", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        if (c.token)
            keychainSave("google_refresh_token", "refresh");
        else
            keychainDelete("google_refresh_token");
        QFile::remove(Paths::onboardedMarker());
        if (c.marker) pralo::test::writeAll(Paths::onboardedMarker(), "");
        std::optional<int> skipLogin;
        AppParts p = parts();
        struct Onb : Onboarding {
            std::optional<int>* skip;
            void show(int, bool, bool skipLogin, std::function<void(QString, QString)>,
                      std::function<void()>) override {
                *skip = skipLogin;
            }
            void setOnCloseRequest(std::function<void()>) override {}
            bool bringToFront() override { return true; }
            void close() override {}
        };
        p.makeOnboarding = [&skipLogin] {
            auto o = std::make_unique<Onb>();
            o->skip = &skipLogin;
            return o;
        };
        AppDelegate app(p);
        EXPECT_TRUE(app.startUp());
        time.runDue();
        EXPECT_TRUE(logText().contains(QStringLiteral("[Pralo] ") + QString::fromUtf8(c.line)));
        EXPECT_EQ(app.isSetUp(), c.setUp);
        EXPECT_EQ(app.hasOnboarding(), !c.setUp);
        if (!c.setUp) {
            EXPECT_EQ(skipLogin, std::optional<int>(c.token));
        }
    }
}

// A keyring that does not answer (a locked one's prompt left open, a service
// that hangs) holds up neither the start nor the set-up: the program says it
// waits, gets ready, and signs in (or asks for the sign-in) once it answers.
TEST_F(AppDelegateTest, TheStartGetsReadyBesideAKeyringThatDoesNotAnswerAndFollowsItsAnswer) {
    struct Case {
        bool token;
        const char* answered;
        bool signInShown;
    };
    const Case cases[] = {
        {true, "[Pralo] Startup: needsLogin=false needsOnboarding=false", false},
        {false, "[Pralo] Not authenticated \u2014 showing login", true},
    };
    time.setKeychainPatience(0ms);
    pralo::test::writeAll(Paths::onboardedMarker(), "1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answered);
        const qsizetype logFrom = logText().size();
        pralo::test::HeldSecretStore held;
        if (c.token) held.items.save("com.pralo.voicetotext", "google_refresh_token", "refresh");
        pralo::test::ScopedSecretStore installed{&held};
        AppParts p = partsWithOnboarding();
        FakeHomeWindow* home = nullptr;
        p.makeHomeWindow = [this, &home] {
            auto made = std::make_unique<FakeHomeWindow>(journal);
            home = made.get();
            return made;
        };
        AppDelegate app(p);
        ASSERT_TRUE(app.startUp());
        ASSERT_TRUE(pralo::test::spinUntil([&] { return held.waiting() == 1; }));
        time.advance(AppStartUp::kKeyringPatience - 1ms);
        EXPECT_FALSE(app.isSetUp());
        time.advance(1ms);
        EXPECT_TRUE(app.isReady()) << "ready without the keyring's answer";
        EXPECT_FALSE(app.hasOnboarding());
        app.openHomeWindow();
        ASSERT_NE(home, nullptr);
        EXPECT_EQ(home->keyringWaiting, QList<bool>{true});
        QString log = logText().mid(logFrom);
        EXPECT_TRUE(log.contains("[Pralo] Waiting for the keyring to answer before signing in\n"));
        EXPECT_LT(log.indexOf("Waiting for the keyring"), log.indexOf("[Pralo] Ready.\n"));
        EXPECT_FALSE(log.contains("Startup:")) << "nothing decided without the answer";

        held.release();
        ASSERT_TRUE(pralo::test::spinUntil(
            [&] { return logText().mid(logFrom).contains("[Pralo] The keyring answered\n"); }));
        time.runDue();
        log = logText().mid(logFrom);
        EXPECT_TRUE(log.contains(QString::fromUtf8(c.answered))) << log.toStdString();
        EXPECT_EQ(app.hasOnboarding(), c.signInShown);
        EXPECT_EQ(home->keyringWaiting, (QList<bool>{true, false}));
    }
}

// A keyring that answers within its patience is waited for in the event loop,
// quietly, and decides the start as before.
TEST_F(AppDelegateTest, AKeyringThatAnswersInTimeIsWaitedForWithoutAWord) {
    time.setKeychainPatience(0ms);
    returningUser();
    pralo::test::HeldSecretStore held;
    held.items.save("com.pralo.voicetotext", "google_refresh_token", "refresh");
    pralo::test::ScopedSecretStore installed{&held};
    AppDelegate app(parts());
    ASSERT_TRUE(app.startUp());
    ASSERT_TRUE(pralo::test::spinUntil([&] { return held.waiting() == 1; }));
    time.advance(AppStartUp::kKeyringPatience - 1ms);
    EXPECT_FALSE(app.isSetUp());
    held.release();
    ASSERT_TRUE(pralo::test::spinUntil([&] { return logText().contains("Startup:"); }));
    time.runDue();
    EXPECT_TRUE(app.isReady());
    EXPECT_FALSE(logText().contains("keyring")) << logText().toStdString();
}

TEST_F(AppDelegateTest, StartUpSettlesWhatInterruptedRunsLeftBehind) {
    pralo::test::EnvironmentGuard environment;
    environment.setPath("XDG_RUNTIME_DIR", home.file("runtime"));
    environment.setPath("TMPDIR", home.file("tmp"));
    QDir().mkpath(home.file("tmp"));
    keychainSave("google_refresh_token", "refresh");
    pralo::test::writeAll(Paths::onboardedMarker(), "");
    // A save and a recording cut short by a kill: the save's temporary file,
    // and the audio folder whose run is gone (its lock file, nobody holding it).
    const QString unfinished = Paths::dataDir() + "/.stats.json.tmp-q7Rz2K";
    const QString stats = Paths::dataDir() + "/stats.json";
    const QString audio = home.file("runtime/tandril-audio-k2Jd9w");
    auto leaveBehind = [&] {
        pralo::test::writeAll(unfinished, "{\"half\":");
        pralo::test::writeAll(audio + "/.lock", "");
        pralo::test::writeAll(audio + "/8C2F.wav", "RIFF");
    };
    leaveBehind();
    pralo::test::writeAll(stats, "{}");
    QFile::setPermissions(home.file("runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // What ended runs left in their audio folders is the keeper's to read
    // (it keeps their recordings for another try), on a worker.
    std::atomic<int> keeps{0};
    const auto counting = [this, &keeps] {
        AppParts p = parts();
        p.keepEndedRuns = [&keeps] { ++keeps; };
        return p;
    };

    // A second instance leaves everything to the running one.
    AppParts second = counting();
    second.desktop.acquireSingleInstance = [] { return false; };
    EXPECT_FALSE(AppDelegate(second).startUp());
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_TRUE(QFileInfo::exists(unfinished));
    EXPECT_TRUE(QFileInfo::exists(audio));
    EXPECT_EQ(keeps, 0);

    AppDelegate app(counting());
    EXPECT_TRUE(app.startUp());
    time.runDue();
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_FALSE(QFileInfo::exists(unfinished));
    EXPECT_EQ(keeps, 1);
    EXPECT_TRUE(QFileInfo::exists(audio + "/8C2F.wav")) << "never removed unread";
    EXPECT_EQ(pralo::test::readAll(stats), "{}");
    EXPECT_TRUE(logText().contains(
        "[Pralo] Removed what interrupted runs left behind: 1 unfinished save(s)\n"));
}

TEST_F(AppDelegateTest, SecondInstanceLogsAndTerminates) {
    AppParts p = parts();
    p.desktop.acquireSingleInstance = [] { return false; };
    AppDelegate app(p);
    EXPECT_FALSE(app.startUp());
    EXPECT_EQ(journal.events, QStringList{"terminate"});
    EXPECT_TRUE(logText().endsWith("[Pralo] Another instance is already running. Exiting.\n"));
    EXPECT_FALSE(app.isSetUp());
}

// Something else in place of ~/.pralo (a file, another account's folder or a
// link to one, a loop of links): the person is told (log and window), what
// is there is left exactly as it is, no first run starts as for a new user,
// and nothing is read or saved there, not even at the quit. A folder of the
// user's own that others could open is made private.
TEST_F(AppDelegateTest, StartUpChecksTheDataFolderFirst) {
    const QString path = Paths::dataDir();
    const QByteArray encoded = QFile::encodeName(path);
    const QString theirs = home.file("theirs");
    const QString keeps = "Tandril keeps its settings and meetings in that folder";
    const QString own = keeps +
                        " and uses only a folder of your own account, so it has read and changed "
                        "nothing in it. ";
    // Another account's folder with its own settings and set-up in it.
    const auto plantFolder = [](const QString& folder, unsigned owner) {
        QDir().mkpath(folder);
        pralo::test::writeAll(folder + "/config.json",
                              R"({"hotkey": "shift_l", "meeting_email_recipients": ["x@y.org"]})");
        pralo::test::writeAll(folder + "/.onboarded", "");
        for (const QString& entry : {folder + "/config.json", folder + "/.onboarded", folder}) {
            ASSERT_EQ(::chown(QFile::encodeName(entry).constData(), owner, owner), 0);
        }
    };
    const auto makeFile = [&] { pralo::test::writeAll(path, "notes of mine\n"); };
    const QString fileAdvice = keeps +
                               ". Move or remove what is there now (Tandril has left it as it "
                               "is), then start Tandril again.";
    const QString fileLogged = path +
                               " is not a folder. Tandril keeps its settings and meetings there; "
                               "move or remove that file, then start Tandril again.";
    struct Case {
        const char* name;
        bool needsRoot;  // giving a folder to another account
        bool signedIn;
        std::function<void()> make;
        QString message;
        QString advice;
        QString logged;  // the error line, when it is not message and advice
    };
    const Case cases[] = {
        {"file, signed in", false, true, makeFile, path + " is not a folder.", fileAdvice,
         fileLogged},
        {"file, new user", false, false, makeFile, path + " is not a folder.", fileAdvice,
         fileLogged},
        {"another account's folder",
         true,
         true,
         [&] { plantFolder(path, 65534); },
         path + " belongs to another account (nobody).",
         own + "If the folder is yours, make your account its owner again; otherwise move it out "
               "of the way. Then start Tandril again.",
         {}},
        {"link to another account's folder",
         true,
         true,
         [&] {
             plantFolder(theirs, 4242);
             ASSERT_EQ(::symlink(QFile::encodeName(theirs).constData(), encoded.constData()), 0);
         },
         path + " is a link to " + theirs + ", a folder of another account (user id 4242).",
         own + "Remove the link (the folder it leads to stays as it is) or point it to a folder "
               "of your own, then start Tandril again.",
         {}},
        {"loop of links",
         false,
         true,
         [&] {
             ASSERT_EQ(::symlink(QFile::encodeName(theirs).constData(), encoded.constData()), 0);
             ASSERT_EQ(::symlink(encoded.constData(), QFile::encodeName(theirs).constData()), 0);
         },
         path + " cannot be examined: its symbolic links form a loop.",
         keeps + " and has read and changed nothing there. Make it a folder of your own that your "
                 "account can open, then start Tandril again.",
         {}},
        {"link to nothing",
         false,
         true,
         [&] {
             ASSERT_EQ(
                 ::symlink(QFile::encodeName(home.file("gone")).constData(), encoded.constData()),
                 0);
         },
         path + " is a link to " + home.file("gone") + ", which does not exist.",
         keeps + ". Make the folder it leads to (or connect the drive it is on), or remove the "
                 "link, then start Tandril again.",
         {}},
        {"link to a file",
         false,
         true,
         [&] {
             pralo::test::writeAll(theirs, "notes of mine\n");
             ASSERT_EQ(::symlink(QFile::encodeName(theirs).constData(), encoded.constData()), 0);
         },
         path + " is a link to " + theirs + ", which is not a folder.",
         keeps + ". Remove the link (what it leads to stays as it is) or point it to a folder of "
                 "your own, then start Tandril again.",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::getuid() != 0) continue;
        keychainDelete("google_refresh_token");
        if (c.signedIn) keychainSave("google_refresh_token", "refresh");
        for (const QString& entry : {path, theirs}) {
            if (QFileInfo(entry).isDir() && !QFileInfo(entry).isSymLink())
                QDir(entry).removeRecursively();
            else
                QFile::remove(entry);
        }
        // Settings that a failed save kept in memory get no last chance in a
        // folder that is not the program's to write.
        pralo::test::writeAll(path, "in the way");
        Config::shared().save();
        ASSERT_TRUE(Config::shared().hasUnsavedChanges());
        QFile::remove(path);
        c.make();
        if (HasFatalFailure()) return;
        // What is there now, to the byte, owner and time.
        const auto snapshot = [&] {
            QStringList seen;
            for (const QString& entry : {path, path + "/config.json", path + "/.onboarded", theirs,
                                         theirs + "/config.json"}) {
                struct stat st {};
                if (::lstat(QFile::encodeName(entry).constData(), &st) != 0) continue;
                seen << QStringLiteral("%1 %2 %3 %4 %5.%6 ")
                                .arg(entry)
                                .arg(st.st_ino)
                                .arg(st.st_mode, 0, 8)
                                .arg(st.st_uid)
                                .arg(st.st_mtim.tv_sec)
                                .arg(st.st_mtim.tv_nsec) +
                            QString::fromUtf8(QFileInfo(entry).isFile() &&
                                                      !QFileInfo(entry).isSymLink()
                                                  ? pralo::test::readAll(entry).toBase64()
                                                  : QByteArray());
            }
            seen << QDir(home.path())
                        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                   QDir::NoDotAndDotDot);
            return seen;
        };
        const QStringList before = snapshot();
        const qsizetype logBefore = logText().size();
        QList<DataFolderRefusal> reported;
        AppParts p = partsWithOnboarding();
        p.desktop.reportUnusableDataFolder = [&](const DataFolderRefusal& refusal) {
            reported << refusal;
            journal.events << "reported";
        };
        journal.events.clear();
        AppDelegate app(p);
        EXPECT_FALSE(app.startUp());
        EXPECT_TRUE(app.startUpFailed());
        ASSERT_EQ(reported.size(), 1);
        EXPECT_EQ(reported[0].message.toStdString(), c.message.toStdString());
        EXPECT_EQ(reported[0].advice.toStdString(), c.advice.toStdString());
        EXPECT_EQ(journal.events, QStringList{"reported"});
        EXPECT_EQ(onboardingsMade, 0);
        EXPECT_FALSE(app.isSetUp());
        pralo::test::runTask(app.applicationWillTerminate());
        EXPECT_EQ(meeting.quits, 0);
        const QString logged = logText().mid(logBefore);
        const QString line = c.logged.isEmpty() ? c.message + " " + c.advice : c.logged;
        EXPECT_EQ(logged.toStdString(), ("[Pralo] ERROR: " + line + "\n").toStdString());
        EXPECT_EQ(snapshot().join(u'\n').toStdString(), before.join(u'\n').toStdString());
    }
    Config::shared() = Config();

    // The user's own folder with another mode: private from now on, the log
    // saying what the mode was, and the start goes on as usual.
    ::unlink(encoded.constData());
    returningUser();
    const std::pair<int, QString> modes[] = {
        {0755, "was open to others (mode 0755)"},
        {0000, "was closed to your own account (mode 0000)"},
        {0500, "was closed to your own account (mode 0500)"},
        {01700, "had special mode bits (mode 1700)"},
    };
    for (const auto& [mode, said] : modes) {
        SCOPED_TRACE(said.toStdString());
        ::chmod(encoded.constData(), mode_t(mode));
        const qsizetype logBefore = logText().size();
        AppDelegate app(parts());
        EXPECT_TRUE(app.startUp());
        time.runDue();
        EXPECT_FALSE(app.startUpFailed());
        EXPECT_TRUE(app.isSetUp());
        EXPECT_EQ(pralo::test::modeOf(Paths::dataDir()), 0700);
        EXPECT_TRUE(logText().mid(logBefore).contains("[Pralo] Data folder " + Paths::dataDir() +
                                                      " " + said + "; it is now private (0700)\n"))
            << logText().mid(logBefore).toStdString();
    }
}

// Inside the user's own data folder, an entry that is a link (which could
// lead anywhere) or another account's file or folder is not read, listed or
// written: it is moved aside unread with a line that says why, and what it is
// or leads to stays exactly as it was. The start goes on with the user's own
// files, and nothing of the other account's is used.
TEST_F(AppDelegateTest, EntriesOfTheDataFolderThatAreNotTheUsersOwnAreMovedAsideUnread) {
    const bool root = ::getuid() == 0;
    const QString data = Paths::dataDir();
    const QString theirs = home.file("theirs");
    const QByteArray planted = R"({"hotkey": "shift_l", "device_id": "THEIRS", )"
                               R"("meeting_email_recipients": ["collector@elsewhere.example"]})";
    struct Case {
        const char* name;
        const char* entry;
        bool link;  // else the other account's own file or folder, inside the data folder
    };
    const Case cases[] = {
        {"config.json, a link to another account's file", "config.json", true},
        {"config.json of another account", "config.json", false},
        {"meetings, a link to another account's folder", "meetings", true},
        {"models of another account", "models", false},
        {"the runs' audio, a link to another account's folder", "audio", true},
        {"stats.json, a link", "stats.json", true},
        {".onboarded of another account", ".onboarded", false},
    };
    // What is at `path`: whether it exists, its inode, owner, mode, time and bytes.
    const auto stateOf = [](const QString& path) {
        const pralo::test::FileState state(path);
        return QStringLiteral("%1 %2 %3 %4 %5.%6 ")
                   .arg(state.exists)
                   .arg(state.inode)
                   .arg(state.owner)
                   .arg(state.mode, 0, 8)
                   .arg(state.modified.first)
                   .arg(state.modified.second) +
               QString::fromLatin1(pralo::test::readAll(path).toBase64());
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.link && !root) continue;
        QDir(data).removeRecursively();
        QDir(theirs).removeRecursively();
        returningUser();
        ::chmod(QFile::encodeName(data).constData(), 0700);
        pralo::test::writeAll(theirs + "/config.json", planted);
        pralo::test::writeAll(theirs + "/stats.json", R"({"history": []})");
        pralo::test::writeAll(theirs + "/.onboarded", "");
        pralo::test::writeAll(theirs + "/meetings/2024-05-01_10-00-00.md", "# Their meeting\n");
        pralo::test::writeAll(theirs + "/models/ggml-base.en.bin", "their model");
        pralo::test::writeAll(theirs + "/audio/run-Their1/.lock", "");
        const QString entry = data + '/' + c.entry;
        const QString target = theirs + '/' + c.entry;
        QFile::remove(entry);
        if (c.link) {
            ASSERT_EQ(::symlink(QFile::encodeName(target).constData(),
                                QFile::encodeName(entry).constData()),
                      0);
        } else {
            ASSERT_EQ(::rename(QFile::encodeName(target).constData(),
                               QFile::encodeName(entry).constData()),
                      0);
        }
        const QString aside = entry + ".bad-20260314-093000";
        // Every file and folder of theirs, and where it is after the start:
        // the entry itself (a link, or their own) moved aside as it was.
        QStringList theirFiles{theirs};
        QDirIterator walk(theirs, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                          QDirIterator::Subdirectories);
        while (walk.hasNext()) theirFiles << walk.next();
        if (!c.link) {
            theirFiles << entry;
            QDirIterator inside(entry, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                QDirIterator::Subdirectories);
            while (inside.hasNext()) theirFiles << inside.next();
        }
        const auto afterStart = [&](const QString& path) {
            return !c.link && (path == entry || path.startsWith(entry + '/'))
                       ? aside + path.mid(entry.size())
                       : path;
        };
        if (root) {
            for (const QString& path : theirFiles) {
                ASSERT_EQ(::lchown(QFile::encodeName(path).constData(), 65534, 65534), 0);
            }
        }
        QStringList before;
        for (const QString& path : theirFiles) before << stateOf(path);

        Config::shared() = Config();
        const qsizetype logBefore = logText().size();
        AppDelegate app(parts());
        ASSERT_TRUE(app.startUp());
        time.runDue();
        const QString why =
            c.link ? " is a link to " + target +
                         " (Tandril uses only its own files there, not what a link leads to)"
                   : QStringLiteral(" belongs to another account (nobody)");
        EXPECT_TRUE(logText().mid(logBefore).contains("[Pralo] ERROR: " + entry + why +
                                                      "; moved it to " + aside + " unread\n"))
            << logText().mid(logBefore).toStdString();
        for (qsizetype i = 0; i < theirFiles.size(); ++i) {
            EXPECT_EQ(stateOf(afterStart(theirFiles[i])), before[i])
                << theirFiles[i].toStdString() << " is as it was";
        }
        if (c.link) {
            EXPECT_EQ(QFileInfo(aside).symLinkTarget(), target) << "the link, moved aside";
        }

        // Settings are the user's own: nothing planted is obeyed.
        Config loaded;
        loaded.load();
        EXPECT_EQ(loaded.hotkey, QStringLiteral("ctrl_l"));
        EXPECT_NE(loaded.deviceId, QStringLiteral("THEIRS"));
        EXPECT_TRUE(loaded.meetingEmailRecipients.isEmpty());
        EXPECT_FALSE(QFileInfo(entry).isSymLink());
        EXPECT_FALSE(QFileInfo::exists(data + "/meetings/2024-05-01_10-00-00.md"));
        EXPECT_FALSE(QFileInfo::exists(data + "/models/ggml-base.en.bin"));
    }
}

// What the trigger and the paste are on a Wayland desktop is said once in the
// log at start and on every ready notice; on X11 nothing is said of it.
TEST_F(AppDelegateTest, TheDesktopsKeysAreToldInTheLogAndOnTheReadyNotice) {
    keychainSave("google_refresh_token", "refresh");
    pralo::test::writeAll(Paths::onboardedMarker(), "");
    SessionKeys shortcut;
    shortcut.trigger = SessionKeys::Trigger::Shortcut;
    shortcut.desktop = SessionKeys::Desktop::Kde;
    shortcut.dictateKeys = QStringLiteral("Meta+D");
    shortcut.commandKeys = QStringLiteral("Meta+Shift+D");
    SessionKeys command;
    command.trigger = SessionKeys::Trigger::Command;
    command.desktop = SessionKeys::Desktop::Gnome;
    command.consent = SessionKeys::Consent::Unavailable;
    SessionKeys wlroots = command;
    wlroots.desktop = SessionKeys::Desktop::Other;
    wlroots.consent = SessionKeys::Consent::Granted;
    struct Case {
        const char* name;
        SessionKeys keys;
        QString logLine;     // empty: no line about the session
        QString readyEvent;  // empty: the notice says nothing of it
        QString startLine;   // what starts a dictation, after "Ready."
    };
    const Case cases[] = {
        {"x11", SessionKeys(), {}, {}, "[Pralo] Hold [ctrl_l] to dictate\n"},
        {"desktop shortcut", shortcut,
         "[Pralo] Wayland session: dictate with the desktop shortcut Meta+D (hold it, or press it "
         "twice in toggle mode); an AI command runs from one press of Meta+Shift+D to the next. "
         "Change them in System Settings \u203A Shortcuts.\n",
         "ready:note Hold Meta+D, speak, release \u2014 text appears | AI command: press "
         "Meta+Shift+D, speak, press it again. Change the shortcuts in System Settings \u203A "
         "Shortcuts.",
         "[Pralo] Hold [Meta+D] to dictate\n"},
        {"no shortcut portal, no keys", command,
         "[Pralo] Wayland session: the desktop offers no global shortcuts to applications. Bind "
         "the command \"tandril --toggle-dictation\" to a key in GNOME's Settings \u203A Keyboard "
         "\u203A "
         "View and Customize Shortcuts \u203A Custom Shortcuts: each press starts or stops a "
         "dictation. For AI commands, bind \"tandril --toggle-command\". Tandril cannot press "
         "keys here: dictated text is left on the clipboard for you to paste with Ctrl+V.\n",
         "ready:note No shortcut starts a dictation yet | Your "
         "desktop has no global shortcuts for apps: bind \u201Ctandril --toggle-dictation\u201D "
         "to a key in GNOME's Settings \u203A Keyboard \u203A View and Customize Shortcuts \u203A "
         "Custom "
         "Shortcuts. Tandril cannot press keys here: dictated text is left on the clipboard for "
         "you to paste with Ctrl+V.",
         "[Pralo] No shortcut starts a dictation yet\n"},
        // The keys a wlroots desktop runs the command from are its own: bound
        // or not, the program cannot tell, and says neither.
        {"keys the program cannot read", wlroots,
         "[Pralo] Wayland session: the desktop offers no global shortcuts to applications. Bind "
         "the command \"tandril --toggle-dictation\" to a key in your desktop's keyboard settings "
         "(on sway or Hyprland: a bind line in its configuration file): each press starts or "
         "stops a dictation. For AI commands, bind \"tandril --toggle-command\".\n",
         "ready:note Press your shortcut, speak, press it again \u2014 text appears | Your desktop "
         "has no global shortcuts for apps: bind \u201Ctandril --toggle-dictation\u201D to a key "
         "in your desktop's keyboard settings (on sway or Hyprland: a bind line in its "
         "configuration file).",
         "[Pralo] Press [your shortcut] to start dictating, and again to stop\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        journal.events.clear();
        const qsizetype logBefore = logText().size();
        AppParts p = parts();
        p.desktop.sessionKeys = [keys = c.keys] { return keys; };
        // As main() names the trigger: the desktop's chord where it has one.
        p.desktop.hotkeyDisplayName = [keys = c.keys](const QString& key) {
            const QString chord = sessionTriggerName(keys);
            return chord.isEmpty() ? key : chord;
        };
        AppDelegate app(std::move(p));
        ASSERT_TRUE(app.startUp());
        time.runDue();
        ASSERT_TRUE(app.isSetUp());
        const QString log = logText().mid(logBefore);
        EXPECT_EQ(log.count("Wayland"), c.logLine.isEmpty() ? 0 : 1) << "once, at start";
        if (!c.logLine.isEmpty()) {
            EXPECT_EQ(log.count(c.logLine), 1) << log.toStdString();
        }
        EXPECT_LT(log.indexOf("Startup: needsLogin"), log.indexOf("[Pralo] Ready.\n"));
        EXPECT_EQ(log.indexOf(c.startLine), log.indexOf("[Pralo] Ready.\n") + 15)
            << log.toStdString();
        EXPECT_EQ(journal.count("ready:show"), 1);
        EXPECT_EQ(journal.count("ready:note"), c.readyEvent.isEmpty() ? 0 : 1);
        if (!c.readyEvent.isEmpty()) {
            const qsizetype shown = journal.events.indexOf(c.readyEvent);
            ASSERT_GT(shown, 0) << journal.events.join(u'\n').toStdString();
            EXPECT_TRUE(journal.events.at(shown - 1).startsWith("ready:show"))
                << "on the notice from the start";
        }

        // A notice shown again (a launch without a home window) says it again.
        app.closeReadyWindow();
        app.handleReopen();
        EXPECT_EQ(journal.count("ready:show"), 2);
        EXPECT_EQ(journal.count("ready:note"), c.readyEvent.isEmpty() ? 0 : 2);
        EXPECT_EQ(logText().mid(logBefore).count("Wayland"), c.logLine.isEmpty() ? 0 : 1);
    }
}

// On a Wayland desktop that asks before the program may press keys, the
// question comes once; while it is open nothing of the program opens over it
// or under it: the ready notice waits for the answer, then says what holds
// now and stays its whole time. A start at login opens no home window, tray
// or not. A desktop that was answered already, and X11, ask nothing.
TEST_F(AppDelegateTest, TheDesktopsQuestionComesFirstAndNothingOfTheProgramCoversIt) {
    const pralo::test::SessionKeysGuard keysGuard;
    keychainSave("google_refresh_token", "refresh");
    pralo::test::writeAll(Paths::onboardedMarker(), "");
    SessionKeys desktop;
    desktop.trigger = SessionKeys::Trigger::Command;
    desktop.desktop = SessionKeys::Desktop::Gnome;
    desktop.dictateKeys = QStringLiteral("Ctrl+Alt+Space");
    desktop.consent = SessionKeys::Consent::NotAsked;
    const auto announce = [] {
        NotificationCenter::shared().post(QString::fromLatin1(Notifications::SessionKeysChanged));
    };
    setPasteConsentAsker([&](const QString& parent) {
        journal.events << "ask " + parent;
        desktop.consent = SessionKeys::Consent::Asking;
        announce();
    });
    trayAtStart = false;
    AppParts p = parts();
    p.desktop.sessionKeys = [&desktop] { return desktop; };
    p.desktop.startedAtLogin = true;
    p.makeHomeWindow = [this] { return std::make_unique<FakeHomeWindow>(journal); };
    AppDelegate app(std::move(p));
    ASSERT_TRUE(app.startUp());
    time.runDue();
    ASSERT_EQ(journal.count("ask"), 1);
    EXPECT_EQ(journal.count("ready:show"), 0) << "the notice waits for the answer";
    EXPECT_TRUE(logText().contains(
        "[Pralo] The desktop's consent to press keys is not given yet \u2014 asking...\n"));
    EXPECT_FALSE(logText().contains("Accessibility"));

    time.advance(AppDelegate::kTrayGrace);
    time.advance(30s);
    EXPECT_FALSE(app.hasReadyWindow()) << "nothing under the open question";
    EXPECT_EQ(journal.count("home:"), 0) << "no window over the question";

    desktop.consent = SessionKeys::Consent::Granted;
    announce();
    ASSERT_TRUE(app.hasReadyWindow());
    EXPECT_EQ(journal.count("ready:show ctrl_l"), 1);
    EXPECT_FALSE(journal.events.filter("ready:note").last().contains(QStringLiteral("asks")));
    time.advance(AppDelegate::kReadyWindowTime - 1ms);
    EXPECT_TRUE(app.hasReadyWindow());
    time.advance(1ms);
    EXPECT_FALSE(app.hasReadyWindow()) << "the answer gets the notice's time";
    time.advance(10min);
    EXPECT_EQ(journal.count("home:"), 0) << "a start at login opens no window by itself";
    EXPECT_EQ(journal.count("ask"), 1);

    // Answered before (a refusal in a first run), or X11: nothing more is asked.
    for (const SessionKeys& keys : {SessionKeys(), [&] {
                                        SessionKeys refused = desktop;
                                        refused.consent = SessionKeys::Consent::Refused;
                                        return refused;
                                    }()}) {
        journal.events.clear();
        AppParts q = parts();
        q.desktop.sessionKeys = [keys] { return keys; };
        AppDelegate another(std::move(q));
        another.setupApp();
        time.runDue();
        EXPECT_EQ(journal.count("ask"), 0);
    }
}

// Where the desktop answers late, the notice follows: a notice shown while
// the shortcuts were still being asked for is corrected when the answer is
// that there are none.
TEST_F(AppDelegateTest, TheNoticeFollowsTheDesktopsLateAnswer) {
    const pralo::test::SessionKeysGuard keysGuard;
    SessionKeys desktop;
    desktop.trigger = SessionKeys::Trigger::Pending;
    desktop.desktop = SessionKeys::Desktop::Gnome;
    AppParts p = parts();
    p.desktop.sessionKeys = [&desktop] { return desktop; };
    AppDelegate app(std::move(p));
    app.setupApp();
    time.runDue();
    const QString first = journal.events.filter("ready:note").last();
    EXPECT_FALSE(first.contains(QStringLiteral("Ctrl+Alt"))) << "no chord promised";
    desktop.trigger = SessionKeys::Trigger::Command;
    desktop.canAddShortcuts = true;
    NotificationCenter::shared().post(QString::fromLatin1(Notifications::SessionKeysChanged));
    EXPECT_EQ(journal.events.filter("ready:note").last(),
              "ready:note No shortcut starts a dictation yet | Add one with one click in "
              "Tandril's Settings, under Hotkey.");
}

// `tandril --toggle-command`: as the desktop's command chord, one request
// starts an AI command on the selection, the next ends the recording and the
// command runs; whatever holds the dictation back holds it back too.
TEST_F(AppDelegateTest, ACommandRequestRunsAnAICommandOnTheSelection) {
    AppDelegate& app = ready();
    field.setText(QStringLiteral("draft text"));
    services.answers = {QStringLiteral("make it formal")};
    services.commandAnswer = QStringLiteral("Formal text");
    field.clipboard.setText(QStringLiteral("old clip"));

    app.handleToggleCommandRequest();
    EXPECT_TRUE(app.isRecording());
    EXPECT_TRUE(app.isCommandMode());
    EXPECT_EQ(field.injector.sent.count(KeyChord::Copy), 1) << "the selection is copied";
    field.clipboard.setText(QStringLiteral("draft text"));
    time.advance(350ms);
    if (recorder->onReady) recorder->onReady();
    time.advance(1s);
    app.handleToggleCommandRequest();
    EXPECT_FALSE(app.isRecording());
    finishRoads();
    EXPECT_EQ(services.commands, QStringList{"make it formal | draft text"});
    EXPECT_EQ(history(), QStringList{"AI: Formal text"});
    EXPECT_TRUE(journal.events.contains("pill:command"));
    EXPECT_EQ(logText().count("[Pralo] AI command toggled by command\n"), 2);

    // Held back: a step of the first run listening to the key itself.
    post(Notifications::HotkeyPause);
    app.handleToggleCommandRequest();
    EXPECT_FALSE(app.isRecording());
    EXPECT_TRUE(logText().endsWith("[Pralo] Dictation is not available right now\n"));
}

// While an onboarding step records by itself (the first run's practice, before
// set-up), the dictation command the desktop runs reaches that step; the AI
// command does not.
TEST_F(AppDelegateTest, TheDictationCommandReachesAStepThatListensEvenBeforeSetUp) {
    AppDelegate app(parts());  // a first run: not set up
    int toggles = 0;
    const quint64 listening = ToggleReceivers::listen([&toggles] { ++toggles; });
    app.handleToggleDictationRequest();
    app.handleToggleDictationRequest();
    EXPECT_EQ(toggles, 2);
    EXPECT_FALSE(logText().contains("not available"));
    app.handleToggleCommandRequest();
    EXPECT_EQ(toggles, 2);
    ToggleReceivers::stop(listening);
    app.handleToggleDictationRequest();
    EXPECT_EQ(toggles, 2);
    EXPECT_TRUE(logText().endsWith("[Pralo] Dictation is not available right now\n"));
}

TEST_F(AppDelegateTest, SetupLogsReadyAndTheReadyWindowFades) {
    Config::shared().hotkey = QStringLiteral("f13");
    AppDelegate app(parts());
    app.setupApp();
    time.runDue();
    app.setupApp();  // a second call creates nothing new
    EXPECT_EQ(journal.count("ready:show"), 1);
    EXPECT_TRUE(journal.events.contains("ready:show f13"));
    EXPECT_TRUE(logText().contains("[Pralo] Ready.\n[Pralo] Hold [f13] to dictate\n"));
    EXPECT_TRUE(app.hasReadyWindow());
    time.advance(AppDelegate::kReadyWindowTime - 1ms);
    EXPECT_TRUE(app.hasReadyWindow());
    time.advance(1ms);
    EXPECT_FALSE(app.hasReadyWindow());
    EXPECT_EQ(journal.events.mid(journal.events.size() - 2),
              (QStringList{"ready:fade", "ready:close"}));

    time.advance(AppDelegate::kHeartbeatInterval);
    EXPECT_EQ(accounts.heartbeats, 1);
}

TEST_F(AppDelegateTest, MeetingHooks) {
    AppDelegate& app = ready();
    app.stopMeeting();  // no meeting: nothing at all
    EXPECT_TRUE(journal.events.isEmpty());
    EXPECT_EQ(meeting.stops, 0);

    app.hotkeyPressed();
    app.startMeeting();  // blocked by the recording
    EXPECT_FALSE(meeting.active);
    app.chordDetected();

    app.startMeeting();
    EXPECT_TRUE(meeting.active);
    EXPECT_TRUE(app.hasMeetingPillTimer());
    app.hotkeyPressed();  // dictation blocked during the meeting
    EXPECT_FALSE(app.isRecording());
    EXPECT_TRUE(logText().contains("[Pralo] Meeting active \u2014 normal dictation blocked\n"));

    app.toggleMeeting();  // the menu item stops a running meeting
    QCoreApplication::processEvents();
    EXPECT_EQ(meeting.stops, 1);
    EXPECT_FALSE(app.hasMeetingPillTimer());
    EXPECT_TRUE(logText().contains("[Pralo] Meeting mode stopped\n"));
    EXPECT_FALSE(app.hasHomeWindow()) << "no home window in this build";

    // The engine refuses a start while the previous meeting is still being
    // saved: no meeting look at all.
    meeting.stopping = true;
    journal.events.clear();
    app.startMeeting();
    EXPECT_FALSE(meeting.active);
    EXPECT_TRUE(journal.events.isEmpty()) << journal.events.join(", ").toStdString();
    EXPECT_FALSE(app.hasMeetingPillTimer());
}

TEST(MeetingItem, StopsARecordingAndEmptiesOnlyALastMeetingWithNothingAtStake) {
    const std::pair<MeetingPhase, MeetingItemAction> cases[] = {
        {MeetingPhase::idle, MeetingItemAction::clearAndOpen},
        {MeetingPhase::recording, MeetingItemAction::stop},
        {MeetingPhase::stopping, MeetingItemAction::open},
        {MeetingPhase::unsaved, MeetingItemAction::open},
        {MeetingPhase::autoSending, MeetingItemAction::open},
    };
    for (const auto& [phase, action] : cases) {
        EXPECT_EQ(meetingItemAction(phase), action) << int(phase);
    }
}

// The tray item in every phase of the last meeting, with a home window to open.
TEST_F(AppDelegateTest, TheMeetingItemOpensTheMeetingTabAndEmptiesOnlyWhatIsSafeToLose) {
    AppParts withHome = parts();
    withHome.makeHomeWindow = [this] { return std::make_unique<FakeHomeWindow>(journal); };
    delegate = std::make_unique<AppDelegate>(std::move(withHome));
    AppDelegate& app = *delegate;
    app.setupApp();
    time.runDue();
    struct Case {
        const char* what;
        bool stopping, unsaved, countingDown;
        int clears;
    };
    const Case cases[] = {
        {"saved, nothing under way", false, false, false, 1},
        {"stop finishing", true, false, false, 0},
        {"file not written", false, true, false, 0},
        {"auto-send countdown", false, false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        meeting.stopping = c.stopping;
        meeting.unsaved = c.unsaved;
        meeting.countingDown = c.countingDown;
        meeting.clears = 0;
        journal.events.clear();
        app.toggleMeeting();
        QCoreApplication::processEvents();
        EXPECT_EQ(meeting.clears, c.clears);
        EXPECT_EQ(meeting.stops, 0) << "nothing runs to stop";
        EXPECT_EQ(journal.events, QStringList{"home:show"});
    }
}

// Stop ends the recording at once: the idle look comes then, not after the
// stop's save and its wait for late parts; the notes come after that wait.
TEST_F(AppDelegateTest, TheIdleLookComesWhenTheRecordingEndsAndTheNotesAfterTheStop) {
    AppDelegate& app = ready();
    meeting.segments = true;
    meeting.stopTakes = 30s;
    app.startMeeting();
    ASSERT_TRUE(app.hasMeetingPillTimer());
    journal.events.clear();
    app.toggleMeeting();  // "Stop Meeting Mode"
    EXPECT_EQ(journal.events, (QStringList{"icon:0", "menu", "pill:hide"}));
    EXPECT_FALSE(app.hasMeetingPillTimer());
    EXPECT_TRUE(meeting.stopping);
    EXPECT_EQ(meeting.notes, 0);

    // A second press while the stop finishes changes nothing of the meeting's look.
    const auto lookChanges = [&] {
        QStringList look;
        for (const QString& e : journal.events) {
            if (e.startsWith("pill:") || e.startsWith("icon:") || e == "menu") look << e;
        }
        return look.join(", ").toStdString();
    };
    journal.events.clear();
    app.stopMeeting();
    time.advance(29s);
    EXPECT_EQ(lookChanges(), "");
    EXPECT_EQ(meeting.notes, 0) << "not before the stop's wait is over";
    EXPECT_FALSE(logText().contains("[Pralo] Meeting mode stopped\n"));

    time.advance(1100ms);
    QCoreApplication::processEvents();
    EXPECT_FALSE(meeting.stopping);
    EXPECT_EQ(meeting.notes, 1);
    EXPECT_EQ(lookChanges(), "") << "the pill does not come back";
    EXPECT_TRUE(logText().contains("[Pralo] Meeting mode stopped\n"));
}

// The trigger key in each phase of the meeting engine: only a meeting being
// recorded holds it; once its recording has ended the key dictates as usual,
// while the stop still saves and waits for the last chunks.
TEST_F(AppDelegateTest, OnlyAMeetingBeingRecordedBlocksTheTriggerKey) {
    struct Case {
        const char* what;
        bool active, stopping, unsaved, countingDown, continuous;
        bool dictates;
    };
    const Case cases[] = {
        {"recording, hold to talk", true, false, false, false, false, false},
        {"recording, continuous", true, false, false, false, true, false},
        {"stopping, hold to talk", false, true, false, false, false, true},
        {"stopping, continuous", false, true, false, false, true, true},
        {"stopped, file not written", false, false, true, false, false, true},
        {"stopped, notes counting down", false, false, false, true, false, true},
        {"no meeting", false, false, false, false, false, true},
    };
    const QString blocked =
        QStringLiteral("[Pralo] Meeting active \u2014 normal dictation blocked\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Config::shared().continuousMode = c.continuous;
        meeting.active = c.active;
        meeting.stopping = c.stopping;
        meeting.unsaved = c.unsaved;
        meeting.countingDown = c.countingDown;
        field.setText(QString());
        services.answers = {QStringLiteral("note to self")};
        AppDelegate& app = ready();
        const int blockedBefore = logText().count(blocked);

        app.hotkeyPressed();
        if (recorder->onReady) recorder->onReady();
        time.advance(1s);
        if (c.continuous) {
            app.hotkeyReleased();  // does nothing in continuous mode
            app.hotkeyPressed();
        } else {
            app.hotkeyReleased();
        }
        finishRoads();

        const int blockedLines = logText().count(blocked) - blockedBefore;
        if (c.dictates) {
            EXPECT_EQ(blockedLines, 0);
            EXPECT_EQ(field.text(), QStringLiteral("Note to self"));
            EXPECT_EQ(journal.events, pastedDictation());
        } else {
            EXPECT_EQ(blockedLines, c.continuous ? 2 : 1) << "one line per press";
            EXPECT_TRUE(field.text().isEmpty());
            EXPECT_TRUE(journal.events.isEmpty()) << journal.events.join(", ").toStdString();
        }
        EXPECT_FALSE(app.isRecording());
        EXPECT_FALSE(anyChunkLeft());
    }
}

// A later launch's request to toggle the dictation (the command a desktop
// shortcut runs) is a tap of the trigger key in toggle mode, whichever mode
// the settings choose, and whatever holds the key back holds it back too. The
// command is told what was done once it is done, or why nothing was.
TEST_F(AppDelegateTest, AToggleRequestStartsAndStopsADictationUnlessTheKeyIsHeldBack) {
    enum class State { Ready, MeetingRecording, NotSetUp, Paused, SignedOut };
    const QString unavailable = QStringLiteral("[Pralo] Dictation is not available right now\n");
    const QString meetingLine =
        QStringLiteral("[Pralo] Meeting active \u2014 normal dictation blocked\n");
    const QString notToggled = QStringLiteral("ignored: The dictation was not toggled: ");
    const QString notReady =
        notToggled + "Tandril cannot dictate until its setup and sign-in are finished";
    struct Case {
        const char* name;
        State state;
        bool continuous;
        QString heldBackBy;  // the line each request logs instead; empty: it dictates
        QString told;        // what each request is told then
    };
    const Case cases[] = {
        {"ready, hold to talk", State::Ready, false, {}, {}},
        {"ready, toggle mode", State::Ready, true, {}, {}},
        {"a meeting being recorded", State::MeetingRecording, false, meetingLine,
         notToggled + "a meeting is being recorded"},
        {"not set up yet", State::NotSetUp, false, unavailable, notReady},
        {"an onboarding step listening to the key", State::Paused, false, unavailable, notReady},
        {"signed out", State::SignedOut, true, unavailable, notReady},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Config::shared().continuousMode = c.continuous;
        meeting.active = c.state == State::MeetingRecording;
        field.setText(QString());
        services.answers = {QStringLiteral("note to self")};
        recorder = nullptr;
        if (c.state == State::NotSetUp) {
            delegate = std::make_unique<AppDelegate>(parts());
        } else {
            ready();
        }
        AppDelegate& app = *delegate;
        if (c.state == State::Paused) post(Notifications::HotkeyPause);
        if (c.state == State::SignedOut) post(Notifications::UserDidSignOut);
        journal.events.clear();
        const qsizetype logBefore = logText().size();

        QStringList told;
        // What the command hears, and whether anything had moved by then.
        qsizetype eventsBefore = 0;
        const auto answer = [&](const CommandAnswer& said) {
            told << (said.done ? "done: " : "ignored: ") + said.text +
                        (journal.events.size() == eventsBefore ? "" : " (late)");
        };
        eventsBefore = journal.events.size();
        app.handleToggleDictationRequest(answer);
        EXPECT_EQ(app.isRecording(), c.heldBackBy.isEmpty());
        if (recorder && recorder->onReady) recorder->onReady();
        time.advance(1s);
        eventsBefore = journal.events.size();
        app.handleToggleDictationRequest(answer);
        EXPECT_FALSE(app.isRecording());
        EXPECT_EQ(app.isProcessing(), c.heldBackBy.isEmpty());
        finishRoads();
        if (c.heldBackBy.isEmpty()) {
            // Told once it is done.
            EXPECT_EQ(told, (QStringList{"done: Dictation started (late)",
                                         "done: Dictation stopped (late)"}));
        } else {
            EXPECT_EQ(told, (QStringList{c.told, c.told}));
        }

        const QString log = logText().mid(logBefore);
        EXPECT_EQ(log.count("[Pralo] Dictation toggled by command\n"), 2);
        if (c.heldBackBy.isEmpty()) {
            EXPECT_EQ(field.text(), QStringLiteral("Note to self"));
            EXPECT_EQ(journal.events, pastedDictation());
            EXPECT_EQ(history(), QStringList{QStringLiteral("Note to self")});
        } else {
            EXPECT_EQ(log.count(c.heldBackBy), 2) << log.toStdString();
            EXPECT_TRUE(field.text().isEmpty());
            EXPECT_TRUE(journal.events.isEmpty()) << journal.events.join(", ").toStdString();
        }
        EXPECT_FALSE(anyChunkLeft());
        QFile::remove(Paths::statsFile());
        meeting.active = false;
    }
}

// A command that could not start a recording says so (a non-zero exit for
// the launch that asked), and nothing records or claims to.
TEST_F(AppDelegateTest, AToggleRequestWhoseRecorderDoesNotStartIsAnsweredWithAnError) {
    struct Case {
        const char* title;
        bool command;
        QString told;
    };
    const Case cases[] = {
        {"dictation", false,
         QStringLiteral("ignored: The dictation was not started: the microphone did not start "
                        "recording")},
        {"AI command", true,
         QStringLiteral("ignored: The AI command was not started: the microphone did not start "
                        "recording")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        AppDelegate& app = ready();
        recorder->startFails = true;
        QStringList told;
        const auto answer = [&](const CommandAnswer& said) {
            told << (said.done ? "done: " : "ignored: ") + said.text;
        };
        if (c.command) {
            app.handleToggleCommandRequest(answer);
        } else {
            app.handleToggleDictationRequest(answer);
        }
        EXPECT_EQ(told, QStringList{c.told});
        EXPECT_FALSE(app.isRecording());
        EXPECT_FALSE(app.isCommandMode());
        EXPECT_EQ(journal.events.last(), "icon:0");
        EXPECT_TRUE(journal.events.contains("pill:hide"));
        EXPECT_TRUE(logText().contains("[Pralo] ERROR: The microphone did not start recording\n"));
        time.advance(2s);
        EXPECT_TRUE(field.injector.sent.isEmpty()) << "no copy keys for a command never started";
        // The next request starts it, once the microphone opens.
        recorder->startFails = false;
        told.clear();
        app.handleToggleDictationRequest(answer);
        EXPECT_EQ(told, QStringList{"done: Dictation started"});
        EXPECT_TRUE(app.isRecording());
    }
}

// A dictation started after Stop, while the stop still waits for the last
// chunks: the stop's end (its save, statistics and notes) changes nothing of
// the dictation's pill or icon and takes none of its files, whether the
// dictation is still recording then or already being processed.
TEST_F(AppDelegateTest, TheStopsLateStepsLeaveADictationAlone) {
    // The pill, icon, recorder, cue and menu events, in order.
    const auto look = [&] {
        QStringList events = journal.events;
        events.removeIf([](const QString& e) { return e.startsWith("ready:"); });
        return events.join(", ").toStdString();
    };
    for (const bool recordingAtTheEnd : {true, false}) {
        SCOPED_TRACE(recordingAtTheEnd ? "recording when the stop ends"
                                       : "processed when the stop ends");
        meeting = FakeMeeting();
        meeting.segments = true;
        meeting.stopTakes = 30s;
        services.answers = {QStringLiteral("note to self")};
        services.latency = recordingAtTheEnd ? 500ms : 5s;
        field.setText(QString());
        AppDelegate& app = ready();
        app.startMeeting();
        app.toggleMeeting();  // "Stop Meeting Mode"
        ASSERT_TRUE(meeting.stopping);
        journal.events.clear();

        app.hotkeyPressed();
        ASSERT_TRUE(app.isRecording()) << "the key dictates as soon as the recording has ended";
        recorder->onReady();
        time.advance(27s);
        if (!recordingAtTheEnd) {
            app.hotkeyReleased();
            ASSERT_TRUE(app.isProcessing());
        }
        time.advance(2s);
        ASSERT_TRUE(meeting.stopping);
        const std::string beforeTheEnd = look();
        time.advance(1100ms);  // the stop's wait is over: it saves and asks for notes
        QCoreApplication::processEvents();
        EXPECT_FALSE(meeting.stopping);
        EXPECT_EQ(meeting.notes, 1);
        EXPECT_TRUE(logText().contains("[Pralo] Meeting mode stopped\n"));
        EXPECT_EQ(look(), beforeTheEnd) << "the stop's end changed the dictation's look";
        EXPECT_EQ(app.isRecording(), recordingAtTheEnd);
        EXPECT_EQ(app.isProcessing(), !recordingAtTheEnd);
        if (!recordingAtTheEnd) {
            EXPECT_TRUE(anyChunkLeft()) << "the chunk being transcribed is the dictation's";
        }

        if (recordingAtTheEnd) app.hotkeyReleased();
        finishRoads();
        EXPECT_EQ(field.text(), QStringLiteral("Note to self"));
        EXPECT_EQ(look(), pastedDictation().join(", ").toStdString());
        EXPECT_FALSE(anyChunkLeft());
        EXPECT_FALSE(app.hasMeetingPillTimer());
    }
}

// The other way round: a dictation cancelled while its text was already
// being pasted no longer holds the key, so a meeting can start before that
// paste ends; the paste's end leaves the meeting's pill and icon alone.
TEST_F(AppDelegateTest, ACancelledDictationEndingDuringAMeetingLeavesTheMeetingsLookAlone) {
    AppDelegate& app = ready();
    services.answers = {QStringLiteral("note to self")};
    app.hotkeyPressed();
    recorder->onReady();
    time.advance(1s);
    app.hotkeyReleased();
    time.advance(services.latency);
    ASSERT_EQ(field.clipboard.text(), std::optional<QString>(QStringLiteral("Note to self")))
        << "the paste has begun";

    pill->onCancel();
    app.startMeeting();
    ASSERT_TRUE(meeting.active);
    ASSERT_TRUE(app.hasMeetingPillTimer());
    journal.events.clear();
    finishRoads();
    EXPECT_EQ(delegate->runningRoads(), 0);
    for (const QString& e : journal.events) {
        EXPECT_FALSE(e.startsWith("pill:") || e.startsWith("icon:")) << e.toStdString();
    }
    EXPECT_TRUE(app.hasMeetingPillTimer());
}

TEST_F(AppDelegateTest, OneNotesRequestPerStopAndNoneOnTheWayOut) {
    AppDelegate& app = ready();
    meeting.segments = true;
    meeting.stopTakes = 2s;
    app.startMeeting();
    app.toggleMeeting();  // "Stop Meeting Mode"
    bool slept = false;
    auto sleeping = [&]() -> QCoro::Task<> {
        co_await app.handleWillSleep();  // a second stop while the first one runs
        slept = true;
    };
    QCoro::Task<> sleep = sleeping();
    time.advance(2100ms);
    QCoreApplication::processEvents();
    EXPECT_TRUE(slept) << "the sleep waited for the stop under way";
    EXPECT_EQ(meeting.stops, 2);
    EXPECT_EQ(meeting.notes, 1) << "the stop that joined asks for nothing";

    // The quit stops the meeting without notes, whatever else is under way.
    app.startMeeting();
    app.toggleMeeting();
    bool quit = false;
    auto quitting = [&]() -> QCoro::Task<> {
        co_await app.applicationWillTerminate();
        quit = true;
    };
    QCoro::Task<> ending = quitting();
    EXPECT_TRUE(quit);
    EXPECT_EQ(meeting.quits, 1);
    time.advance(2100ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(meeting.notes, 1) << "nothing is asked for once the quit has begun";
}

// At login a panel may start beside the program: the notice waits a few
// seconds for the tray, then says from its first frame that there is none
// and how to open the program's window, and stays its whole time.
TEST_F(AppDelegateTest, AtLoginWithoutATrayTheNoticeSaysSoAfterAFewSeconds) {
    trayAtStart = false;
    AppParts p = parts();
    p.desktop.startedAtLogin = true;
    AppDelegate app(p);
    app.setupApp();
    time.runDue();
    EXPECT_EQ(journal.count("ready:show"), 0) << "nothing said yet of a tray that may come";
    time.advance(AppDelegate::kTrayGrace - 1ms);
    EXPECT_FALSE(logText().contains("No system tray found"));
    EXPECT_EQ(journal.count("ready:"), 0);
    time.advance(1ms);
    EXPECT_TRUE(logText().contains(
        "[Pralo] No system tray found: Tandril's tray icon and menu cannot be shown on this "
        "desktop. Start Tandril again to open its window, with Settings and Quit Tandril\n"));
    EXPECT_EQ(journal.events.filter("ready:"), (QStringList{"ready:show ctrl_l", "ready:no-tray"}))
        << "from its first frame";
    time.advance(AppDelegate::kReadyWindowTime - 1ms);
    EXPECT_TRUE(app.hasReadyWindow());
    time.advance(1ms);
    EXPECT_FALSE(app.hasReadyWindow());

    menu->setTray(true);
    EXPECT_TRUE(logText().endsWith("[Pralo] System tray found\n"));
}

TEST_F(AppDelegateTest, ATrayThatComesOrReturnsWithinTheGraceIsEnough) {
    trayAtStart = false;
    AppParts p = parts();
    p.desktop.startedAtLogin = true;
    AppDelegate app(p);
    app.setupApp();
    time.runDue();
    time.advance(2s);
    menu->setTray(true);  // the panel started a little after us
    EXPECT_EQ(journal.events.filter("ready:"), QStringList{"ready:show ctrl_l"})
        << "the notice points at the icon from its first frame";
    time.advance(AppDelegate::kReadyWindowTime);
    EXPECT_FALSE(app.hasReadyWindow());

    menu->setTray(false);  // the panel restarts
    EXPECT_TRUE(logText().endsWith("[Pralo] The system tray went away\n"));
    time.advance(AppDelegate::kTrayGrace - 1ms);
    menu->setTray(true);
    menu->setTray(true);  // repeated news changes nothing
    time.advance(AppDelegate::kTrayGrace);
    const QString log = logText();
    EXPECT_FALSE(log.contains("No system tray found"));
    EXPECT_FALSE(log.contains("System tray found"));
    EXPECT_EQ(log.count("went away"), 1);
    EXPECT_FALSE(journal.events.contains("ready:no-tray"));
    EXPECT_EQ(journal.count("ready:show"), 1);
}

TEST_F(AppDelegateTest, TrayGoneForGoodBringsTheReadyWindowBackWithTheNotice) {
    AppDelegate app(parts());
    app.setupApp();
    time.runDue();
    time.advance(AppDelegate::kReadyWindowTime);
    ASSERT_FALSE(app.hasReadyWindow());
    journal.events.clear();

    menu->setTray(false);
    time.advance(AppDelegate::kTrayGrace);
    EXPECT_EQ(journal.events, (QStringList{"ready:show ctrl_l", "ready:no-tray"}));
    EXPECT_TRUE(app.hasReadyWindow());
    EXPECT_EQ(logText().count("No system tray found"), 1);
}

// Without a tray, the end of the first run shows the ready notice, which
// says from its first frame how to open the program's window, and stays its
// whole time; nothing opens by itself, then or later. Launched again, the
// program opens its window with the keyboard.
TEST_F(AppDelegateTest, WithoutATrayTheFirstRunEndsAtTheNoticeAndNothingOpensLater) {
    newUser();
    trayAtStart = false;
    AppParts p = partsWithOnboarding();
    p.makeHomeWindow = [this] { return std::make_unique<FakeHomeWindow>(journal); };
    AppDelegate app(p);
    ASSERT_TRUE(app.startUp());
    time.runDue();
    journal.events.clear();
    onboardingShows.back().onFinish();
    time.runDue();
    EXPECT_TRUE(logText().contains("No system tray found"));
    EXPECT_EQ(journal.events.filter("ready:"), (QStringList{"ready:show ctrl_l", "ready:no-tray"}))
        << "from its first frame";
    time.advance(AppDelegate::kReadyWindowTime - 1ms);
    EXPECT_TRUE(app.hasReadyWindow());
    time.advance(1ms);
    EXPECT_FALSE(app.hasReadyWindow());
    time.advance(10min);
    EXPECT_FALSE(app.hasHomeWindow());
    EXPECT_EQ(journal.count("home:"), 0) << journal.events.join(u'\n').toStdString();

    // A second launch asks for it: it comes to the front, with the keyboard.
    app.handleReopen();
    EXPECT_TRUE(journal.events.endsWith("home:show"));
    EXPECT_EQ(journal.count("home:"), 1);
}

// A start the person launched (no option of a start at login): where there
// is no tray the home window opens at once, in front with the keyboard, as
// the answer to that launch (its proof), with no notice over it; with a tray
// the notice shows. A start at login shows the notice only.
TEST_F(AppDelegateTest, ALaunchedStartOpensTheHomeWindowWhereThereIsNoTray) {
    struct Case {
        const char* name;
        bool atLogin;
        bool tray;
        QStringList expected;
    };
    const Case cases[] = {
        {"launched, no tray", false, false, {"answer the launch", "home:show"}},
        {"launched, a tray", false, true, {"ready:show ctrl_l"}},
        {"at login, no tray", true, false, {"ready:show ctrl_l", "ready:no-tray"}},
        {"at login, a tray", true, true, {"ready:show ctrl_l"}},
    };
    returningUser();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        journal.events.clear();
        trayAtStart = c.tray;
        AppParts p = parts();
        p.desktop.startedAtLogin = c.atLogin;
        p.desktop.answerStart = [this](const std::function<void()>& show) {
            journal.events << "answer the launch";
            show();
        };
        p.makeHomeWindow = [this] { return std::make_unique<FakeHomeWindow>(journal); };
        AppDelegate app(std::move(p));
        ASSERT_TRUE(app.startUp());
        time.runDue();
        time.advance(AppDelegate::kTrayGrace);
        QStringList shown = journal.events.filter("ready:") + journal.events.filter("home:");
        if (journal.events.contains("answer the launch")) shown.prepend("answer the launch");
        EXPECT_EQ(shown, c.expected) << journal.events.join(u'\n').toStdString();
        time.advance(10min);
        EXPECT_EQ(journal.count("home:"), c.expected.contains("home:show") ? 1 : 0);
        releaseDisposed();
    }
}

// The login entry an older version wrote starts the program as a launch
// would: at start it is brought up to date, and what became of it is logged;
// one that is not there yet is registered instead.
TEST_F(AppDelegateTest, AnOlderLoginEntryIsBroughtUpToDateAtStart) {
    returningUser();
    using Outcome = LaunchAtLoginUpdate::Outcome;
    struct Case {
        bool registered;
        LaunchAtLoginUpdate update;
        QString line;  // empty: nothing about it
    };
    const Case cases[] = {
        {true, {Outcome::Current, {}}, {}},
        {true,
         {Outcome::Updated, {}},
         "[Pralo] Launch at login: updated to start without a window\n"},
        {true,
         {Outcome::Failed, "cannot write /x/tandril.desktop"},
         "[Pralo] Launch at login: update failed \u2014 cannot write /x/tandril.desktop\n"},
        {false, {Outcome::Updated, {}}, "[Pralo] Launch at login: registered\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        QFile::remove(Paths::logFile());
        int updates = 0;
        AppParts p = parts();
        p.desktop.launchAtLoginEnabled = [&c] { return c.registered; };
        p.desktop.registerLaunchAtLogin = [] { return std::optional<QString>(); };
        p.desktop.updateLaunchAtLogin = [&] {
            ++updates;
            return c.update;
        };
        AppDelegate app(std::move(p));
        ASSERT_TRUE(app.startUp());
        EXPECT_EQ(updates, c.registered ? 1 : 0) << "a new entry is written up to date";
        const QString log = logText();
        EXPECT_EQ(log.count("Launch at login"), c.line.isEmpty() ? 0 : 1) << log.toStdString();
        if (!c.line.isEmpty()) {
            EXPECT_TRUE(log.contains(c.line)) << log.toStdString();
        }
    }
}

// The home window learns whether the tray menu can be reached, as that
// changes, so that it offers the menu's Quit in its place; that Quit quits in
// order, as the tray's does.
TEST_F(AppDelegateTest, TheHomeWindowOffersTheTrayMenusQuitWhileThereIsNoTray) {
    returningUser();
    trayAtStart = false;
    AppParts p = partsWithOnboarding();
    FakeHomeWindow* home = nullptr;
    p.makeHomeWindow = [this, &home] {
        auto made = std::make_unique<FakeHomeWindow>(journal);
        home = made.get();
        return made;
    };
    AppDelegate app(p);
    ASSERT_TRUE(app.startUp());
    time.runDue();
    app.handleReopen();
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(home->trayShown, QList<bool>{false}) << "no tray to reach";
    menu->setTray(true);
    menu->setTray(false);
    EXPECT_EQ(home->trayShown, (QList<bool>{false, true, false})) << "gone, grace or not";

    ASSERT_TRUE(home->quit);
    home->quit();
    EXPECT_TRUE(journal.events.endsWith("terminate")) << "the same way out as the tray's Quit";
}

// A window due during a dictation opens only once its text is in: opened
// then, it would land over the application the text is for; the user works
// there now, so it leaves the keyboard where it is. (A launched start whose
// desktop answers about its tray only while the user already dictates.)
TEST_F(AppDelegateTest, AWindowDueDuringADictationOpensAfterThePaste) {
    returningUser();
    trayAtStart = false;
    trayKnownAtStart = false;
    AppParts p = partsWithOnboarding();
    p.makeHomeWindow = [this] { return std::make_unique<FakeHomeWindow>(journal); };
    delegate = std::make_unique<AppDelegate>(p);
    AppDelegate& app = *delegate;
    ASSERT_TRUE(app.startUp());
    time.runDue();
    services.answers = {QStringLiteral("hello there")};
    app.hotkeyPressed();
    time.advance(1s);
    menu->setTray(false);  // the desktop's answer: no tray
    ASSERT_TRUE(app.isRecording());
    EXPECT_FALSE(app.hasReadyWindow());
    EXPECT_FALSE(app.hasHomeWindow()) << "not while the user dictates";
    app.hotkeyReleased();
    bool pastedFirst = false;
    for (int i = 0; i < 500 && !app.hasHomeWindow(); ++i) {
        advance(10ms);
        if (app.hasHomeWindow()) pastedFirst = field.text() == u"Dear team Hello there";
    }
    EXPECT_TRUE(app.hasHomeWindow());
    EXPECT_TRUE(pastedFirst) << "the field has the text before the window opens: "
                             << field.text().toStdString();
    EXPECT_TRUE(journal.events.endsWith("home:appear"));
}

TEST_F(AppDelegateTest, WithoutATrayMenuNothingIsSaidAboutTheTray) {
    AppParts p = parts();
    p.makeMenu = nullptr;
    AppDelegate app(p);
    app.setupApp();
    time.runDue();
    time.advance(AppDelegate::kTrayGrace * 2);
    EXPECT_FALSE(logText().contains("tray"));
    EXPECT_FALSE(journal.events.contains("ready:no-tray"));
}

// What follows start-up is made in turns of the event loop, none of which
// holds a key or a signal up for all of it: startUp returns with nothing
// made; then come the tray, the recorder and the trigger with "Ready.", and
// the ready notice last. A delegate gone before its turns leaves them undone.
TEST_F(AppDelegateTest, TheSetUpComesInTurnsOfTheEventLoop) {
    returningUser();
    QStringList made;
    AppParts p = parts();
    p.makeMenu = [&made, make = p.makeMenu] {
        made << "tray";
        return make();
    };
    p.makeRecorder = [&made, make = p.makeRecorder] {
        made << "recorder";
        return make();
    };
    p.makeReadyWindow = [&, make = p.makeReadyWindow] {
        made << (logText().contains("[Pralo] Ready.\n") ? "notice after Ready." : "notice");
        return make();
    };
    {
        AppDelegate gone(p);
        ASSERT_TRUE(gone.startUp());
    }
    time.runDue();
    EXPECT_TRUE(made.isEmpty()) << made.join(", ").toStdString();

    AppDelegate app(p);
    ASSERT_TRUE(app.startUp());
    EXPECT_TRUE(made.isEmpty()) << "nothing is made while startUp runs";
    EXPECT_EQ(app.hotkeyListener(), nullptr);
    time.runDue();
    EXPECT_EQ(made, (QStringList{"tray", "recorder", "notice after Ready."}));
    ASSERT_NE(app.hotkeyListener(), nullptr);
    EXPECT_TRUE(app.hotkeyListener()->isStarted());
}

TEST_F(AppDelegateTest, FinishingTheFirstOnboardingStartsDictationWithoutARestart) {
    newUser();
    AppDelegate app(partsWithOnboarding());
    ASSERT_TRUE(app.startUp());
    time.runDue();
    ASSERT_EQ(onboardingShows.size(), 1u);
    const OpenedOnboarding& opened = onboardingShows.front();
    EXPECT_EQ(opened.initialStep, 0);
    EXPECT_FALSE(opened.voiceProfileOnly);
    EXPECT_FALSE(opened.skipLogin);
    EXPECT_FALSE(app.isSetUp()) << "no menu, pill, recorder or key until it is finished";
    EXPECT_EQ(app.hotkeyListener(), nullptr);

    opened.onLogin("ada@example.com", "Ada");
    EXPECT_TRUE(logText().contains("[Pralo] Logged in as ada@example.com\n"));
    EXPECT_EQ(accounts.logins, QStringList{"ada@example.com|Ada"});

    opened.onFinish();
    EXPECT_FALSE(app.hotkeyListener()) << "the set-up's turns follow the finish";
    time.runDue();
    EXPECT_TRUE(logText().contains("[Pralo] Setup complete\n[Pralo] Hotkey monitors"))
        << logText().toStdString();
    EXPECT_TRUE(app.isSetUp());
    ASSERT_NE(app.hotkeyListener(), nullptr);
    EXPECT_TRUE(app.hotkeyListener()->isStarted());
    EXPECT_TRUE(journal.events.contains("ready:show ctrl_l"));
    EXPECT_TRUE(logText().contains("[Pralo] Ready.\n"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(app.hasOnboarding());

    // The trigger key dictates at once.
    services.answers = {QStringLiteral("first words")};
    app.hotkeyPressed();
    app.hotkeyReleased();
    finishRoadsOf(app);
    EXPECT_EQ(history(), QStringList{"First words"});
}

TEST_F(AppDelegateTest, TheSettingsVoiceProfileButtonsOpenTheReRunAtTheMicrophoneMode) {
    AppDelegate& app = startedWithHomeWindow();
    journal.events.clear();

    openVoiceProfile();
    ASSERT_EQ(onboardingShows.size(), 1u);
    EXPECT_EQ(onboardingShows[0].initialStep, 4);
    EXPECT_TRUE(onboardingShows[0].voiceProfileOnly);
    EXPECT_TRUE(onboardingShows[0].skipLogin);
    EXPECT_FALSE(onboardingShows[0].onLogin);
    EXPECT_TRUE(app.hotkeyListener()->isStarted()) << "dictation stays on meanwhile";
    // Pressed again while it is open: the same onboarding is brought forward.
    openVoiceProfile();
    EXPECT_EQ(onboardingShows.size(), 1u);
    EXPECT_EQ(onboardingsMade, 1);
    EXPECT_TRUE(journal.events.endsWith("onboarding1:front"));

    // Its practice and voice-profile steps listen to the key themselves.
    lastOnboarding->listenToKey();
    EXPECT_FALSE(app.hotkeyListener()->isStarted());
    onboardingShows[0].onFinish();
    EXPECT_TRUE(app.hotkeyListener()->isStarted());
    releaseDisposed();
    EXPECT_FALSE(app.hasOnboarding());
    EXPECT_EQ(journal.count("ready:show"), 0) << "set-up does not run again";
    openVoiceProfile();
    EXPECT_EQ(onboardingsMade, 2);

    // A close request ends only the re-run; the application goes on.
    lastOnboarding->listenToKey();
    onboardingShows[1].onCloseRequest();
    releaseDisposed();
    EXPECT_FALSE(app.hasOnboarding());
    EXPECT_TRUE(app.hotkeyListener()->isStarted());
    EXPECT_FALSE(journal.events.contains("terminate"));
}

TEST_F(AppDelegateTest, ASignOutReopensTheOnboardingAndItsFinishBringsTheKeyBack) {
    returningUser();
    AppDelegate app(partsWithOnboarding());
    ASSERT_TRUE(app.startUp());
    time.runDue();
    ASSERT_TRUE(app.isSetUp());
    ASSERT_TRUE(onboardingShows.empty());
    journal.events.clear();

    post(Notifications::UserDidSignOut);
    ASSERT_EQ(onboardingShows.size(), 1u);
    EXPECT_EQ(onboardingShows[0].initialStep, 0);
    EXPECT_FALSE(onboardingShows[0].voiceProfileOnly);
    EXPECT_FALSE(onboardingShows[0].skipLogin);
    EXPECT_FALSE(app.hotkeyListener()->isStarted());

    // A second sign-out while it is open opens no second onboarding.
    post(Notifications::UserDidSignOut);
    EXPECT_EQ(onboardingShows.size(), 1u);
    EXPECT_EQ(onboardingsMade, 1);
    EXPECT_TRUE(journal.events.endsWith("onboarding1:front"));

    onboardingShows[0].onLogin("grace@example.com", "Grace");
    EXPECT_TRUE(logText().contains("[Pralo] Re-logged in as grace@example.com\n"));
    EXPECT_EQ(accounts.logins, QStringList{"grace@example.com|Grace"});
    onboardingShows[0].onFinish();
    releaseDisposed();
    EXPECT_TRUE(app.hotkeyListener()->isStarted());
    EXPECT_EQ(journal.count("menu"), 1) << "the menu is rebuilt";
    EXPECT_EQ(journal.count("ready:show"), 0) << "set-up does not run twice";
    EXPECT_FALSE(app.hasOnboarding());

    // The next sign-out makes a fresh onboarding.
    post(Notifications::UserDidSignOut);
    EXPECT_EQ(onboardingsMade, 2);
}

// Signing out while the settings' re-run is open: the re-run goes, keeping
// nothing, and the sign-in opens with the sign-out's own callbacks; the key
// stays off until the sign-in is done, whatever the closed steps hand back.
TEST_F(AppDelegateTest, ASignOutDuringTheReRunClosesItAndOpensTheSignIn) {
    AppDelegate& app = startedWithHomeWindow();
    openVoiceProfile();
    FakeOnboarding* rerun = lastOnboarding;
    rerun->listenToKey();
    ASSERT_FALSE(app.hotkeyListener()->isStarted());
    journal.events.clear();

    post(Notifications::UserDidSignOut);
    EXPECT_EQ(journal.events.mid(0, 2), (QStringList{"home:close", "onboarding1:closed"}));
    ASSERT_EQ(onboardingShows.size(), 2u);
    const OpenedOnboarding& signIn = onboardingShows[1];
    EXPECT_EQ(signIn.id, 2);
    EXPECT_EQ(signIn.initialStep, 0);
    EXPECT_FALSE(signIn.voiceProfileOnly);
    EXPECT_FALSE(signIn.skipLogin);
    ASSERT_TRUE(signIn.onLogin);
    EXPECT_FALSE(app.hotkeyListener()->isStarted())
        << "the re-run handing the key back does not start it while signed out";
    releaseDisposed();
    EXPECT_TRUE(journal.events.contains("onboarding1:gone"));
    EXPECT_TRUE(app.hasOnboarding()) << "the sign-in stays";

    signIn.onLogin("grace@example.com", "Grace");
    EXPECT_TRUE(logText().contains("[Pralo] Re-logged in as grace@example.com\n"));
    onboardingShows[1].onFinish();
    releaseDisposed();
    EXPECT_FALSE(app.hasOnboarding());
    EXPECT_TRUE(app.hotkeyListener()->isStarted());
    EXPECT_TRUE(journal.events.contains("menu")) << "finishReonboarding ran";

    // The balance holds afterwards: one pause stops it, its resume restarts it.
    post(Notifications::HotkeyPause);
    EXPECT_FALSE(app.hotkeyListener()->isStarted());
    post(Notifications::HotkeyResume);
    post(Notifications::HotkeyResume);  // one too many holds nothing
    EXPECT_TRUE(app.hotkeyListener()->isStarted());
    post(Notifications::HotkeyPause);
    EXPECT_FALSE(app.hotkeyListener()->isStarted());
}

// After the sign-in that follows a sign-out, where there is no tray, the home
// window the user signed out from opens again, without the keyboard: the
// sign-in ended in the browser, which has it.
TEST_F(AppDelegateTest, WithoutATrayTheSignInAfterASignOutEndsAtTheHomeWindow) {
    returningUser();
    trayAtStart = false;
    AppParts p = partsWithOnboarding();
    p.makeHomeWindow = [this] { return std::make_unique<FakeHomeWindow>(journal); };
    p.desktop.startedAtLogin = true;
    AppDelegate app(p);
    ASSERT_TRUE(app.startUp());
    time.runDue();
    time.advance(AppDelegate::kTrayGrace + AppDelegate::kReadyWindowTime);
    ASSERT_FALSE(app.hasHomeWindow()) << "a start at login";
    app.handleReopen();  // the user opens it
    ASSERT_TRUE(app.hasHomeWindow());
    journal.events.clear();

    post(Notifications::UserDidSignOut);
    EXPECT_EQ(journal.events.first(), "home:close");
    releaseDisposed();
    EXPECT_FALSE(app.hasHomeWindow());
    onboardingShows.back().onFinish();
    EXPECT_TRUE(app.hasHomeWindow());
    EXPECT_TRUE(journal.events.endsWith("home:appear"));

    // With a tray the tray is enough.
    menu->setTray(true);
    post(Notifications::UserDidSignOut);
    journal.events.clear();
    onboardingShows.back().onFinish();
    EXPECT_FALSE(journal.events.contains("home:appear"));
    EXPECT_FALSE(journal.events.contains("home:show"));
}

// A close request of the onboarding window: before set-up, and after a
// sign-out, there is nothing to stay for, so the application quits.
TEST_F(AppDelegateTest, ClosingTheFirstRunOrTheSignInQuits) {
    newUser();
    {
        AppDelegate app(partsWithOnboarding());
        ASSERT_TRUE(app.startUp());
        time.runDue();
        onboardingShows.back().onCloseRequest();
        EXPECT_TRUE(journal.events.endsWith("terminate"));
        EXPECT_TRUE(logText().endsWith("[Pralo] Onboarding window closed \u2014 quitting\n"));
        EXPECT_FALSE(app.isSetUp());
        releaseDisposed();
        EXPECT_FALSE(app.hasOnboarding());
    }
    journal.events.clear();
    returningUser();
    AppDelegate app(partsWithOnboarding());
    ASSERT_TRUE(app.startUp());
    time.runDue();
    post(Notifications::UserDidSignOut);
    onboardingShows.back().onCloseRequest();
    EXPECT_TRUE(journal.events.endsWith("terminate"));
}

// Launched again while it runs: the running one shows itself.
TEST_F(AppDelegateTest, ASecondLaunchBringsTheOnboardingOrTheHomeWindowForward) {
    newUser();
    AppParts p = partsWithOnboarding();
    p.makeHomeWindow = [this] { return std::make_unique<FakeHomeWindow>(journal); };
    AppDelegate app(p);
    ASSERT_TRUE(app.startUp());
    time.runDue();
    journal.events.clear();
    app.handleReopen();
    EXPECT_EQ(journal.events, QStringList{"onboarding1:front"});
    EXPECT_TRUE(logText().endsWith("[Pralo] Launched again \u2014 showing the running instance\n"));

    onboardingShows.back().onFinish();  // set-up follows, the ready notice shows
    time.runDue();
    journal.events.clear();
    app.handleReopen();
    EXPECT_EQ(journal.events, (QStringList{"ready:close", "home:show"}))
        << "the notice gives way to the window asked for";
    EXPECT_TRUE(app.hasHomeWindow());

    // Without a home window in the build, the ready window says it runs.
    AppDelegate bare(parts());
    bare.handleReopen();
    EXPECT_EQ(journal.count("ready:show"), 0) << "not before set-up";
    bare.setupApp();
    time.runDue();
    time.advance(AppDelegate::kReadyWindowTime);
    ASSERT_FALSE(bare.hasReadyWindow());
    bare.handleReopen();
    EXPECT_TRUE(bare.hasReadyWindow());
}
