#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include "core/app_parts.h"
#include "core/app_start_up.h"
#include "core/command_answer.h"
#include "core/context_reader.h"
#include "core/desktop_presence.h"
#include "core/dictation_run.h"
#include "core/hotkey_listener.h"
#include "core/time_service.h"
#include "platform/clipboard.h"

namespace pralo {

// The one object that owns the long-lived parts of the application for the
// whole run: it decides at start-up whether sign-in or onboarding come first,
// sets up the menu, pill, recorder and trigger-key listener, starts a
// dictation at the trigger key and hands its recording to a DictationRun,
// and bridges to the meeting engine and the home window. Main thread only; every asynchronous step
// runs as a coroutine on the main thread.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    explicit AppDelegate(AppParts parts, QObject* parent = nullptr);
    ~AppDelegate() override;

    // Time between heartbeats, the accessibility poll and the ready window.
    static constexpr std::chrono::seconds kHeartbeatInterval = AppStartUp::kHeartbeatInterval;
    static constexpr std::chrono::milliseconds kAccessibilityPoll = AppStartUp::kAccessibilityPoll;
    static constexpr std::chrono::milliseconds kReadyWindowTime = DesktopPresence::kReadyWindowTime;
    static constexpr std::chrono::milliseconds kMicrophoneRequestDelay =
        AppStartUp::kMicrophoneRequestDelay;
    static constexpr std::chrono::milliseconds kMeetingPillInterval{33};
    static constexpr std::chrono::milliseconds kTrayGrace = DesktopPresence::kTrayGrace;
    // How long the way out waits at most for the dictations under way to
    // keep their words (a recording, a transcript).
    static constexpr std::chrono::milliseconds kQuitKeepLimit{1500};

    // Launch sequence; returns false when another instance runs (the
    // application was asked to quit) or when the data folder cannot be used
    // (startUpFailed).
    bool startUp() { return startUp_.startUp(); }
    bool startUpFailed() const { return startUp_.failed(); }
    // Starts reading the stored sign-in that startUp decides on, on a worker
    // thread; call it as early as possible, before the windowing system is up.
    static void prefetchStoredSignIn() { AppStartUp::prefetchStoredSignIn(); }
    void setupApp() { startUp_.setupApp(); }
    void showReadyWindow(const QString& hotkeyDisplay) { presence_.showReadyWindow(hotkeyDisplay); }
    void closeReadyWindow() { presence_.closeReadyWindow(); }
    // The application is about to end: a running meeting is stopped and
    // saved; a dictation being recorded, or waiting for the speech service,
    // is kept as not transcribed; a transcript that came goes into History.
    QCoro::Task<> applicationWillTerminate();
    // The display went away: the program ends right after this, without its
    // event loop. A recording under way and the dictations on their way keep
    // their words at once, as the quit keeps them (the file work waited for
    // here); settings and statistics not yet in their files get their last
    // chance. Touches no window.
    void keepWordsAtOnce();
    // The system is about to sleep; finishes once a running meeting is saved.
    QCoro::Task<> handleWillSleep();

    // Dictation control.
    void hotkeyPressed();
    void hotkeyReleased();
    void chordDetected();
    void commandModeActivated();
    // True when the recorder has started.
    bool startRecording();
    void stopRecording();
    void cancelDictation();
    void restoreIdleIcon();
    // Runs a recording kept after a failed transcription again (Try Again):
    // from the pill its text is pasted while its application is still in
    // front; from History it goes to History and onto the clipboard. False
    // when nothing was started (a dictation or meeting is under way, or the
    // recording is no longer kept).
    bool tryKeptRecordingAgain(const QString& keptId, bool fromPill);

    void noTrayAvailable() { presence_.noTrayAvailable(); }

    // The application was launched again while it runs: its open onboarding
    // window comes to the front, else its home window opens.
    void handleReopen();
    // A later launch asked for a dictation to start or stop (a command the
    // desktop runs for a shortcut): a tap of the trigger key in toggle mode,
    // held back by whatever holds the key back. `answer` is told what was
    // done once it is done: "started" once the recorder records, an error
    // when it could not start.
    void handleToggleDictationRequest(
        const std::function<void(const CommandAnswer&)>& answer = nullptr);
    // A later launch asked for an AI command to start or end (the desktop's
    // shortcut for it): as the desktop's command chord, one call starts a
    // command on the selection, the next ends the recording. Answered as
    // handleToggleDictationRequest is.
    void handleToggleCommandRequest(
        const std::function<void(const CommandAnswer&)>& answer = nullptr);

    // Meeting and home-window hooks.
    void openHomeWindow();
    void toggleMeeting();
    void startMeeting();
    void stopMeeting();

    // Notification handlers.
    void handleHotkeyChanged(const QVariant& object);
    void handleSignOut();
    void pauseHotkeys();
    void resumeHotkeys();

    // State, for the parts that read it and for tests.
    bool isRecording() const { return isRecording_; }
    bool isProcessing() const { return isProcessing_; }
    bool isCommandMode() const { return isCommandMode_; }
    // Whether the latest processing run was cancelled.
    bool isCancelled() const { return lastRunCancelled_; }
    const QString& lastText() const { return insertion_->text; }
    std::optional<std::chrono::nanoseconds> lastPasteTime() const { return insertion_->pasteTime; }
    HotkeyListener* hotkeyListener() const { return hotkeyListener_.get(); }
    DictationRecorder* recorder() const { return recorder_.get(); }
    bool isSetUp() const { return startUp_.isSetUp(); }
    // Every turn of the set-up has run, the ready notice's last.
    bool isReady() const { return startUp_.isReady(); }
    bool hasOnboarding() const { return startUp_.hasOnboarding(); }
    bool hasHomeWindow() const { return homeWindow_ != nullptr; }
    bool hasReadyWindow() const { return presence_.hasReadyWindow(); }
    bool hasMeetingPillTimer() const { return meetingPillTimer_.has_value(); }
    // Runs of the processing road that have not ended yet (tests).
    int runningRoads() const { return runningRoads_; }

signals:
    // The processing road of a recording has ended, whichever way.
    void roadEnded();

private:
    // What the set-up's turns make (AppStartUp runs them): the tray menu;
    // the recorder, the pill and the trigger-key listener.
    void setUpTray();
    void setUpDictation();
    // A sign-in after a sign-out has ended: the key listens again.
    void signedInAgain();
    // `method`, run only while the delegate lives.
    std::function<void()> weakly(void (AppDelegate::*method)());

