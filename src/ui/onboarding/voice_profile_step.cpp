/*
 * Records the user reading a fixed passage aloud and turns the recording into a voice profile.
 * StepKeyWatch passes trigger-key changes (a held key) or toggle commands (press to start, press
 * to stop) to startRecording and finishRecording. While recording, a repeating timer calls tick,
 * which counts ticks loud enough to be speech, moves the passage line and the SpeechRing, and
 * finishes on its own once the last line and the minimum are reached. finishRecording hands the
 * files to createProfile on a later event-loop pass; a profile turns voice isolation on in the
 * saved config and shows the result. refresh redraws every part from the step's flags and counts.
 */
#include "ui/onboarding/voice_profile_step.h"

#include <algorithm>
#include <cmath>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "core/config.h"
#include "core/notification_center.h"
#include "core/session_keys.h"
#include "speech/audio_recorder.h"
#include "surfaces/accessible_role.h"
#include "surfaces/hotkey_display_names.h"
#include "surfaces/sound_cues.h"
#include "surfaces/symbols.h"
#include "ui/onboarding/onboarding_look.h"
#include "ui/onboarding/onboarding_services.h"
#include "ui/onboarding/onboarding_state.h"
#include "ui/onboarding/step_parts.h"
#include "ui/onboarding/trigger_key.h"

namespace pralo {

namespace {

// Shown when the recorder returns no files or no profile comes back; both paths also reset the
// counts, so the reading starts over from the first line.
const QString kCouldNot = QStringLiteral("couldn't create profile \u2014 try again");

QColor warning() {
    return rgba(0.96, 0.56, 0.30);
}

}  // namespace

// A static list of 20 lines; refresh shows the entry at chunkIndex_ as the current line and the
// one after it as the preview.
const QStringList& voiceProfilePassage() {
    static const QStringList lines = {
        QStringLiteral("The morning light filters"),
        QStringLiteral("through the window as the"),
        QStringLiteral("city slowly wakes up below"),
        QStringLiteral("Coffee brews in the kitchen"),
        QStringLiteral("filling the room with a"),
        QStringLiteral("warm familiar scent"),
        QStringLiteral("Outside the birds have already"),
        QStringLiteral("started their chorus and a"),
        QStringLiteral("gentle breeze moves through"),
        QStringLiteral("the trees lining the quiet"),
        QStringLiteral("street Somewhere in the distance"),
        QStringLiteral("a train sounds its horn"),
        QStringLiteral("as it passes through the"),
        QStringLiteral("valley The day ahead holds"),
        QStringLiteral("a dozen small possibilities"),
        QStringLiteral("waiting to unfold A conversation"),
        QStringLiteral("with a friend a walk"),
        QStringLiteral("through the park or maybe"),
        QStringLiteral("just a few quiet hours"),
        QStringLiteral("spent reading a good book"),
    };
    return lines;
}

// ---------------------------------------------------------------------------
// SpeechRing

SpeechRing::SpeechRing(QWidget* parent) : QWidget(parent) {
    // The 80 px circle is drawn from (2, 2) with a 4 px pen, so the fixed 84 px size holds the
    // outer half of the stroke on every side.
    setFixedSize(84, 84);
}

// Only a changed fraction starts an animation of shownFraction; full and recording show on the
// next paint at once. While the ring is hidden the new fraction is set without a transition.
void SpeechRing::set(qreal fraction, bool full, bool recording) {
    const bool changed = fraction != fraction_;
    fraction_ = fraction;
    full_ = full;
    recording_ = recording;
    if (changed) {
        animateProperty(this, "shownFraction", fraction,
                        isVisible() ? Transition::easeInOut(300) : Transition::none());
    }
    update();
}

void SpeechRing::setShownFraction(qreal fraction) {
    shown_ = fraction;
    update();
}

void SpeechRing::paintEvent(QPaintEvent*) {
    using namespace OnboardingPalette;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF circle(2, 2, 80, 80);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(withAlpha(accent(), 0.08), 4));
    painter.drawEllipse(circle);
    if (shown_ > 0) {
        QPen arc(full_ ? success() : withAlpha(accent(), 0.9), 4);
        arc.setCapStyle(Qt::RoundCap);
        painter.setPen(arc);
        // From the top, clockwise.
        painter.drawArc(circle, 90 * 16, -int(std::round(std::min(shown_, 1.0) * 360 * 16)));
    }
    const QPointF centre = circle.center();
    const qreal dpr = devicePixelRatioF();
    painter.setPen(Qt::NoPen);
    if (recording_) {
        painter.setBrush(withAlpha(accent(), 0.15));
        painter.drawEllipse(centre, 30, 30);
        painter.drawPixmap(QPointF(centre.x() - 12, centre.y() - 12),
                           symbolPixmap(QStringLiteral("waveform"), accent(), 24, dpr));
    } else {
        painter.drawPixmap(
            QPointF(centre.x() - 10, centre.y() - 10),
            symbolPixmap(QStringLiteral("mic.fill"), withAlpha(accent(), 0.4), 20, dpr));
    }
}

