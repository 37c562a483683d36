/*
 * The practice step of onboarding: the user presses the trigger key, speaks, and sees what was
 * heard. A StepKeyWatch reports key changes while the step is on screen. A press starts a fresh
 * AudioRecorder and sets the shared OnboardingState to recording. A release, or a second press
 * where the session toggles, stops it and hands the chunk files to runTry. The answer comes back
 * through handleResult or handleFailure, and the practice state moves to success or back to idle.
 * Once it reaches success, presses are ignored and the Skip button turns into Continue. Listening
 * begins in showEvent and ends in hideEvent or the destructor.
 */
#include "ui/onboarding/practice_step.h"

#include <QCoro/QCoroTask>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QRandomGenerator>
#include <QVBoxLayout>

#include "core/config.h"
#include "core/notification_center.h"
#include "core/session_keys.h"
#include "rewrite/profession_tables.h"
#include "speech/audio_recorder.h"
#include "surfaces/accessible_role.h"
#include "surfaces/hotkey_display_names.h"
#include "surfaces/sound_cues.h"
#include "ui/onboarding/onboarding_look.h"
#include "ui/onboarding/onboarding_services.h"
#include "ui/onboarding/onboarding_state.h"
#include "ui/onboarding/step_parts.h"
#include "ui/onboarding/trigger_key.h"