    void handleRecorderReady(bool isExternal);
    // The context of the recording has been read: the log and the pill say
    // where the text goes.
    void contextRead(const ContextCapture* capture);
    void handleSilence();
    // The microphone did not answer the press in time: the pill says so.
    void microphoneNotAnswering();
    void cancelRecordingSilently();
    // Stops the newest processing run at once: its requests are aborted and
    // its words kept (not transcribed, or in History), and it no longer has
    // the pill or the icon. When its text is ready and waits for earlier
    // dictations, those are stopped instead and the text goes at once.
    void cancelRun();
    // The quit's part: the recording and the runs under way keep their words.
    QCoro::Task<> keepDictationsForQuit();
    // Ends a recording under way for the quit: what its run is to keep; none
    // when nothing records or nothing was recorded.
    std::optional<DictationInput> endRecordingForQuit();
    // What a stopped recording gives its run.
    DictationInput recordingInput(QStringList chunks, double duration);
    // Nothing records or is processed: an earlier dictation's failure that
    // waited for the pill is told.
    void pillFree();
    // A recording ended without a run of its own: the pill and the icon show
    // the dictation still on its way, or go idle.
    void showProcessingOrIdle();
    // Whether a later launch's toggle may start or stop a recording now: what
    // holds the trigger key back holds it back too, and the log and `answer`
    // say why, after `notDone`.
    bool toggleRequestTaken(const QString& notDone,
                            const std::function<void(const CommandAnswer&)>& answer);
    // Starts a recording for a later launch's command; when the recorder
    // does not start, nothing records and `answer` hears why, after `notDone`.
    bool startRecordingForCommand(const QString& notDone,
                                  const std::function<void(const CommandAnswer&)>& answer);
    // Quits in order (the tray menu's Quit, and the home window's without a tray).
    void quit();
    // The trigger-key listener runs while nothing holds it: no onboarding
    // step listens to the key itself and no sign-in is awaited.
    void followHotkeyHolds();
    // A dictation has ended (pasted, failed or cancelled): what waited for
    // it on the desktop comes.
    void openWindowWithoutTrayWhenDue() { presence_.dictationEnded(); }
    SessionKeys sessionKeys() const;
    void setIcon(int state);
    void hidePill();
    // A meeting is being recorded (not merely finishing its stop).
    bool meetingRecording() const;
    void updateMeetingPillTime();
    QCoro::Task<> stopMeetingAsync();
    void startTask(QCoro::Task<> task);

    // Hands a stopped recording to a new run, which owns the processing
    // state until it ends or is stopped; one stopped from the start only
    // keeps its words.
    void startRun(DictationInput input, std::optional<DictationRun::Stop> stopped = std::nullopt);
    DictationRunHooks runHooks();
    // A run has ended: only the current one clears the processing state and
    // the icon.
    void endRun(const DictationRun* run);

    AppParts parts_;

    std::unique_ptr<StatusMenu> menuBar_;
    std::unique_ptr<HotkeyListener> hotkeyListener_;
    std::unique_ptr<DictationRecorder> recorder_;
    std::unique_ptr<DictationPill> overlay_;
    std::unique_ptr<HomeWindow> homeWindow_;
    bool isRecording_ = false;
    bool quitting_ = false;  // no notes are asked for once the quit has begun
    bool isProcessing_ = false;
    bool isCommandMode_ = false;
    std::optional<std::chrono::nanoseconds> recordStartTime_;  // monotonic
    // This recording's pill says that the microphone is not answering.
    bool toldMicrophoneNotAnswering_ = false;
    // What the last dictation inserted, for a spoken correction to follow.
    std::shared_ptr<InsertionMemory> insertion_ = std::make_shared<InsertionMemory>();
    // The read of the current recording's context.
    std::shared_ptr<ContextCapture> capture_;
    std::optional<TimeService::TimerId> meetingPillTimer_;

    // The runs under way that were not stopped, oldest first; the newest
    // owns the pill and the icon.
    QList<DictationRun*> active_;
    DictationRun* run_ = nullptr;  // the newest of active_
    bool lastRunCancelled_ = false;
    // The order of the runs' texts, and whether a trigger is held meanwhile.
    std::shared_ptr<DeliveryTurns> turns_ = std::make_shared<DeliveryTurns>();
    // An earlier dictation's failure, or the recording a stop kept, told
    // once the pill is free.
    struct LaterFailure {
        QString text;
        std::function<void()> tryAgain;
        bool keptByStop = false;
    };
    std::optional<LaterFailure> laterFailure_;
    int runningRoads_ = 0;
    // Onboarding steps listening to the trigger key themselves right now.
    int hotkeyPauses_ = 0;
    // Signed out: the key waits for the next sign-in.
    bool awaitingSignIn_ = false;
    // The ready notice, the tray and the window in its place, the desktop's
    // question at set-up.
    DesktopPresence presence_;
    // The launch, the set-up's turns and the onboarding runs.
    AppStartUp startUp_;
};

}  // namespace pralo