// ---------------------------------------------------------------------------
// VoiceProfileStep

VoiceProfileStep::VoiceProfileStep(OnboardingState& state, QWidget* parent)
    : QWidget(parent), state_(state) {
    using namespace OnboardingPalette;
    // A desktop that runs a command for the trigger starts and stops with
    // each press: nothing is held there.
    toggles_ = currentSessionKeys().toggles();
    // Set before the status label exists, because the label is created from them.
    statusText_ = idleStatus();
    statusColor_ = textSecondary();

    QVBoxLayout* column = stepColumn(this);
    column->addSpacing(40);
    column->addWidget(asHeading(makeOnboardingLabel(QStringLiteral("Create Your Voice Profile"),
                                                    FontWeight::Bold, 28, textPrimary(), this)));
    column->addSpacing(4);
    column->addWidget(
        makeOnboardingLabel(QStringLiteral("Tandril can isolate your voice for better accuracy."),
                            FontWeight::Medium, 13, textSecondary(), this));

    // Instruction, ring and passage: everything shown until the profile exists.
    // The gap above is its own, so the held key's glow has room inside it.
    reading_ = new QWidget(this);
    reading_->setObjectName(QStringLiteral("voiceReading"));
    auto* reading = new QVBoxLayout(reading_);
    reading->setContentsMargins(0, 16, 0, 0);
    reading->setSpacing(0);
    auto* hold = makeOnboardingLabel(toggles_ ? QStringLiteral("Press") : QStringLiteral("Hold"),
                                     FontWeight::DemiBold, 16, textSecondary(), reading_,
                                     Qt::AlignCenter, false);
    hold->setObjectName(QStringLiteral("voiceHold"));
    hold_ = hold;
    // Named as the practice, the settings and the ready notice name it.
    key_ = new KeyCapView(triggerName(Config::shared().hotkey), 90, 36, 14, reading_);
    key_->setObjectName(QStringLiteral("voiceKey"));
    // The held key's glow reaches beyond it: "Hold" and the status keep
    // their gaps to the glow, so none of their letters lies under it.
    const QMargins glow = key_->glowReach();
    auto* holdRow = new QHBoxLayout();
    // The spacing grows by the glow's left reach: a glow reaching 6 px gives a spacing of 10,
    // leaving 4 px between "Hold" and the glow.
    holdRow->setSpacing(4 + glow.left());
    holdRow->addStretch(1);
    holdRow->addWidget(hold, 0, Qt::AlignVCenter);
    holdRow->addWidget(key_, 0, Qt::AlignVCenter);
    // Where each press starts or stops, the row is a sentence of its own
    // ("Press [key] to start"), and so is the status line under it.
    toStart_ = makeOnboardingLabel(QStringLiteral("to start"), FontWeight::DemiBold, 16,
                                   textSecondary(), reading_, Qt::AlignCenter, false);
    toStart_->setObjectName(QStringLiteral("voiceToStart"));
    toStart_->setVisible(toggles_);
    holdRow->addWidget(toStart_, 0, Qt::AlignVCenter);
    holdRow->addStretch(1);
    reading->addLayout(holdRow);
    holdRow_ = holdRow;
    // Without a chord to press (nothing bound yet), the way to one instead.
    offer_ = new ChordOffer(QStringLiteral("to record your voice profile"), reading_);
    reading->addWidget(offer_);
    // Same rule below the row: the status keeps 6 px clear of the glow's bottom reach.
    reading->addSpacing(6 + glow.bottom());
    status_ = makeOnboardingLabel(statusText_, FontWeight::Medium, 12, statusColor_, reading_);
    status_->setObjectName(QStringLiteral("voiceStatus"));
    // How the recording goes is told to screen readers as it changes, once
    // a state: the user's eyes are on the passage.
    markNotification(status_);
    reading->addWidget(status_);
    reading->addSpacing(16);
    ring_ = new SpeechRing(reading_);
    ring_->setObjectName(QStringLiteral("speechRing"));
    reading->addWidget(ring_, 0, Qt::AlignHCenter);
    reading->addSpacing(16);
    auto* card = new CardFrame(16, bgCard(), cardBorder(), 1, reading_);
    card->setObjectName(QStringLiteral("passageCard"));
    auto* cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(50, 16, 50, 16);
    cardColumn->setSpacing(10);
    currentLine_ = makeOnboardingLabel(QString(), FontWeight::DemiBold, 22, textPrimary(), card,
                                       Qt::AlignCenter);
    currentLine_->setObjectName(QStringLiteral("passageLine"));
    // A fixed height keeps the card the same size from one passage line to the next.
    currentLine_->setFixedHeight(70);
    cardColumn->addWidget(currentLine_);
    nextLine_ = makeOnboardingLabel(QString(), FontWeight::Medium, 15, textTertiary(), card);
    nextLine_->setObjectName(QStringLiteral("passageNext"));
    cardColumn->addWidget(nextLine_);
    position_ = makeOnboardingLabel(QString(), FontWeight::Medium, 11, textTertiary(), card);
    position_->setObjectName(QStringLiteral("passagePosition"));
    cardColumn->addWidget(position_);
    auto* cardInset = new QHBoxLayout();
    cardInset->setContentsMargins(44, 0, 44, 0);
    cardInset->addWidget(card);
    reading->addLayout(cardInset);
    column->addWidget(reading_);

    // The result, once a profile exists.
    result_ = new QWidget(this);
    result_->setObjectName(QStringLiteral("voiceResult"));
    // Told as it appears, all it says at once (named in refresh).
    markNotification(result_);
    auto* result = new QVBoxLayout(result_);
    result->setContentsMargins(0, 16 + 40, 0, 0);
    result->setSpacing(16);
    auto* check = new SymbolView(QStringLiteral("checkmark.circle.fill"), 48, success(), result_);
    check->setFixedSize(50, 50);
    result->addWidget(check, 0, Qt::AlignHCenter);
    result->addWidget(makeOnboardingLabel(QStringLiteral("Voice Profile Created"), FontWeight::Bold,
                                          22, textPrimary(), result_));
    resultLine_ = makeOnboardingLabel(QString(), FontWeight::DemiBold, 16, textPrimary(), result_);
    resultLine_->setObjectName(QStringLiteral("profileLine"));
    result->addWidget(resultLine_);
    result->addWidget(makeOnboardingLabel(QStringLiteral("Voice isolation is now enabled"),
                                          FontWeight::Medium, 13, textSecondary(), result_));
    // Hidden until refresh finds isDone_ set.
    result_->hide();
    column->addWidget(result_);

    column->addStretch(1);
    button_ = new PillButton(QStringLiteral("Skip"), false, this);
    button_->setObjectName(QStringLiteral("voiceButton"));
    column->addWidget(button_, 0, Qt::AlignHCenter);
    column->addSpacing(40);

    // Flag changes act on the held key, focus loss ends a recording in progress, and each toggle
    // command alternates on isKeyPressed_, which startRecording and finishRecording keep in step.
    watch_ = new StepKeyWatch(
        this, [this](quint64 flags, const QString& key) { handleFlagsChanged(flags, key); },
        [this] {
            // Another window has the keyboard: the release would never be seen.
            if (isKeyPressed_) finishRecording();
        },
        [this] {
            if (isKeyPressed_) {
                finishRecording();
            } else {
                startRecording();
            }
        });
    connect(button_, &QAbstractButton::clicked, this, &VoiceProfileStep::advance);
    // refresh first lays out the idle state; followTrigger then runs now and on every session-keys
    // change, swapping key cap and ChordOffer as a chord comes or goes.
    refresh();
    // The desktop binds a chord (Add Shortcuts, or the user's own) meanwhile.
    NotificationCenter::shared().observe(QString::fromLatin1(Notifications::SessionKeysChanged),
                                         this, [this](const QVariant&) { followTrigger(); });
    followTrigger();
}

