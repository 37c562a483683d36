#include "core/app_delegate.h"

#include <utility>

#include <QFile>
#include <QPointer>

#include "core/command_selection.h"
#include "core/config.h"
#include "core/dispose_later.h"
#include "core/kept_recordings.h"
#include "core/log.h"
#include "core/notification_center.h"
#include "core/paste.h"
#include "core/paths.h"
#include "core/stats_store.h"
#include "core/text_units.h"
#include "core/toggle_receivers.h"
#include "core/unsaved_history.h"
#include "platform/clipboard.h"
#include "platform/key_injector.h"

namespace pralo {

namespace {

constexpr int kIconIdle = 0;
constexpr int kIconRecording = 1;
constexpr int kIconProcessing = 2;
constexpr int kIconMeeting = 3;

void removeFiles(const QStringList& files, qsizetype from = 0) {
    for (qsizetype i = from; i < files.size(); ++i) QFile::remove(files[i]);
}

double secondsBetween(std::chrono::nanoseconds from, std::chrono::nanoseconds to) {
    return std::chrono::duration<double>(to - from).count();
}

}  // namespace

AppDelegate::AppDelegate(AppParts parts, QObject* parent)
    : QObject(parent),
      parts_(std::move(parts)),
      presence_(parts_, {[this] { return isRecording_ || isProcessing_; },
                         [this](bool focus, std::function<void()> hasKeyboard) {
                             openHomeWindow();
                             if (!homeWindow_) return;
                             if (focus) {
                                 homeWindow_->show(std::nullopt);
                                 if (hasKeyboard) {
                                     homeWindow_->whenItHasTheKeyboard(std::move(hasKeyboard));
                                 }
                             } else {
                                 homeWindow_->showWithoutFocus();
                             }
                         },
                         [this] {
                             if (homeWindow_) homeWindow_->setTrayShown(presence_.trayShown());
                         }}),
      startUp_(parts_, presence_,
               {weakly(&AppDelegate::setUpTray), weakly(&AppDelegate::setUpDictation),
                weakly(&AppDelegate::signedInAgain), [this](bool waiting) {
                    if (homeWindow_) homeWindow_->setWaitingForKeyring(waiting);
                }}) {}

AppDelegate::~AppDelegate() {
    if (meetingPillTimer_) TimeService::shared().cancel(*meetingPillTimer_);
    if (hotkeyListener_) hotkeyListener_->stop();
}

void AppDelegate::startTask(QCoro::Task<> task) {
    // A task that nobody awaits runs on by itself until it ends.
    Q_UNUSED(task);
}

// ---------------------------------------------------------------------------
// Start-up: the steps of the set-up that make what the delegate owns

void AppDelegate::setUpTray() {
    if (!parts_.makeMenu) return;
    QPointer<AppDelegate> self(this);
    menuBar_ = parts_.makeMenu();
    menuBar_->setCallbacks(
        [self] {
            if (!self) return;
            self->openHomeWindow();
            if (self->homeWindow_) self->homeWindow_->show(std::nullopt);
        },
        weakly(&AppDelegate::toggleMeeting), weakly(&AppDelegate::quit));
    presence_.watchTray(menuBar_.get());
}

void AppDelegate::setUpDictation() {
    QPointer<AppDelegate> self(this);
    if (parts_.makeRecorder) {
        recorder_ = parts_.makeRecorder();
        recorder_->setOnSilence([self](double) {
            if (self) self->handleSilence();
        });
        recorder_->setOnNotAnswering([self] {
            if (self) self->microphoneNotAnswering();
        });
        if (!recorder_->hasEngine()) {
            recorder_->setupEngine();
            recorder_->installDeviceListener();
        }
    }

    if (parts_.makePill) {
        overlay_ = parts_.makePill();
        overlay_->setOnCancel(weakly(&AppDelegate::cancelDictation));
    }

    const QString& hotkey = Config::shared().hotkey;
    hotkeyListener_ = parts_.makeListener ? parts_.makeListener(hotkey)
                                          : std::make_unique<HotkeyListener>(hotkey);
    hotkeyListener_->onPress = weakly(&AppDelegate::hotkeyPressed);
    hotkeyListener_->onRelease = weakly(&AppDelegate::hotkeyReleased);
    hotkeyListener_->onCommandActivated = weakly(&AppDelegate::commandModeActivated);
    hotkeyListener_->onCommandRelease = weakly(&AppDelegate::hotkeyReleased);
    hotkeyListener_->onChordDetected = weakly(&AppDelegate::chordDetected);
    hotkeyListener_->start();

    NotificationCenter& center = NotificationCenter::shared();
    center.observe(QString::fromLatin1(Notifications::HotkeyPause), this,
                   [this](const QVariant&) { pauseHotkeys(); });
    center.observe(QString::fromLatin1(Notifications::HotkeyResume), this,
                   [this](const QVariant&) { resumeHotkeys(); });
    center.observe(QString::fromLatin1(Notifications::UserDidSignOut), this,
                   [this](const QVariant&) { handleSignOut(); });
    center.observe(QString::fromLatin1(Notifications::HotkeyChanged), this,
                   [this](const QVariant& object) { handleHotkeyChanged(object); });
    center.observe(QString::fromLatin1(Notifications::RetryKeptRecording), this,
                   [this](const QVariant& object) {
                       tryKeptRecordingAgain(object.toString(), /*fromPill=*/false);
                   });
}

std::function<void()> AppDelegate::weakly(void (AppDelegate::*method)()) {
    QPointer<AppDelegate> self(this);
    return [self, method] {
        if (self) (self.data()->*method)();
    };
}

void AppDelegate::quit() {
    if (parts_.desktop.terminate) parts_.desktop.terminate();
}

void AppDelegate::handleReopen() {
    log(QStringLiteral("[Pralo] Launched again \u2014 showing the running instance"));
    if (startUp_.bringOnboardingToFront()) return;
    if (!startUp_.isSetUp()) return;
    presence_.showOnRequest();
}

QCoro::Task<> AppDelegate::applicationWillTerminate() {
    quitting_ = true;
    // A second copy, or a start that refused the data folder, has loaded
    // nothing and may write nothing there.
    if (startUp_.dataOffLimits()) co_return;
    QPointer<AppDelegate> self(this);
    // The meeting saves beside the dictations' keeping.
    std::optional<QCoro::Task<>> finishing;
    if (parts_.meeting) finishing.emplace(parts_.meeting->finishForQuit());
    QCoro::Task<> keeping = keepDictationsForQuit();
    co_await std::move(keeping);
    if (!self) co_return;
    if (finishing) co_await std::move(*finishing);
    // Settings and statistics that a failed write kept from their files get
    // their last chance.
    Config::shared().saveIfUnsaved();
    saveUnsavedStats();
    // What History's file still could not take waits for the next start;
    // what cannot wait anywhere is told.
    QCoro::Task<> settingAside = UnsavedHistory::setAsideAtQuit();
    co_await std::move(settingAside);
}

std::optional<DictationInput> AppDelegate::endRecordingForQuit() {
    if (!isRecording_) return std::nullopt;
    isRecording_ = false;
    turns_->setTriggerHeld(false);
    TimeService& time = TimeService::shared();
    const double duration =
        recordStartTime_ ? secondsBetween(*recordStartTime_, time.monotonic()) : 0.0;
    const QStringList chunks = recorder_ ? recorder_->stopRecording() : QStringList();
    if (chunks.isEmpty()) return std::nullopt;
    DictationInput input = recordingInput(chunks, duration);
    // The read may not end in time; the run keeps what it has.
    input.capture.reset();
    return input;
}

QCoro::Task<> AppDelegate::keepDictationsForQuit() {
    QPointer<AppDelegate> self(this);
    // A logout during the recording: what was said is kept for Try Again (its
    // run says so once it is).
    if (std::optional<DictationInput> held = endRecordingForQuit()) {
        startRun(std::move(*held), DictationRun::Stop::Quit);
    }
    for (DictationRun* run : std::as_const(active_)) run->stop(DictationRun::Stop::Quit);
    const auto until = TimeService::shared().monotonic() + kQuitKeepLimit;
    while (self && runningRoads_ > 0 && TimeService::shared().monotonic() < until) {
        co_await TimeService::shared().sleep(DeliveryTurns::kStep);
    }
}

void AppDelegate::keepWordsAtOnce() {
    quitting_ = true;
    if (startUp_.dataOffLimits()) return;
    // The display is gone: an observer that drew now (the kept recordings'
    // rows, a save problem's notice) would reach it and end the program
    // before every run is kept. They hear of it from the event loop, which
    // does not turn again.
    const NotificationCenter::Deferral drawLater;
    if (std::optional<DictationInput> held = endRecordingForQuit()) {
        // Never started: it only keeps the recording.
        auto* run = new DictationRun(std::move(*held), runHooks(), insertion_, this);
        run->stop(DictationRun::Stop::Quit);
    }
    // Every run that has not ended, those stopped before (their keeping may
    // be under way) included.
    for (DictationRun* run : findChildren<DictationRun*>(Qt::FindDirectChildrenOnly)) {
        run->keepAtOnce();
    }
    Config::shared().saveIfUnsaved();
    saveUnsavedStats();
    // What History's file still could not take waits for the next start, as
    // at a quit (there is no desktop left to tell it to).
    UnsavedHistory::setAside();
}

QCoro::Task<> AppDelegate::handleWillSleep() {
    if (!parts_.meeting || !parts_.meeting->isActive()) co_return;
    QCoro::Task<> stopping = stopMeetingAsync();
    co_await std::move(stopping);
}

// ---------------------------------------------------------------------------
// Notifications

void AppDelegate::handleHotkeyChanged(const QVariant& object) {
    if (!hotkeyListener_ || object.typeId() != QMetaType::QString) return;
    const QString keyName = object.toString();
    hotkeyListener_->retarget(keyName);
    const QString display =
        parts_.desktop.hotkeyDisplayName ? parts_.desktop.hotkeyDisplayName(keyName) : keyName;
    log(QStringLiteral("[Pralo] Hotkey changed to: ") + display);
}

void AppDelegate::pauseHotkeys() {
    // The step that now listens to the key itself must not leave a recording running.
    if (isRecording_) cancelRecordingSilently();
    ++hotkeyPauses_;
    followHotkeyHolds();
}

void AppDelegate::resumeHotkeys() {
    // A resume without its pause (a step that began before set-up) holds nothing.
    if (hotkeyPauses_ > 0) --hotkeyPauses_;
    followHotkeyHolds();
}

void AppDelegate::followHotkeyHolds() {
    if (!hotkeyListener_) return;
    if (hotkeyPauses_ == 0 && !awaitingSignIn_) {
        hotkeyListener_->start();
    } else {
        hotkeyListener_->stop();
    }
}

void AppDelegate::handleSignOut() {
    if (isRecording_) cancelRecordingSilently();
    awaitingSignIn_ = true;
    followHotkeyHolds();
    if (homeWindow_) {
        homeWindow_->closeWindow();
        disposeLater(this, std::move(homeWindow_));
    }
    startUp_.openSignIn();
}

void AppDelegate::signedInAgain() {
    awaitingSignIn_ = false;
    followHotkeyHolds();
    if (menuBar_) menuBar_->buildMenu();
}

// ---------------------------------------------------------------------------
// Dictation control

void AppDelegate::setIcon(int state) {
    if (menuBar_) menuBar_->setStatusIcon(state);
}

void AppDelegate::restoreIdleIcon() {
    setIcon(kIconIdle);
}

void AppDelegate::hidePill() {
    if (overlay_) overlay_->hide();
}

bool AppDelegate::meetingRecording() const {
    // Only the recording holds the microphone and the key: once it has ended,
    // the stop's save and its wait for the last chunks go on beside dictation.
    return parts_.meeting && parts_.meeting->phase() == MeetingPhase::recording;
}

void AppDelegate::hotkeyPressed() {
    log(QStringLiteral("[Pralo] Hotkey pressed"));
    if (quitting_) return;
    if (meetingRecording()) {
        log(QStringLiteral("[Pralo] Meeting active \u2014 normal dictation blocked"));
        return;
    }
    // A dictation still on its way does not hold the next one back: its text
    // lands first, once the trigger is let go.
    if (Config::shared().continuousMode) {
        if (isRecording_)
            stopRecording();
        else
            startRecording();
    } else if (!isRecording_) {
        startRecording();
        // Held until the release.
        turns_->setTriggerHeld(isRecording_);
    }
}

bool AppDelegate::toggleRequestTaken(const QString& notDone,
                                     const std::function<void(const CommandAnswer&)>& answer) {
    const auto tell = [&](const QString& why) {
        if (answer) answer(CommandAnswer{false, notDone + why});
    };
    // Not set up, signed out, or an onboarding step listening to the key itself.
    if (!hotkeyListener_ || hotkeyPauses_ > 0 || awaitingSignIn_) {
        log(QStringLiteral("[Pralo] Dictation is not available right now"));
        tell(QStringLiteral("Tandril cannot dictate until its setup and sign-in are finished"));
        return false;
    }
    if (meetingRecording()) {
        log(QStringLiteral("[Pralo] Meeting active \u2014 normal dictation blocked"));
        tell(QStringLiteral("a meeting is being recorded"));
        return false;
    }
    return true;
}

void AppDelegate::handleToggleDictationRequest(
    const std::function<void(const CommandAnswer&)>& answer) {
    log(QStringLiteral("[Pralo] Dictation toggled by command"));
    const auto tell = [&answer](const QString& text) {
        if (answer) answer(CommandAnswer{true, text});
    };
    // An onboarding step that records by itself takes it (the first run's
    // practice is passed with the command as with a key).
    if (ToggleReceivers::listening()) {
        tell(QStringLiteral("Toggled in Tandril's set-up"));
        ToggleReceivers::deliver();
        return;
    }
    if (!toggleRequestTaken(QStringLiteral("The dictation was not toggled: "), answer)) return;
    if (isRecording_) {
        stopRecording();
        tell(QStringLiteral("Dictation stopped"));
        return;
    }
    if (!startRecordingForCommand(QStringLiteral("The dictation was not started: "), answer)) {
        return;
    }
    tell(QStringLiteral("Dictation started"));
}

void AppDelegate::handleToggleCommandRequest(
    const std::function<void(const CommandAnswer&)>& answer) {
    log(QStringLiteral("[Pralo] AI command toggled by command"));
    if (!toggleRequestTaken(QStringLiteral("The AI command was not toggled: "), answer)) return;
    // As the desktop's command chord: one press starts a command on the
    // selection, the next ends whatever records.
    if (isRecording_) {
        stopRecording();
        if (answer) answer(CommandAnswer{true, QStringLiteral("Recording stopped")});
        return;
    }
    if (!startRecordingForCommand(QStringLiteral("The AI command was not started: "), answer)) {
        return;
    }
    commandModeActivated();
    if (answer) answer(CommandAnswer{true, QStringLiteral("AI command started")});
}

bool AppDelegate::startRecordingForCommand(
    const QString& notDone, const std::function<void(const CommandAnswer&)>& answer) {
    if (startRecording()) return true;
    // Nothing records: the command hears so, and nothing claims otherwise.
    log(QStringLiteral("[Pralo] ERROR: The microphone did not start recording"));
    cancelRecordingSilently();
    if (answer) {
        answer(CommandAnswer{false, notDone + QStringLiteral("the microphone did not start "
                                                             "recording")});
    }
    return false;
}

void AppDelegate::hotkeyReleased() {
    log(QStringLiteral("[Pralo] Hotkey released"));
    turns_->setTriggerHeld(false);
    if (!meetingRecording() && !Config::shared().continuousMode && isRecording_) stopRecording();
}

void AppDelegate::cancelRecordingSilently() {
    isRecording_ = false;
    isCommandMode_ = false;
    turns_->setTriggerHeld(false);
    if (recorder_) removeFiles(recorder_->stopRecording());
    showProcessingOrIdle();
    openWindowWithoutTrayWhenDue();
}

void AppDelegate::showProcessingOrIdle() {
    // An earlier dictation still on its way has the pill and the icon again.
    if (isProcessing_) {
        if (Config::shared().showOverlay && overlay_) {
            overlay_->showProcessing();
        } else {
            hidePill();
        }
        setIcon(kIconProcessing);
        return;
    }
    hidePill();
    setIcon(kIconIdle);
    pillFree();
}

void AppDelegate::pillFree() {
    if (!laterFailure_ || isRecording_ || isProcessing_ || meetingRecording()) return;
    LaterFailure failure = std::move(*laterFailure_);
    laterFailure_.reset();
    if (!overlay_ || !Config::shared().showOverlay) return;
    if (failure.keptByStop) {
        overlay_->showKeptInHistory(std::move(failure.tryAgain));
    } else {
        overlay_->showTranscriptionFailed(failure.text, std::move(failure.tryAgain));
    }
}

void AppDelegate::chordDetected() {
    // A shortcut pressed while a dictation is processed (Ctrl+S with the
    // default trigger key) must not throw that dictation away.
    if (!isRecording_) return;
    log(QStringLiteral("[Pralo] Chord detected \u2014 cancelling recording silently"));
    cancelRecordingSilently();
}

void AppDelegate::commandModeActivated() {
    if (!isRecording_) return;
    log(QStringLiteral("[Pralo] Switched to AI command mode"));
    // The selection is copied once a recording.
    const bool copied = isCommandMode_;
    isCommandMode_ = true;
    if (overlay_) overlay_->showCommandMode();
    // The command works on the context of the press, read once; the copied
    // selection joins it.
    if (capture_ && !copied) startTask(copySelectionInto(capture_, this));
}

bool AppDelegate::startRecording() {
    Config& config = Config::shared();
    TimeService& time = TimeService::shared();
    isRecording_ = true;
    // Command mode belongs to one recording; the press that stops a toggled
    // recording must not take it away.
    isCommandMode_ = false;
    recordStartTime_.reset();
    toldMicrophoneNotAnswering_ = false;

    // The recorder first, apart from anything another application must
    // answer: every word from the press is kept.
    const bool isExternal = recorder_ && recorder_->isExternalInput();
    if (!isExternal) recordStartTime_ = time.monotonic();
    QPointer<AppDelegate> self(this);
    bool started = false;
    if (recorder_) {
        recorder_->setOnReady([self, isExternal] {
            if (self) self->handleRecorderReady(isExternal);
        });
        started = recorder_->startRecording();
    }
    // The user's clipboard, for the restore after the paste: an owner that is
    // slow has the whole dictation to hand it over.
    saveClipboardAtPress();
    setIcon(kIconRecording);
    // Where the text goes is not known yet; the pill learns it below.
    if (config.showOverlay && overlay_) {
        if (isExternal) {
            overlay_->showWarmingUp(false, QString());
        } else {
            overlay_->showRecording(false, QString());
        }
    }

    // Where the text goes, as at the press, read beside the recording.
    capture_ = ContextCapture::create();
    capture_->setOnRead([self, capture = capture_.get()] {
        if (self) self->contextRead(capture);
    });
    capture_->start();
    return started;
}

void AppDelegate::contextRead(const ContextCapture* capture) {
    const ContextReader::Context& context = *capture->context();
    log(QStringLiteral("[Pralo] Context: app=%1 bundle=%2 selected=%3chars existing=%4chars "
                       "clipboard=%5chars")
            .arg(context.appName, context.appBundleId)
            .arg(text::graphemeCount(context.selectedText))
            .arg(text::graphemeCount(context.existingText))
            .arg(text::graphemeCount(context.clipboardText)));
    if (context.isPassword) {
        log(
            QStringLiteral("[Pralo] The focused field is a password field: the dictation is "
                           "pasted, its words are not logged, kept in History or synced"));
    }
    // Only the recording that still runs has the pill.
    if (capture != capture_.get() || !isRecording_) return;
    const bool isReplacing = text::graphemeCount(context.selectedText.trimmed()) > 1;
    if (Config::shared().showOverlay && overlay_)
        overlay_->showTarget(isReplacing, context.appName);
}

void AppDelegate::handleRecorderReady(bool isExternal) {
    if (!isRecording_) return;
    if (isExternal) recordStartTime_ = TimeService::shared().monotonic();
    // The pill said the microphone was not answering; it does now.
    const bool answeredLate = std::exchange(toldMicrophoneNotAnswering_, false);
    if (isExternal || answeredLate) {
        if (Config::shared().showOverlay && overlay_) {
            // Where the text goes, as far as the read has told it yet.
            const bool read = capture_ && capture_->isRead();
            const ContextReader::Context none;
            const ContextReader::Context& context = read ? *capture_->context() : none;
            overlay_->showRecording(text::graphemeCount(context.selectedText.trimmed()) > 1,
                                    context.appName);
        }
    }
    if (parts_.desktop.playStartCue) parts_.desktop.playStartCue();
}

void AppDelegate::microphoneNotAnswering() {
    // A meeting's recording, or a recording already ended, has no pill of it.
    if (!isRecording_ || toldMicrophoneNotAnswering_) return;
    toldMicrophoneNotAnswering_ = true;
    if (Config::shared().showOverlay && overlay_) overlay_->showMicrophoneNotAnswering();
    if (Config::shared().playSounds && parts_.desktop.beep) parts_.desktop.beep();
}

void AppDelegate::handleSilence() {
    if (Config::shared().silenceNotification && isRecording_ && parts_.desktop.playSilenceCue) {
        parts_.desktop.playSilenceCue(isRecording_);
    }
}

void AppDelegate::stopRecording() {
    isRecording_ = false;
    turns_->setTriggerHeld(false);
    const double duration =
        recordStartTime_ ? secondsBetween(*recordStartTime_, TimeService::shared().monotonic())
                         : 0.0;
    const QStringList chunks = recorder_ ? recorder_->stopRecording() : QStringList();
    if (chunks.isEmpty()) {
        showProcessingOrIdle();
        openWindowWithoutTrayWhenDue();
        return;
    }
    setIcon(kIconProcessing);
    if (Config::shared().showOverlay && overlay_) overlay_->showProcessing();
    startRun(recordingInput(chunks, duration));
}

DictationInput AppDelegate::recordingInput(QStringList chunks, double duration) {
    DictationInput input;
    input.chunks = std::move(chunks);
    input.duration = duration;
    input.speechRatio = recorder_ ? recorder_->speechRatio() : 0.0f;
    input.context = capture_ ? capture_->context() : nullptr;
    input.capture = capture_;
    input.commandMode = isCommandMode_;
    // Its audio waits under this id until the text is in History.
    if (recorder_) input.entryId = recorder_->recordingId();
    // Command mode belonged to this recording; the run has it now.
    isCommandMode_ = false;
    return input;
}

DictationRunHooks AppDelegate::runHooks() {
    QPointer<AppDelegate> self(this);
    DictationRunHooks hooks;
    hooks.services = parts_.services;
    hooks.pill = [self]() -> DictationPill* { return self ? self->overlay_.get() : nullptr; };
    // A newer recording, a meeting started after a cancel or a newer run
    // has the pill and the icon now.
    hooks.ownsSurfaces = [self](const DictationRun* run) {
        return self && !self->isRecording_ && !self->meetingRecording() &&
               (!self->run_ || self->run_ == run);
    };
    hooks.playEndCue = [self] {
        if (self && self->parts_.desktop.playEndCue) self->parts_.desktop.playEndCue();
    };
    hooks.beep = [self] {
        if (self && self->parts_.desktop.beep) self->parts_.desktop.beep();
    };
    hooks.rebuildMenu = [self] {
        if (self && self->menuBar_) self->menuBar_->buildMenu();
    };
    hooks.syncStats = [self] {
        if (self && self->parts_.accounts) self->startTask(self->parts_.accounts->syncStats());
    };
    hooks.tryAgain = [self](const QString& keptId) {
        if (self) self->tryKeptRecordingAgain(keptId, /*fromPill=*/true);
    };
    hooks.tellWhenFree = [self](const QString& text, std::function<void()> tryAgain) {
        if (self) self->laterFailure_ = LaterFailure{text, std::move(tryAgain)};
    };
    hooks.tellKept = [self](std::function<void()> tryAgain) {
        if (!self) return;
        self->laterFailure_ = LaterFailure{QString(), std::move(tryAgain), true};
        self->pillFree();
    };
    hooks.turns = turns_;
    return hooks;
}

bool AppDelegate::tryKeptRecordingAgain(const QString& keptId, bool fromPill) {
    if (isRecording_ || isProcessing_ || meetingRecording()) {
        log(
            QStringLiteral("[Pralo] Not trying the kept recording again while a dictation or "
                           "meeting is under way"));
        return false;
    }
    const std::optional<KeptRecording> kept = KeptRecordings::find(keptId);
    if (!kept) {
        log(QStringLiteral("[Pralo] The recording to try again is no longer kept"));
        if (fromPill) hidePill();
        return false;
    }
    log(QStringLiteral("[Pralo] Trying the kept recording again (%1, from %2)")
            .arg(kept->id, fromPill ? QStringLiteral("the pill") : QStringLiteral("History")));
    DictationInput input = DictationInput::fromKept(
        *kept, fromPill ? DictationInput::Delivery::Paste : DictationInput::Delivery::Clipboard);
    if (fromPill) {
        // Whether the user is still where they dictated.
        input.capture = ContextCapture::create();
        input.capture->start();
    }
    setIcon(kIconProcessing);
    if (Config::shared().showOverlay && overlay_) overlay_->showRetrying();
    startRun(std::move(input));
    return true;
}

void AppDelegate::startRun(DictationInput input, std::optional<DictationRun::Stop> stopped) {
    auto* run = new DictationRun(std::move(input), runHooks(), insertion_, this);
    if (stopped) {
        run->stop(*stopped);
    } else {
        // The newest run has the processing state from here.
        active_.append(run);
        run_ = run;
        lastRunCancelled_ = false;
        isProcessing_ = true;
    }
    ++runningRoads_;
    connect(run, &DictationRun::finished, this, [this, run] {
        endRun(run);
        --runningRoads_;
        run->deleteLater();
        emit roadEnded();
    });
    run->start();
}

void AppDelegate::cancelDictation() {
    log(QStringLiteral("[Pralo] Cancelled by user"));
    cancelRun();
}

void AppDelegate::cancelRun() {
    DictationRun* run = run_;
    if (run && run->isWaitingForTurn()) {
        // Its text is ready and waits for an earlier dictation: the stop ends
        // that wait (keeping the earlier one's words), and the text goes now.
        log(
            QStringLiteral("[Pralo] The dictations before are stopped; the waiting text goes "
                           "now"));
        const QList<DictationRun*> earlier = active_.mid(0, active_.indexOf(run));
        for (DictationRun* before : earlier) {
            // A text that is ready too goes in its turn.
            if (before->isWaitingForTurn()) continue;
            active_.removeAll(before);
            before->stop(DictationRun::Stop::ByUser);
        }
        return;
    }
    if (run) {
        active_.removeAll(run);
        lastRunCancelled_ = true;
    }
    // An earlier run still on its way has the state now.
    run_ = active_.isEmpty() ? nullptr : active_.last();
    isProcessing_ = run_ != nullptr;
    hidePill();
    if (!isRecording_) setIcon(isProcessing_ ? kIconProcessing : kIconIdle);
    // Last: the state above is already settled when the aborted requests end.
    if (run) run->stop(DictationRun::Stop::ByUser);
    openWindowWithoutTrayWhenDue();
}

void AppDelegate::endRun(const DictationRun* run) {
    // A stopped run left the state when it was stopped.
    if (active_.removeAll(run) == 0) return;
    if (run_ == run) run_ = active_.isEmpty() ? nullptr : active_.last();
    isProcessing_ = !active_.isEmpty();
    // A newer recording, run or meeting has the look.
    if (isProcessing_ || isRecording_ || meetingRecording()) return;
    restoreIdleIcon();
    pillFree();
    openWindowWithoutTrayWhenDue();
}

// ---------------------------------------------------------------------------
// Meeting and home-window hooks

void AppDelegate::openHomeWindow() {
    if (homeWindow_ || !parts_.makeHomeWindow) return;
    homeWindow_ = parts_.makeHomeWindow();
    QPointer<AppDelegate> self(this);
    homeWindow_->setMeetingCallbacks(
        [self] {
            if (self) self->startMeeting();
        },
        [self] {
            if (self) self->stopMeeting();
        });
    homeWindow_->setVoiceProfileSetup([self] {
        if (self) self->startUp_.openVoiceProfileSetup();
    });
    // Without a tray, the window offers the tray menu's Quit: the same way out.
    homeWindow_->setQuit([self] {
        if (self) self->quit();
    });
    homeWindow_->setTrayShown(presence_.trayShown());
    homeWindow_->setWaitingForKeyring(startUp_.waitingForKeyring());
}

MeetingItemAction meetingItemAction(MeetingPhase phase) {
    switch (phase) {
        case MeetingPhase::recording:
            return MeetingItemAction::stop;
        case MeetingPhase::idle:
            return MeetingItemAction::clearAndOpen;
        case MeetingPhase::stopping:
        case MeetingPhase::unsaved:
        case MeetingPhase::autoSending:
            // The last meeting still has something under way or at stake: its
            // late parts, its file or its notes' e-mail.
            break;
    }
    return MeetingItemAction::open;
}

void AppDelegate::toggleMeeting() {
    const MeetingItemAction action =
        meetingItemAction(parts_.meeting ? parts_.meeting->phase() : MeetingPhase::idle);
    if (action == MeetingItemAction::stop) {
        stopMeeting();
        return;
    }
    if (action == MeetingItemAction::clearAndOpen && parts_.meeting) {
        parts_.meeting->clearForNewMeeting();
    }
    openHomeWindow();
    if (homeWindow_) homeWindow_->show(HomeTab::Meeting);
}

void AppDelegate::startMeeting() {
    if (isRecording_ || isProcessing_) return;
    if (!parts_.meeting || !recorder_) return;
    if (!parts_.meeting->start(*recorder_)) return;
    setIcon(kIconMeeting);
    if (menuBar_) menuBar_->buildMenu();
    if (Config::shared().showOverlay && overlay_) {
        overlay_->showMeeting();
        QPointer<AppDelegate> self(this);
        if (meetingPillTimer_) TimeService::shared().cancel(*meetingPillTimer_);
        meetingPillTimer_ = TimeService::shared().repeating(kMeetingPillInterval, [self] {
            if (self) self->updateMeetingPillTime();
        });
    }
    // The meeting says itself that it started, with what it records.
}

void AppDelegate::updateMeetingPillTime() {
    if (overlay_ && parts_.meeting) overlay_->updateMeetingTime(parts_.meeting->elapsedTime());
}

void AppDelegate::stopMeeting() {
    startTask(stopMeetingAsync());
}

QCoro::Task<> AppDelegate::stopMeetingAsync() {
    if (!parts_.meeting || !parts_.meeting->isActive()) co_return;
    QPointer<AppDelegate> self(this);
    const bool recording = parts_.meeting->phase() == MeetingPhase::recording;
    QCoro::Task<bool> stopping = parts_.meeting->stop();
    // The recording has ended the moment the stop began; saving and waiting
    // for late parts go on behind the idle look, which must not suggest that
    // the meeting is still being recorded.
    if (recording) {
        setIcon(kIconIdle);
        if (menuBar_) menuBar_->buildMenu();
        hidePill();
        if (meetingPillTimer_) {
            TimeService::shared().cancel(*meetingPillTimer_);
            meetingPillTimer_.reset();
        }
    }
    // A stop that joined one under way (a second press, sleep) leaves the rest
    // to that one: one notes request per meeting.
    const bool stoppedHere = co_await std::move(stopping);
    if (!self || !stoppedHere) co_return;
    if (parts_.meeting->hasSegments() && parts_.meeting->isMeetingMode() && !quitting_) {
        startTask(parts_.meeting->generateEnhancedNotes());
    }
    log(QStringLiteral("[Pralo] Meeting mode stopped"));
}

}  // namespace pralo