namespace pralo {

namespace {

// Shown when a try yields no audio or only blank text; kFailed is shown when the transcription
// gives no answer at all.
const QString kMissed = QStringLiteral("didn't catch that \u2014 try again");
const QString kFailed = QStringLiteral("something went wrong \u2014 try again");

// One try: the transcription of the first chunk, then the chunks go, then the
// answer reaches the step (or, when the step has gone, the shared state).
QCoro::Task<> runTry(QPointer<PracticeStep> step, QPointer<OnboardingState> state,
                     QStringList files, std::shared_ptr<int> inFlight) {
    // The counter is shared with the step through a shared_ptr, so it can still be decremented
    // after the step has been destroyed.
    ++*inFlight;
    QCoro::Task<std::optional<QString>> request =
        OnboardingServices::shared().transcribe(files.first());
    // The coroutine is suspended here, and the step or the state may be deleted meanwhile; that is
    // why both are held as QPointers and checked afterwards.
    const std::optional<QString> text = co_await std::move(request);
    --*inFlight;
    // The chunk files are deleted whether or not a text came back, and before anyone is told the
    // answer.
    deleteChunkFiles(files);
    if (step) {
        if (text) {
            step->handleResult(*text);
        } else {
            step->handleFailure();
        }
        co_return;
    }
    if (!state) co_return;
    using PS = OnboardingState::PracticeState;
    // With no step left to judge the text, whitespace-only text counts as a miss here, just as
    // handleResult would treat it.
    const bool heard = text && !text->trimmed().isEmpty();
    state->setPracticeState(heard ? PS::success : PS::idle);
}

}  // namespace

// Built once on first use; stopAndTranscribe shows one entry, picked at random, while a try is
// processing.
const QStringList& practiceProcessingTexts() {
    static const QStringList texts = {
        QStringLiteral("Decoding..."),    QStringLiteral("Unraveling..."),
        QStringLiteral("Translating..."), QStringLiteral("Almost there..."),
        QStringLiteral("Conjuring..."),   QStringLiteral("Brewing..."),
    };
    return texts;
}

PracticeStep::PracticeStep(OnboardingState& state, QWidget* parent)
    : QWidget(parent), state_(state) {
    using namespace OnboardingPalette;
    // The configured hotkey feeds the key cap, the idle status and, through followTrigger, every
    // later rename.
    const QString keyName = Config::shared().hotkey;
    // The key as the tray menu, the settings and the ready notice name it,
    // here and on the key cap. A desktop that runs a command for it starts
    // and stops with each press: nothing is held there.
    toggles_ = currentSessionKeys().toggles();
    const QString name = triggerName(keyName);
    statusText_ = idleStatus(name);
    statusColor_ = textSecondary();

    QVBoxLayout* column = stepColumn(this);
    column->addSpacing(50);
    column->addWidget(asHeading(makeOnboardingLabel(
        toggles_ ? QStringLiteral("Press and Speak") : QStringLiteral("Hold and Speak"),
        FontWeight::Bold, 28, textPrimary(), this)));
    column->addSpacing(2);
    subtitle_ = makeOnboardingLabel(
        toggles_ ? QStringLiteral("Press once to start, talk \u2014 press again when done")
                 : QStringLiteral("Keep the key pressed while you talk \u2014 release when done"),
        FontWeight::Medium, 13, textSecondary(), this);
    subtitle_->setObjectName(QStringLiteral("practiceSubtitle"));
    column->addWidget(subtitle_);
    column->addSpacing(4);
    status_ = makeOnboardingLabel(statusText_, FontWeight::DemiBold, 14, statusColor_, this);
    status_->setObjectName(QStringLiteral("practiceStatus"));
    // What the step says as the practice goes (listening, nice!) is told to
    // screen readers as it changes: the user's eyes are not on it.
    markNotification(status_);
    column->addWidget(status_);
    column->addSpacing(24);

    auto* example = new QVBoxLayout();
    example->setContentsMargins(44, 0, 44, 0);
    example->setSpacing(4);
    example->addWidget(makeOnboardingLabel(QStringLiteral("Try saying:"), FontWeight::Medium, 11,
                                           textTertiary(), this));
    QLabel* sentence = makeOnboardingLabel(
        QStringLiteral("\"") + professionProfile(Config::shared().profession).example +
            QStringLiteral("\""),
        FontWeight::Medium, 13, textSecondary(), this);
    sentence->setObjectName(QStringLiteral("practiceExample"));
    QFont italic = sentence->font();
    italic.setItalic(true);
    sentence->setFont(italic);
    example->addWidget(sentence);
    column->addLayout(example);
    column->addSpacing(24);

    // The same size and font size (200, 84, 24) are passed again by followTrigger when it renames
    // the cap.
    key_ = new KeyCapView(triggerName(keyName), 200, 84, 24, this);
    key_->setObjectName(QStringLiteral("practiceKey"));
    column->addWidget(key_, 0, Qt::AlignHCenter);
    // Without a chord to press (nothing bound yet), the way to one instead.
    offer_ = new ChordOffer(QStringLiteral("to practise"), this);
    column->addWidget(offer_);
    column->addSpacing(40);

    transcribed_ = makeOnboardingLabel(QString(), FontWeight::DemiBold, 20, textPrimary(), this);
    transcribed_->setObjectName(QStringLiteral("practiceTranscript"));
    // The result is told as it appears.
    markNotification(transcribed_);
    transcribed_->setContentsMargins(44, 0, 44, 0);
    transcribed_->hide();
    column->addWidget(transcribed_);
    column->addStretch(1);
    if (QLabel* help = makeHelpLine(this)) {
        help->setContentsMargins(44, 0, 44, 0);
        column->addWidget(help);
        column->addSpacing(14);
    }
    button_ = new PillButton(QStringLiteral("Skip"), false, this);
    button_->setObjectName(QStringLiteral("practiceButton"));
    column->addWidget(button_, 0, Qt::AlignHCenter);
    column->addSpacing(40);

    // Three callbacks: key flag changes (the hold mode), a lost keyboard that ends a try in
    // progress, and a single press that flips between starting and stopping.
    watch_ = new StepKeyWatch(
        this, [this](quint64 flags, const QString& key) { handleFlagsChanged(flags, key); },
        [this] {
            // The release would never be seen once another window has the keyboard.
            if (state_.isKeyPressed()) stopAndTranscribe();
        },
        [this] {
            if (state_.isKeyPressed()) {
                stopAndTranscribe();
            } else {
                startRecording();
            }
        });
    connect(button_, &QAbstractButton::clicked, this, &PracticeStep::advance);
    // The key cap mirrors the shared pressed state, however that state was changed.
    connect(&state_, &OnboardingState::isKeyPressedChanged, this,
            [this] { key_->setPressed(state_.isKeyPressed()); });
    connect(&state_, &OnboardingState::practiceStateChanged, this, &PracticeStep::refreshButton);
    // Sets the button for the practice state the shared state already holds, before any signal
    // arrives.
    refreshButton();
    // The desktop binds a chord (Add Shortcuts, or the user's own) meanwhile.
    NotificationCenter::shared().observe(QString::fromLatin1(Notifications::SessionKeysChanged),
                                         this, [this](const QVariant&) { followTrigger(); });
    // Sets the key cap, the chord offer and the idle status for the session as it is now.
    followTrigger();
}

// Any recording is dropped and the shared pressed flag is cleared, so nothing stays pressed once
// the step is gone.
PracticeStep::~PracticeStep() {
    endListening();
}

bool PracticeStep::isListening() const {
    return watch_->isWatching();
}

void PracticeStep::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    beginListening();
}