// Ending here drops any recording and pending files and ends the watch, so the paused hotkey
// listener is resumed even when the step is destroyed while shown.
VoiceProfileStep::~VoiceProfileStep() {
    endListening();
}

bool VoiceProfileStep::isListening() const {
    return watch_->isWatching();
}

// The first letter of the gender is raised and the pitch is truncated toward zero: gender "female"
// with pitchMedian 212.8 gives "Female · 212Hz"; an empty gender gives " · 212Hz".
QString VoiceProfileStep::profileLine(const VoiceProfileData& profile) {
    QString gender = profile.gender;
    if (!gender.isEmpty()) gender[0] = gender[0].toUpper();
    return gender + QStringLiteral(" \u00B7 ") +
           QString::number(qint64(std::trunc(profile.pitchMedian))) + QStringLiteral("Hz");
}

// Listening follows visibility: a shown step watches the key, and hideEvent ends it.
void VoiceProfileStep::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    beginListening();
}

void VoiceProfileStep::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    endListening();
}

void VoiceProfileStep::beginListening() {
    watch_->begin();
}

// The timer stops before the recorder is dropped, and the watch ends last, so the resume notice
// comes after the step's own recording has gone. Emptying pendingFiles_ also makes an already
// scheduled createProfile return at once; refresh runs only when a flag actually changed.
void VoiceProfileStep::endListening() {
    stopTicking();
    dropRecording(recorder_);
    // A profile still waiting to be made is dropped with its recording: a
    // step left before it exists saves nothing.
    deleteChunkFiles(std::exchange(pendingFiles_, {}));
    creating_ = false;
    if (isKeyPressed_ || isRecording_) {
        isKeyPressed_ = false;
        isRecording_ = false;
        refresh();
    }
    watch_->end();
}

