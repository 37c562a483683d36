#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include "core/context_reader.h"
#include "core/data_folder.h"
#include "core/http_client.h"
#include "core/session_keys.h"
#include "core/transcription_failure.h"
#include "core/voice_shortcut.h"

namespace pralo {

class HotkeyListener;

// What the application delegate needs of the objects around it. The delegate
// lives in the core library, which knows no widgets, no sound server and no
// network service; the entry point hands it these parts, built on the real
// recorder, pill, tray menu and services, and the tests hand it fakes.

// The microphone recorder as the dictation uses it.
class DictationRecorder {
public:
    virtual ~DictationRecorder() = default;

    // Audio really flows (after a start).
    virtual void setOnReady(std::function<void()> handler) = 0;
    // The user has been silent for the given seconds while recording.
    virtual void setOnSilence(std::function<void(double seconds)> handler) = 0;
    // The microphone has not answered a start within a second (a sound
    // server that is stuck), or cannot be opened: the recording goes on and
    // keeps the audio from the moment it does.
    virtual void setOnNotAnswering(std::function<void()> handler) { (void)handler; }

    virtual bool hasEngine() const = 0;
    virtual void setupEngine() = 0;
    virtual void installDeviceListener() = 0;
    virtual bool isExternalInput() = 0;
    // True when the recording has started (the microphone is open).
    virtual bool startRecording() = 0;
    // The chunk files of the recording, in order; none for a silent or too short one.
    virtual QStringList stopRecording() = 0;
    // The id the last recording's files carry while they wait for its text
    // to reach History (RecordingFiles), and so the id of its History entry;
    // empty when the recorder does not write as it records.
    virtual QString recordingId() const { return {}; }
    virtual float speechRatio() const = 0;
};

// The floating pill.
class DictationPill {
public:
    virtual ~DictationPill() = default;
    virtual void setOnCancel(std::function<void()> handler) = 0;
    virtual void showRecording(bool isReplacing, const QString& appName) = 0;
    virtual void showWarmingUp(bool isReplacing, const QString& appName) = 0;
    // Where the text goes became known after the recording pill showed (the
    // context is read beside the recording): its badges follow, the rest of
    // the pill (its timer, command mode) stays as it is.
    virtual void showTarget(bool isReplacing, const QString& appName) = 0;
    virtual void showCommandMode() = 0;
    virtual void showProcessing() = 0;
    virtual void showTranscriptionProgress(int current, int total) = 0;
    virtual void showAIResult(const QString& text) = 0;
    // The paste did not reach the application (its keys could not be
    // pressed, or nothing took the text): the text is on the clipboard for
    // the user to paste with `keys` ("Ctrl+V"); the pill says so for a few
    // seconds, then goes.
    virtual void showPasteByHand(const QString& keys) = 0;
    // A request of the dictation failed for a reason that may pass and is
    // sent again shortly, or the user tries a kept recording again: "Trying
    // again…", with the processing pill's cancel.
    virtual void showRetrying() {}
    // The text is ready and waits for an earlier dictation still on its way:
    // "Waiting for the dictation before", with the processing pill's cancel
    // (which then ends the earlier one's wait).
    virtual void showWaitingForEarlier() {}
    // A dictation stopped while it waited is kept in History: the pill says
    // so for a moment, offering "Try Again" (`tryAgain`; none when absent).
    virtual void showKeptInHistory(std::function<void()> tryAgain) { (void)tryAgain; }
    // The transcription failed: `text` says why, and the pill offers "Try
    // Again" (`tryAgain`; none when the recording could not be kept). It
    // stays until the user acts on it or dictates again.
    virtual void showTranscriptionFailed(const QString& text, std::function<void()> tryAgain) {
        (void)text;
        (void)tryAgain;
    }
    // A short word of what became of the text (where it went), for a few
    // seconds.
    virtual void showNotice(const QString& text) { (void)text; }
    // The paste keys went to an application that neither took the text nor
    // answers (frozen, stopped): the pill says that `appName` (empty when
    // unknown) is not responding and that the text is on the clipboard,
    // without asking for another paste (the application pastes it once it
    // answers again). A pill without the notice just goes.
    virtual void showNotResponding(const QString& appName) {
        (void)appName;
        hide();
    }
    // The microphone does not answer the recording's start: the pill says
    // so until the recording ends or the microphone answers (then the
    // recording pill shows again).
    virtual void showMicrophoneNotAnswering() {}
    virtual void showMeeting() = 0;
    virtual void updateMeetingTime(double seconds) = 0;
    virtual void hide() = 0;
};

// The tray item and its menu.
class StatusMenu {
public:
    virtual ~StatusMenu() = default;
    virtual void setCallbacks(std::function<void()> showHistory,
                              std::function<void()> toggleMeeting, std::function<void()> quit) = 0;
    // 0 idle, 1 recording, 2 processing, 3 meeting.
    virtual void setStatusIcon(int state) = 0;
    virtual void buildMenu() = 0;
    // Whether the desktop has a system tray to show the item in. A menu that
    // cannot tell counts as shown.
    virtual bool isTrayAvailable() const { return true; }
    // Whether the desktop has answered that question yet (its tray host is
    // asked over D-Bus): before that, no tray is shown but none is missing.
    virtual bool isTrayKnown() const { return true; }
    // `changed` runs whenever either may have changed.
    virtual void setOnTrayAvailabilityChanged(std::function<void()> changed) { (void)changed; }
};

struct TranscriptionResult {
    std::optional<QString> text;  // none on failure
    QString error;                // the failure's textual form
    // Why it failed, as the user is told.
    TranscriptionFailure failure = TranscriptionFailure::NoAnswer;
};

struct RewriteResult {
    QString text;
    bool rewritten = false;
};

// Speech recognition, voice isolation and the language models. Cancelling the
// `cancel` handle given to a call aborts its requests at once.
class DictationServices {
public:
    virtual ~DictationServices() = default;
    // Prepares the local engine when offline mode is on (its errors are
    // ignored), then the cloud transcriber.
    virtual QCoro::Task<> prepare() = 0;
    // The file to transcribe: the chunk itself, or a new isolated copy.
    virtual QCoro::Task<QString> isolateVoice(QString chunk) = 0;
    virtual QCoro::Task<TranscriptionResult> transcribe(QString audioFile, float speechRatio,
                                                        std::optional<QString> appBundleId,
                                                        std::optional<QString> previousText,
                                                        double duration,
                                                        HttpCancelHandle cancel) = 0;
    // Rewrites with the last transcription's confidence summary.
    virtual QCoro::Task<RewriteResult> rewrite(QString text, ContextReader::Context context,
                                               QString language, HttpCancelHandle cancel) = 0;
    virtual QCoro::Task<std::optional<QString>> runCommand(QString command,
                                                           ContextReader::Context context,
                                                           HttpCancelHandle cancel) = 0;
    // The spoken shortcuts of a profession (Config.profession), which the
    // clean-up turns into their texts.
    virtual QList<VoiceShortcut> voiceShortcuts(const QString& profession) const {
        (void)profession;
        return {};
    }
};

// The backend and the Google sign-in.
class AccountServices {
public:
    virtual ~AccountServices() = default;
    virtual QCoro::Task<> refreshGoogleIfNeeded() = 0;
    virtual QCoro::Task<> heartbeat() = 0;
    virtual QCoro::Task<> syncProfile() = 0;
    virtual QCoro::Task<> syncStats() = 0;
    virtual QCoro::Task<> login(QString email, QString name) = 0;
};

// Where the meeting engine stands, as the tray's meeting item sees it.
enum class MeetingPhase {
    idle,         // no meeting, or the last one is saved and has nothing left to do
    recording,    // a meeting runs
    stopping,     // its recording has ended; it is saved and late parts are awaited
    unsaved,      // stopped, but its file could not be written
    autoSending,  // stopped; its notes go out by themselves when the countdown ends
};

// What the tray's meeting item does.
enum class MeetingItemAction {
    stop,          // stops the running meeting
    open,          // opens the meeting tab (on the last meeting) and empties nothing
    clearAndOpen,  // empties the last meeting, then opens the meeting tab
};
MeetingItemAction meetingItemAction(MeetingPhase phase);

// The meeting engine.
class MeetingEngine {
public:
    virtual ~MeetingEngine() = default;
    // A meeting runs or its stop is finishing.
    virtual bool isActive() const = 0;
    virtual MeetingPhase phase() const = 0;
    virtual bool hasSegments() const = 0;
    // A meeting (not a plain transcription).
    virtual bool isMeetingMode() const = 0;
    virtual double elapsedTime() const = 0;
    // Empty segment list and subject, before the meeting tab opens; a meeting
    // that is not saved yet stays.
    virtual void clearForNewMeeting() = 0;
    // Starts with the dictation recorder; whether a meeting runs afterwards
    // (false while the previous one is still being stopped).
    virtual bool start(DictationRecorder& recorder) = 0;
    // Finishes when the meeting file and its statistics are saved. True for
    // the call that stopped the meeting; false when nothing ran or when it
    // joined a stop already under way.
    virtual QCoro::Task<bool> stop() = 0;
    // The application quits: saves what the meeting has (a running meeting is
    // stopped, a stop under way hurried, a failed save tried again) and
    // finishes within seconds whatever the speech service does.
    virtual QCoro::Task<> finishForQuit() = 0;
    virtual QCoro::Task<> generateEnhancedNotes() = 0;
};

enum class HomeTab { Dashboard, Meeting, History, Settings };

class HomeWindow {
public:
    virtual ~HomeWindow() = default;
    virtual void setMeetingCallbacks(std::function<void()> onStartMeeting,
                                     std::function<void()> onStopMeeting) = 0;
    // What the Settings tab's voice-profile buttons open.
    virtual void setVoiceProfileSetup(std::function<void()> openVoiceProfileSetup) = 0;
    // While the desktop shows no tray, the window offers what the tray menu
    // offers and no tab of it has (Check for Updates, the version, Quit
    // Tandril); `quit` quits as the tray menu's Quit does.
    virtual void setQuit(std::function<void()> quit) { (void)quit; }
    virtual void setTrayShown(bool shown) { (void)shown; }
    // While the launch waits for the keyring's answer on the sign-in, the
    // window says so.
    virtual void setWaitingForKeyring(bool waiting) { (void)waiting; }
    // The user asked for it: opens or raises the window, with the keyboard.
    virtual void show(std::optional<HomeTab> tab) = 0;
    // It comes by itself: opens the window without taking the keyboard from
    // the window the user works in; one already on screen stays as it is.
    virtual void showWithoutFocus() = 0;
    // Runs `then` once, as soon as the window shown has the keyboard (at once
    // where it has it already); never where it does not get it.
    virtual void whenItHasTheKeyboard(std::function<void()> then) = 0;
    virtual void closeWindow() = 0;
};

class Onboarding {
public:
    virtual ~Onboarding() = default;
    virtual void show(int initialStep, bool voiceProfileOnly, bool skipLogin,
                      std::function<void(QString email, QString name)> onLogin,
                      std::function<void()> onFinish) = 0;
    // What a close request of the window (the window manager's close, Alt+F4)
    // does: the window goes at once without finishing (nothing more of it is
    // saved, `onFinish` is not called), then `onClosed` runs. Without one the
    // request is refused. Set before `show`.
    virtual void setOnCloseRequest(std::function<void()> onClosed) = 0;
    // Brings the window of the last `show` to the front; false when it is
    // not open.
    virtual bool bringToFront() = 0;
    // Ends that window as a close request does, without calling anyone.
    virtual void close() = 0;
};

// Where to find the application once the ready window has gone: the tray
// icon, nothing yet (a tray may still be starting), or no tray at all (then
// how to bring the window back and how to quit).
enum class TrayHint { Icon, Pending, Missing };

// What the ready notice says.
struct ReadyNotice {
    // The trigger's name.
    QString hotkeyDisplay;
    TrayHint trayHint = TrayHint::Icon;
    // See ReadyWindow::showSessionNote.
    QString sessionHint;
    QString sessionNote;
};

// The small window that says the application is ready.
class ReadyWindow {
public:
    virtual ~ReadyWindow() = default;
    // Shows `notice` whole from its first frame (a screen reader tells it
    // once as it appears). False when there is no screen to show it on.
    virtual bool show(const ReadyNotice& notice, std::function<void()> onDismiss) = 0;
    // Fades out, then calls `done`.
    virtual void fadeOut(std::function<void()> done) = 0;
    virtual void close() = 0;
    // What the window says about the tray icon.
    virtual void setTrayHint(TrayHint hint) = 0;
    // What the trigger and the paste are on this desktop, where they are not
    // a held key and a paste everywhere: `hint` (when not empty) replaces the
    // "Hold [key]" line, `note` is added below it. Called again as the
    // desktop answers.
    virtual void showSessionNote(const QString& hint, const QString& note) = 0;
};

// What became of a registration to start at login that an older version made.
struct LaunchAtLoginUpdate {
    enum class Outcome { Current, Updated, Failed };
    Outcome outcome = Outcome::Current;
    QString error;  // why it failed
};

// Desktop facilities of the platform.
struct DesktopHooks {
    // True when no other instance of the application runs (and this one now
    // counts as running).
    std::function<bool()> acquireSingleInstance;
    std::function<bool()> launchAtLoginEnabled;
    // Nothing on success, else the error's description.
    std::function<std::optional<QString>()> registerLaunchAtLogin;
    // Brings a registration an older version made up to date; what became
    // of it.
    std::function<LaunchAtLoginUpdate()> updateLaunchAtLogin;
    // This copy was started at login (by the autostart entry), not by the
    // person: it opens no window by itself.
    bool startedAtLogin = false;
    // Runs `show` as the answer to the launch that started this copy, so that
    // the window it brings up may take the keyboard with the proof the
    // desktop gave that launch (used once; later it runs `show` alone).
    std::function<void(const std::function<void()>& show)> answerStart;
    std::function<void()> setApplicationIcon;
    std::function<void(bool regular)> setActivationPolicy;
    std::function<void()> beep;
    // Asks the application to quit (orderly, through its event loop).
    std::function<void()> terminate;
    // Tells the person that the data folder cannot be used, why and what to
    // do; returns once they have read it.
    std::function<void(const DataFolderRefusal& refusal)> reportUnusableDataFolder;
    std::function<bool()> isAccessibilityTrusted;
    // Logs the guidance that takes the place of the system's permission prompt.
    std::function<void()> promptAccessibility;
    std::function<bool()> microphoneAvailable;
    // Whether the sound server has answered (named its default input); until
    // it has, `microphoneAvailable` knows nothing. Absent: it always has.
    std::function<bool()> soundServerAnswered;
    // How the trigger and the paste work on this desktop; absent means a held
    // key seen everywhere and a paste into every application (X11).
    std::function<SessionKeys()> sessionKeys;
    std::function<QString(const QString& key)> hotkeyDisplayName;
    // Asks the desktop for its consent to press keys where no window of the
    // program shows to ask it over: the program's card beside the question
    // says what it is for. Absent: asked without one.
    std::function<void()> askConsentWithCard;
    // The sound cues the settings ask for.
    std::function<void()> playStartCue;
    std::function<void()> playEndCue;
    std::function<void(bool recording)> playSilenceCue;
};

// Everything the delegate creates or uses. Factories that are missing stand
// for subsystems that do not exist in this build: nothing is shown for them.
struct AppParts {
    std::function<std::unique_ptr<StatusMenu>()> makeMenu;
    std::function<std::unique_ptr<DictationRecorder>()> makeRecorder;
    std::function<std::unique_ptr<DictationPill>()> makePill;
    std::function<std::unique_ptr<HotkeyListener>(const QString& keyName)> makeListener;
    std::function<std::unique_ptr<HomeWindow>()> makeHomeWindow;
    std::function<std::unique_ptr<Onboarding>()> makeOnboarding;
    std::function<std::unique_ptr<ReadyWindow>()> makeReadyWindow;
    DictationServices* services = nullptr;
    AccountServices* accounts = nullptr;
    MeetingEngine* meeting = nullptr;
    DesktopHooks desktop;
    // Keeps, as recordings not transcribed, what runs that ended before a
    // dictation's text was in History left in their audio folders (file
    // work: the start runs it on a worker). Absent: they are left as they are.
    std::function<void()> keepEndedRuns;
};

}  // namespace pralo