void PracticeStep::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    endListening();
}

void PracticeStep::beginListening() {
    watch_->begin();
}

void PracticeStep::endListening() {
    dropRecording(recorder_);
    if (state_.isKeyPressed()) state_.setKeyPressed(false);
    watch_->end();
}

void PracticeStep::handleFlagsChanged(quint64 flags, const QString& keyName) {
    // Acts only on edges measured against the shared pressed flag, so repeated flag events while
    // the key stays down neither restart nor stop a try.
    if (triggerKeyIsDown(flags, keyName)) {
        if (!state_.isKeyPressed()) startRecording();
    } else if (state_.isKeyPressed()) {
        stopAndTranscribe();
    }
}

void PracticeStep::startRecording() {
    using PS = OnboardingState::PracticeState;
    // After a success, further presses start nothing: the practice is done.
    if (state_.practiceState() == PS::success) return;
    state_.setKeyPressed(true);
    state_.setPracticeState(PS::recording);
    setStatus(toggles_ ? QStringLiteral("listening... speak, then press again!")
                       : QStringLiteral("listening... keep holding and speak!"),
              OnboardingPalette::accent());
    setTranscribed(QString());
    // Each try gets its own recorder, replacing any earlier one.
    recorder_ = std::make_unique<AudioRecorder>();
    recorder_->startRecording();
}

void PracticeStep::stopAndTranscribe() {
    using PS = OnboardingState::PracticeState;
    // Cleared even when nothing is recording, so the key cap always lifts.
    state_.setKeyPressed(false);
    if (!recorder_) return;
    // The recorder is taken out of the member, so a new press can start another while this one is
    // stopped; the local one is destroyed when this method returns.
    std::unique_ptr<AudioRecorder> recorder = std::move(recorder_);
    state_.setPracticeState(PS::processing);
    const QStringList& texts = practiceProcessingTexts();
    // With the six texts, bounded(6) picks an index from 0 to 5.
    setStatus(texts.at(QRandomGenerator::global()->bounded(int(texts.size()))),
              OnboardingPalette::textTertiary());
    const QStringList files = recorder->stopRecording();
    // No chunk files means nothing was recorded: the step says so and returns to idle without a
    // request.
    if (files.isEmpty()) {
        setStatus(kMissed, OnboardingPalette::textSecondary());
        state_.setPracticeState(PS::idle);
        return;
    }
    // Fire and forget: runTry holds its own copies of the files and the counter, and its QPointers
    // guard against the step going away.
    QCoro::Task<> running = runTry(QPointer<PracticeStep>(this), QPointer<OnboardingState>(&state_),
                                   files, triesInFlight_);
    Q_UNUSED(running);
}

void PracticeStep::handleResult(const QString& text) {
    using PS = OnboardingState::PracticeState;
    // Strips only spaces and tabs at both ends; for example, " hello\t" becomes "hello" and "  "
    // becomes empty, which counts as a miss.
    const QString trimmed = [&] {
        qsizetype start = 0;
        qsizetype end = text.size();
        auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
        while (start < end && blank(text.at(start))) ++start;
        while (end > start && blank(text.at(end - 1))) --end;
        return text.mid(start, end - start);
    }();
    if (trimmed.isEmpty()) {
        setStatus(kMissed, OnboardingPalette::textSecondary());
        state_.setPracticeState(PS::idle);
        return;
    }
    // The text is shown as it came, untrimmed; the trim only decided whether anything was heard.
    setTranscribed(text);
    setStatus(QStringLiteral("nice!"), OnboardingPalette::success());
    state_.setPracticeState(PS::success);
    // A press made while this try was on its way takes nothing more: the
    // practice is done, and the microphone stops.
    dropRecording(recorder_);
    if (state_.isKeyPressed()) state_.setKeyPressed(false);
    playEndCue();
}