void VoiceProfileStep::stopTicking() {
    if (timer_) TimeService::shared().cancel(*timer_);
    timer_.reset();
}

// Only transitions act: a repeated down or up report with the key already in that state does
// nothing.
void VoiceProfileStep::handleFlagsChanged(quint64 flags, const QString& keyName) {
    if (triggerKeyIsDown(flags, keyName)) {
        if (!isKeyPressed_) startRecording();
    } else if (isKeyPressed_) {
        finishRecording();
    }
}

// Once a profile exists presses do nothing. speechTicks_ is not reset here, so after a too-short
// attempt the next recording continues the count and the passage line.
void VoiceProfileStep::startRecording() {
    if (isDone_) return;
    isKeyPressed_ = true;
    isRecording_ = true;
    setStatus(QStringLiteral("listening..."), OnboardingPalette::accent());
    recorder_ = std::make_unique<AudioRecorder>();
    recorder_->startRecording();
    stopTicking();
    QPointer<VoiceProfileStep> self(this);
    // The QPointer lets a tick that fires after the step is gone do nothing.
    timer_ = TimeService::shared().repeating(kTick, [self] {
        if (self) self->tick();
    });
    refresh();
}

// Only ticks louder than kSpeechLevel count, so silence neither moves the passage nor fills the
// ring; a count of 2 * kTicksPerLine shows the third line, capped at kLastLine.
void VoiceProfileStep::tick() {
    if (!recorder_ || !isRecording_) return;
    if (recorder_->currentRMS() > kSpeechLevel) ++speechTicks_;
    const int line = speechTicks_ / kTicksPerLine;
    chunkIndex_ = std::min(line, kLastLine);
    if (speechTicks_ < kMinSpeechTicks) {
        // Integer division rounds down, so the seconds shown reach 0 while a few ticks are still
        // missing.
        const int secondsLeft = (kMinSpeechTicks - speechTicks_) / kTicksPerSecond;
        // The seconds are for the eyes: read out, they would drown the reading.
        const QString keepReading = QStringLiteral("keep reading...");
        setStatus(keepReading + u' ' + QString::number(secondsLeft) + u's',
                  withAlpha(OnboardingPalette::accent(), 0.7), keepReading);
    } else {
        setStatus(toggles_ ? QStringLiteral("enough captured! press it again or keep going")
                           : QStringLiteral("enough captured! release hotkey or keep going"),
                  OnboardingPalette::success());
    }
    refresh();
    // Stops by itself only when both the last line and the minimum are reached; either one alone
    // keeps recording.
    if (line >= kLastLine && speechTicks_ >= kMinSpeechTicks) finishRecording();
}

void VoiceProfileStep::finishRecording() {
    // Without a recorder there is nothing to stop: a focus loss or toggle with no recording in
    // progress, or any press after the profile exists.
    if (isDone_ || !recorder_) return;
    isKeyPressed_ = false;
    isRecording_ = false;
    stopTicking();
    std::unique_ptr<AudioRecorder> recorder = std::move(recorder_);
    // A short attempt throws its audio away but keeps the counts, so the next press picks up where
    // this one stopped.
    if (speechTicks_ < kAttemptTicks) {
        deleteChunkFiles(recorder->stopRecording());
        setStatus(toggles_ ? QStringLiteral("need a bit more \u2014 press it and keep reading")
                           : QStringLiteral("need a bit more \u2014 hold hotkey and keep reading"),
                  warning());
        refresh();
        return;
    }
    setStatus(QStringLiteral("creating voice profile..."), OnboardingPalette::textTertiary());
    const QStringList files = recorder->stopRecording();
    if (files.isEmpty()) {
        setStatus(kCouldNot, warning());
        resetCounts();
        refresh();
        return;
    }
    // The profile is made once the status has been drawn. A step that goes
    // before then (its button, the window) makes and saves nothing.
    deleteChunkFiles(pendingFiles_);
    pendingFiles_ = files;
    creating_ = true;
    refresh();
    // With this as the context object, the single shot does not run once the step is destroyed.
    QTimer::singleShot(0, this, &VoiceProfileStep::createProfile);
}

// Only the first file is passed to profile creation; every file is deleted whatever the outcome,
// and creating_ is cleared before the result is handled.
void VoiceProfileStep::createProfile() {
    if (pendingFiles_.isEmpty()) return;
    const QStringList files = std::exchange(pendingFiles_, {});
    std::optional<VoiceProfileData> profile =
        OnboardingServices::shared().createProfile(files.first());
    deleteChunkFiles(files);
    creating_ = false;
    handleResult(profile);
}

// A failure resets the counts so reading starts again; a success saves voice isolation as on
// before the step counts as done.
void VoiceProfileStep::handleResult(const std::optional<VoiceProfileData>& profile) {
    if (!profile) {
        setStatus(kCouldNot, warning());
        resetCounts();
        refresh();
        return;
    }
    Config& config = Config::shared();
    config.voiceIsolation = true;
    config.save();
    profileResult_ = profile;
    isDone_ = true;
    // A press made while the profile was being made takes nothing more.
    stopTicking();
    dropRecording(recorder_);
    isKeyPressed_ = false;
    isRecording_ = false;
    refresh();
    // The reveal animates only on a visible step; a hidden one shows the result as it is.
    if (isVisible()) {
        auto* reveal = new RevealEffect(0, 0.95, result_);
        result_->setGraphicsEffect(reveal);
        reveal->setProgress(0);
        animateProperty(reveal, "progress", 1.0, Transition::easeInOut(300));
    }
    playEndCue();
}

// Listening ends first so a recording or pending profile goes before the step is left; in
// voice-profile-only mode the whole onboarding finishes instead of moving to step 7.
void VoiceProfileStep::advance() {
    endListening();
    if (state_.voiceProfileOnly) {
        state_.finish();
        return;
    }
    setOnboardingStep(state_, 7, Transition::easeInOut(200));
}

void VoiceProfileStep::resetCounts() {
    speechTicks_ = 0;
    chunkIndex_ = 0;
}