// Back to idle, so the next press can start another try.
void PracticeStep::handleFailure() {
    setStatus(kFailed, OnboardingPalette::textSecondary());
    state_.setPracticeState(OnboardingState::PracticeState::idle);
}

// Both Skip and Continue lead here: listening ends first, so no recording outlives the step, and
// then onboarding moves on to step 6.
void PracticeStep::advance() {
    endListening();
    setOnboardingStep(state_, 6, Transition::easeInOut(200));
}

QString PracticeStep::idleStatus(const QString& name) const {
    return toggles_
               ? QStringLiteral("Press ") + name + QStringLiteral(", speak, then press it again")
               : QStringLiteral("Hold ") + name + QStringLiteral(" down, speak, then release");
}

// Runs at construction and again each time the session keys change.
void PracticeStep::followTrigger() {
    const SessionKeys keys = currentSessionKeys();
    const bool chord = stepShowsChord(keys);
    const QString name = triggerName(Config::shared().hotkey);
    // The cap is renamed only when a chord exists; otherwise it is hidden and the offer shows the
    // way to bind one.
    if (chord) renameKeyCap(key_, name, 200, 84, 24, layout());
    // Nothing stands on a key cap for a chord that is not there.
    key_->setVisible(chord);
    offer_->follow(keys);

    // Only an idle status is replaced, so a listening, processing or "nice!" line is not
    // overwritten by a change of keys.
    if (state_.practiceState() == OnboardingState::PracticeState::idle) {
        setStatus(chord ? idleStatus(name) : QString(), OnboardingPalette::textSecondary());
    }
}

void PracticeStep::setStatus(const QString& text, const QColor& color) {
    // Compared before overwriting, so the fade runs only for new text and only while the step is
    // on screen.
    const bool changed = text != statusText_;
    statusText_ = text;
    statusColor_ = color;
    if (changed && isVisible()) fadeOutPictureOf(status_, Transition::easeInOut(200));
    status_->setText(text);
    setLabelColor(status_, color);
    // Where the status line says how to press (the chord's name before a
    // try, "press again" during it), the line above does not say it again.
    const bool statusSaysHow = text == idleStatus(triggerName(Config::shared().hotkey)) ||
                               state_.practiceState() == OnboardingState::PracticeState::recording;
    subtitle_->setVisible(!toggles_ || !statusSaysHow);
    tellStatus(status_, text);
}

void PracticeStep::setTranscribed(const QString& text) {
    transcribedText_ = text;
    transcribed_->setText(text);
    const bool show = !text.isEmpty();
    // Returns early when visibility does not change, so the reveal runs only when the transcript
    // appears after being hidden.
    if (show == transcribed_->isVisible()) return;
    transcribed_->setVisible(show);
    if (show && isVisible()) {
        // The effect starts at progress 0 and is animated to 1 over 300 ms.
        auto* reveal = new RevealEffect(0, 0.95, transcribed_);
        transcribed_->setGraphicsEffect(reveal);
        reveal->setProgress(0);
        animateProperty(reveal, "progress", 1.0, Transition::easeInOut(300));
    }
}

// Driven by practiceStateChanged, so the label follows success however it was reached, including a
// try that finished after the step was destroyed.
void PracticeStep::refreshButton() {
    const bool success = state_.practiceState() == OnboardingState::PracticeState::success;
    button_->setText(success ? QStringLiteral("Continue") : QStringLiteral("Skip"));
    button_->setAccent(success);
    button_->updateGeometry();
}

QWidget* makePracticeStep(OnboardingState& state) {
    return new PracticeStep(state);
}

}  // namespace pralo