// The key cap is renamed only while a chord shows; without one the "Press"/"Hold" word, key cap
// and "to start" hide and the offer takes their place.
void VoiceProfileStep::followTrigger() {
    const SessionKeys keys = currentSessionKeys();
    const bool chord = stepShowsChord(keys);
    const QString name = triggerName(Config::shared().hotkey);
    if (chord) renameKeyCap(key_, name, 90, 36, 14, holdRow_);
    // Nothing stands on a key cap for a chord that is not there.
    hold_->setVisible(chord);
    toStart_->setVisible(chord && toggles_);
    key_->setVisible(chord);
    offer_->follow(keys);
    // The idle text is restored only while nothing has been read, so progress and error messages
    // stay; with no chord to press the status is left empty.
    if (!isRecording_ && !isDone_ && speechTicks_ == 0) {
        setStatus(chord ? idleStatus() : QString(), OnboardingPalette::textSecondary());
    }
}

// The held-key text reads on from the row above ("Hold [key]"); the toggle text stands as a
// sentence of its own.
QString VoiceProfileStep::idleStatus() const {
    return toggles_ ? QStringLiteral("Read aloud for 10 seconds, then press it again.")
                    : QStringLiteral("and keep reading for 10 seconds");
}

// `told`, when given, is what screen readers hear instead of the shown text, as with the seconds
// left that tick leaves out.
void VoiceProfileStep::setStatus(const QString& text, const QColor& color, const QString& told) {
    statusText_ = text;
    statusColor_ = color;
    status_->setText(text);
    setLabelColor(status_, color);
    // Each state is told once, however often the step sets it again.
    tellStatus(status_, told.isEmpty() ? text : told);
}

// Everything shown is derived from isDone_, isKeyPressed_, isRecording_, the counts and the
// profile, so refresh can follow any change to them.
void VoiceProfileStep::refresh() {
    const QStringList& passage = voiceProfilePassage();
    reading_->setVisible(!isDone_);
    if (profileResult_) {
        resultLine_->setText(profileLine(*profileResult_));
        const QString told = QStringLiteral("Voice Profile Created. ") + resultLine_->text() +
                             QStringLiteral(". Voice isolation is now enabled");
        if (result_->accessibleName() != told) result_->setAccessibleName(told);
    }
    result_->setVisible(isDone_);
    // Where each press starts or stops, the row says what the next press
    // does ("Press [key] to stop" while it records) and the key is not drawn
    // held: nothing is. A held key shows it is held.
    key_->setPressed(isKeyPressed_ && !toggles_);
    toStart_->setText(isRecording_ ? QStringLiteral("to stop") : QStringLiteral("to start"));
    // The fraction is speech ticks over the minimum, capped at 1: half the minimum draws a half
    // arc, and the arc turns to the success colour once the minimum is reached.
    ring_->set(std::min(1.0, double(speechTicks_) / kMinSpeechTicks),
               speechTicks_ >= kMinSpeechTicks, isRecording_);
    // Clamped to the list, so with 20 lines the index stops at 19 whatever chunkIndex_ holds.
    const int index = std::min<int>(chunkIndex_, int(passage.size()) - 1);
    if (currentLine_->text() != passage.at(index)) {
        // The old line fades out only when the text really changes and the step is on screen.
        if (isVisible()) fadeOutPictureOf(currentLine_, Transition::easeInOut(200));
        currentLine_->setText(passage.at(index));
    }
    // On the last line the preview hides and the position reads "20 / 20".
    const bool hasNext = chunkIndex_ + 1 < passage.size();
    nextLine_->setVisible(hasNext);
    if (hasNext) nextLine_->setText(passage.at(chunkIndex_ + 1));
    position_->setText(QString::number(chunkIndex_ + 1) + QStringLiteral(" / ") +
                       QString::number(passage.size()));
    const bool only = state_.voiceProfileOnly;
    // Before the profile exists the button skips the step, or cancels in voice-profile-only mode;
    // afterwards it continues, or reads "Done" in that mode, and takes the accent look.
    button_->setText(isDone_ ? (only ? QStringLiteral("Done") : QStringLiteral("Continue"))
                             : (only ? QStringLiteral("Cancel") : QStringLiteral("Skip")));
    button_->setAccent(isDone_);
    button_->updateGeometry();
}

QWidget* makeVoiceProfileStep(OnboardingState& state) {
    return new VoiceProfileStep(state);
}

}  // namespace pralo
