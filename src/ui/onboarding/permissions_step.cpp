#include "ui/onboarding/permissions_step.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "core/notification_center.h"
#include "surfaces/accessible_role.h"
#include "surfaces/consent_companion.h"
#include "ui/onboarding/desktop_keys_panel.h"
#include "ui/onboarding/onboarding_look.h"
#include "ui/onboarding/onboarding_services.h"
#include "ui/onboarding/onboarding_state.h"
#include "ui/onboarding/step_parts.h"

namespace pralo {

QList<PermissionItem> permissionItems(bool micGranted, bool accessibilityGranted,
                                      const SessionKeys& keys) {
    using namespace OnboardingPalette;
    const bool wayland = keys.isWayland();
    PermissionItem microphone{
        QStringLiteral("microphone"),
        QStringLiteral("mic.fill"),
        blue(),
        QStringLiteral("Microphone"),
        keys.toggles()
            ? QStringLiteral("So Tandril can listen from one press of your shortcut to the "
                             "next. Audio is only captured during recording \u2014 never in "
                             "the background.")
            : QStringLiteral("So Tandril can listen while you hold the hotkey. Audio is only "
                             "captured during recording \u2014 never in the background."),
        {{QStringLiteral("gnome-control-center"), QStringLiteral("sound")},
         {QStringLiteral("pavucontrol"), QStringLiteral("--tab=4")},
         {QStringLiteral("systemsettings"), QStringLiteral("kcm_pulseaudio")}},
        QStringLiteral("Connect a microphone and make sure the sound server (PulseAudio or "
                       "PipeWire) runs with it as the input device."),
        QStringLiteral("No sound settings program could be opened here (GNOME Settings, "
                       "pavucontrol or KDE System Settings). Set up the microphone as the line "
                       "above says."),
        micGranted};
    // On a Wayland session no accessibility permission exists: the desktop's
    // shortcuts and its consent to press keys take its place.
    PermissionItem accessibility{
        QStringLiteral("accessibility"),
        QStringLiteral("hand.raised.fill"),
        purple(),
        wayland ? QStringLiteral("Keyboard") : QStringLiteral("Accessibility"),
        wayland ? QStringLiteral("So Tandril can start when you press its shortcut and paste "
                                 "text at your cursor. While you dictate, the focused field, your "
                                 "selection and the clipboard may be sent to the language model.")
                : QStringLiteral("So Tandril can type text at your cursor and detect your hotkey "
                                 "in any app. While you dictate, the focused field, your "
                                 "selection and the clipboard may be sent to the language model."),
        {},
        QStringLiteral("Tandril needs an X11 session with the XInput2 and XTest extensions. Log "
                       "in to an X11 (Xorg) session and start Tandril again."),
        QStringLiteral("No settings page can grant this on Linux. Log in to an X11 session as "
                       "the line above says."),
        accessibilityGranted};
    return {microphone, accessibility};
}

// ---------------------------------------------------------------------------
// PermissionCard

PermissionCard::PermissionCard(const PermissionItem& item, QWidget* parent)
    : CardFrame(10, OnboardingPalette::bgCard(), OnboardingPalette::cardBorder(), 1, parent),
      item_(item) {
    using namespace OnboardingPalette;
    setObjectName(item.key + QStringLiteral("Card"));
    auto* card = new QVBoxLayout(this);
    card->setContentsMargins(16, 14, 16, 14);
    card->setSpacing(0);

    // The header holds the button: what appears below it never moves it.
    auto* header = new QHBoxLayout();
    header->setSpacing(14);
    constexpr int kBadge = 36;
    header->addWidget(new IconBadge(item.icon, item.color, kBadge, this), 0, Qt::AlignVCenter);
    QVBoxLayout* nameAndDesc = titleAndText(this, item.name, 15, item.desc, 12, 3);
    nameAndDesc->itemAt(0)->widget()->setObjectName(item.key + QStringLiteral("Name"));
    header->addLayout(nameAndDesc, 1);
    enableButton_ = new CapsuleButton(QStringLiteral("Enable"), this);
    enableButton_->setObjectName(item.key + QStringLiteral("Enable"));
    enableButton_->setAccessibleName(QStringLiteral("Enable ") + item.name);
    header->addWidget(enableButton_, 0, Qt::AlignVCenter);
    check_ = new SymbolView(QStringLiteral("checkmark.circle.fill"), 20, success(), this);
    check_->setObjectName(item.key + QStringLiteral("Granted"));
    check_->setFixedSize(22, 22);
    // The marks say to a screen reader what they show.
    setAccessibleRole(check_, QAccessible::Graphic);
    check_->setAccessibleName(item.name + QStringLiteral(" granted"));
    header->addWidget(check_, 0, Qt::AlignVCenter);
    limited_ = new SymbolView(QStringLiteral("exclamationmark.triangle"), 20, orange(), this);
    limited_->setObjectName(item.key + QStringLiteral("Limited"));
    limited_->setFixedSize(22, 22);
    setAccessibleRole(limited_, QAccessible::Graphic);
    limited_->setAccessibleName(item.name + QStringLiteral(" works in part"));
    header->addWidget(limited_, 0, Qt::AlignVCenter);
    card->addLayout(header);

    // What to do, and Enable's answer, under the name and description.
    auto* details = new QVBoxLayout();
    details_ = details;
    details->setContentsMargins(kBadge + header->spacing(), 0, 0, 0);
    details->setSpacing(0);
    guidance_ = makeOnboardingLabel(item.guidance, FontWeight::Medium, 12, accent(), this,
                                    Qt::AlignLeft | Qt::AlignTop);
    guidance_->setObjectName(item.key + QStringLiteral("Guidance"));
    guidance_->setContentsMargins(0, 6, 0, 0);
    details->addWidget(guidance_);
    note_ = makeOnboardingLabel(item.noSettingsNote, FontWeight::DemiBold, 12, textPrimary(), this,
                                Qt::AlignLeft | Qt::AlignTop);
    note_->setObjectName(item.key + QStringLiteral("Note"));
    note_->setContentsMargins(0, 6, 0, 0);
    note_->hide();
    details->addWidget(note_);
    card->addLayout(details);

    connect(enableButton_, &QAbstractButton::clicked, this, &PermissionCard::enable);
    status_ = item.granted ? PermissionStatus::Missing : PermissionStatus::Granted;  // so it draws
    setStatus(item.granted ? PermissionStatus::Granted : PermissionStatus::Missing);
}

void PermissionCard::setStatus(PermissionStatus status, const QString& note) {
    if (status == status_ && note == shownNote_) return;
    status_ = status;
    shownNote_ = note;
    using namespace OnboardingPalette;
    const bool missing = status == PermissionStatus::Missing;
    const bool limited = status == PermissionStatus::Limited;
    enableButton_->setVisible(missing);
    check_->setVisible(!missing && !limited);
    limited_->setVisible(limited);
    // What to do is in sight as long as the permission is missing or holds
    // only in part (there may be no settings page that could change it), and
    // a note on this desktop's keys always; a detail of its own says it instead.
    guidance_->setText(note.isEmpty() ? item_.guidance : note);
    guidance_->setVisible(!detail_ && (missing || limited || !note.isEmpty()));
    if (!missing) note_->hide();
    setColors(bgCard(), missing   ? cardBorder()
                        : limited ? withAlpha(orange(), 0.45)
                                  : withAlpha(success(), 0.3));
}

void PermissionCard::setDetail(QWidget* detail) {
    detail_ = detail;
    // Under the name and description, where the guidance would be.
    detail->setContentsMargins(0, 6, 0, 0);
    details_->addWidget(detail);
    guidance_->hide();
}

void PermissionCard::enable() {
    OnboardingServices& services = OnboardingServices::shared();
    for (const QStringList& command : item_.settingsPrograms) {
        const QString program = services.findProgram(command.first());
        if (program.isEmpty()) continue;
        if (services.startProgram(program, command.mid(1))) {
            note_->hide();
            return;
        }
    }
    // Nothing opened: the card answers the click in place, every time.
    if (note_->isHidden()) {
        note_->show();
        auto* fadeIn = new RevealEffect(0, 1.0, note_);
        fadeIn->setProgress(0);
        note_->setGraphicsEffect(fadeIn);  // an earlier one goes, with its animation
        animateProperty(fadeIn, "progress", 1.0, Transition::easeInOut(200));
    }
    // The line lights up and fades back, so a repeated click is seen too.
    setFlash(1.0);
    animateProperty(this, "flash", 0.0, Transition::easeOut(900));
}

void PermissionCard::setFlash(qreal flash) {
    if (qFuzzyCompare(flash_, flash)) return;
    flash_ = flash;
    update();
}

void PermissionCard::paintEvent(QPaintEvent* event) {
    CardFrame::paintEvent(event);
    if (flash_ <= 0 || note_->isHidden()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(OnboardingPalette::accent(), 0.14 * std::clamp(flash_, 0.0, 1.0)));
    const QRect text = note_->geometry().marginsRemoved(note_->contentsMargins());
    painter.drawRoundedRect(QRectF(text).adjusted(-6, -3, 6, 3), 6, 6);
}

// ---------------------------------------------------------------------------
// PermissionsStep

QColor PermissionsStep::hintColor() {
    return withAlpha(OnboardingPalette::textPrimary(), 0.72);
}

PermissionsStep::PermissionsStep(OnboardingState& state, QWidget* parent)
    : QWidget(parent), state_(state) {
    using namespace OnboardingPalette;
    QVBoxLayout* column = stepColumn(this);
    column->addSpacing(36);
    column->addWidget(asHeading(makeOnboardingLabel(QStringLiteral("Two Quick Permissions"),
                                                    FontWeight::Bold, 28, textPrimary(), this)));
    column->addSpacing(4);
    column->addWidget(makeOnboardingLabel(
        QStringLiteral("Tandril needs these to turn your voice into text.\nNothing more, nothing "
                       "less."),
        FontWeight::Medium, 14, textSecondary(), this));
    column->addSpacing(28);

    OnboardingServices& services = OnboardingServices::shared();
    const SessionKeys keys = services.sessionKeys ? services.sessionKeys() : SessionKeys();
    const QList<PermissionItem> items = permissionItems(false, false, keys);
    auto* cards = new QVBoxLayout();
    cards->setContentsMargins(44, 0, 44, 0);
    cards->setSpacing(12);
    micCard_ = new PermissionCard(items.at(0), this);
    accessibilityCard_ = new PermissionCard(items.at(1), this);
    cards->addWidget(micCard_);
    cards->addWidget(accessibilityCard_);
    column->addLayout(cards);
    if (keys.isWayland()) {
        desktopKeys_ = new DesktopKeysPanel(accessibilityCard_);
        accessibilityCard_->setDetail(desktopKeys_);
        connect(desktopKeys_, &DesktopKeysPanel::bindByHandChosen, this,
                &PermissionsStep::refreshStatus);
        // The desktop answers (its shortcuts, its question) as they come.
        NotificationCenter::shared().observe(QString::fromLatin1(Notifications::SessionKeysChanged),
                                             this, [this](const QVariant&) { refreshStatus(); });
    }

    // Read before Continue: dark enough to read at a glance (4.5:1 and more).
    hint_ = makeOnboardingLabel(QStringLiteral("Enable both permissions to continue"),
                                FontWeight::Medium, 12, hintColor(), this);
    hint_->setObjectName(QStringLiteral("permissionsHint"));
    hint_->setContentsMargins(44, 0, 44, 0);
    column->addSpacing(14);
    column->addWidget(hint_);
    column->addSpacing(16);

    // What happens to what the user says and types.
    auto* privacy =
        new CardFrame(10, withAlpha(success(), 0.06), withAlpha(success(), 0.15), 1, this);
    privacy->setObjectName(QStringLiteral("privacyNote"));
    auto* privacyRow = new QHBoxLayout(privacy);
    privacyRow->setContentsMargins(16, 12, 16, 12);
    privacyRow->setSpacing(8);
    auto* shield = new SymbolView(QStringLiteral("lock.shield.fill"), 14, success(), privacy);
    shield->setFixedSize(16, 16);
    privacyRow->addWidget(shield, 0, Qt::AlignVCenter);
    auto* privacyText = new QVBoxLayout();
    privacyText->setSpacing(2);
    privacyText->addWidget(makeOnboardingLabel(QStringLiteral("Your privacy is sacred to us"),
                                               FontWeight::DemiBold, 12, textPrimary(), privacy,
                                               Qt::AlignLeft | Qt::AlignTop));
    privacyText->addWidget(makeOnboardingLabel(
        QStringLiteral("Audio goes to the speech service you chose, only to be turned into text, "
                       "and recordings are deleted from this computer once transcribed. Tandril "
                       "stores no keystrokes or screen content."),
        FontWeight::Medium, 11, textSecondary(), privacy, Qt::AlignLeft | Qt::AlignTop));
    privacyRow->addLayout(privacyText, 1);
    auto* privacyInset = new QHBoxLayout();
    privacyInset->setContentsMargins(44, 0, 44, 0);
    privacyInset->addWidget(privacy);
    column->addLayout(privacyInset);

    if (QLabel* help = makeHelpLine(this)) {
        column->addSpacing(14);
        auto* helpInset = new QHBoxLayout();
        helpInset->setContentsMargins(44, 0, 44, 0);
        helpInset->addWidget(help);
        column->addLayout(helpInset);
    }
    // Never closer to Continue than this, whatever the cards above hold.
    column->addSpacing(kGapAboveContinue);
    column->addStretch(1);
    continue_ = new PillButton(QStringLiteral("Continue"), false, this);
    continue_->setObjectName(QStringLiteral("continue"));
    column->addWidget(continue_, 0, Qt::AlignHCenter);
    column->addSpacing(40);

    connect(continue_, &QAbstractButton::clicked, this, &PermissionsStep::continueIfGranted);
    // Continue does nothing yet: a click on it is still answered.
    connect(continue_, &PaintedButton::pressedWhileInert, this,
            &PermissionsStep::answerBlockedContinue);
    updateView();
}

PermissionsStep::~PermissionsStep() {
    stopPolling();
}

void PermissionsStep::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    requestPermissions();
}

void PermissionsStep::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    stopPolling();
}

void PermissionsStep::requestPermissions() {
    // This platform has no permission prompts: a missing permission is
    // something the user fixes in the session, and the cards say how. A
    // Wayland desktop's consent to press keys is the one question: asked
    // over this window, once (again only from the card's button).
    OnboardingServices& services = OnboardingServices::shared();
    const SessionKeys keys = services.sessionKeys ? services.sessionKeys() : SessionKeys();
    if (keys.consent == SessionKeys::Consent::NotAsked) askPasteConsentBeside(this);
    refreshStatus();
    stopPolling();
    QPointer<PermissionsStep> self(this);
    pollTimer_ = TimeService::shared().repeating(kPollInterval, [self] {
        if (self) self->refreshStatus();
    });
}

void PermissionsStep::refreshStatus() {
    OnboardingServices& services = OnboardingServices::shared();
    micGranted_ = services.microphoneReady && services.microphoneReady();
    accessibilityGranted_ = services.accessibilityReady && services.accessibilityReady();
    const SessionKeys keys = services.sessionKeys ? services.sessionKeys() : SessionKeys();
    if (keys.isWayland()) {
        // A Wayland desktop leaves a way to dictate (its shortcut or a bound
        // command, the paste or Ctrl+V), so the step leads on and the card
        // says what works here and what to do; except where no chord runs
        // the program yet and one click can add it (GNOME): the first run
        // does not end without one, unless the user binds them by hand.
        accessibilityGranted_ =
            !chordMustBeAdded(keys) || (desktopKeys_ && desktopKeys_->bindsByHand());
        keysLimited_ = !keysWorkFully(keys);
        keysNote_ = keysCardNote(keys);
        if (desktopKeys_) desktopKeys_->refresh(keys);
    } else {
        keysLimited_ = false;
        keysNote_.clear();
    }
    updateView();
}

void PermissionsStep::stopPolling() {
    if (pollTimer_) TimeService::shared().cancel(*pollTimer_);
    pollTimer_.reset();
}

void PermissionsStep::continueIfGranted() {
    if (!micGranted_ || !accessibilityGranted_) {
        answerBlockedContinue();
        return;
    }
    stopPolling();
    setOnboardingStep(state_, 5, Transition::easeInOut(200));
}

QString PermissionsStep::whatToDo() const {
    if (!micGranted_ && !accessibilityGranted_) {
        return QStringLiteral(
            "Both permissions are still missing: each card above says what to do");
    }
    if (!micGranted_) {
        return QStringLiteral("The microphone is still missing: its card above says what to do");
    }
    if (desktopKeys_) {
        return QStringLiteral("No shortcut starts Tandril yet: ") + desktopKeys_->chordOffers();
    }
    return QStringLiteral(
        "The keys are still missing: the Accessibility card above says what to do");
}

void PermissionsStep::answerBlockedContinue() {
    // A click on a Continue that cannot lead on yet says why, at every click.
    answered_ = true;
    updateView();
    setHintFlash(1.0);
    animateProperty(this, "hintFlash", 0.0, Transition::easeOut(900));
}

void PermissionsStep::setHintFlash(qreal flash) {
    if (qFuzzyCompare(hintFlash_, flash)) return;
    hintFlash_ = flash;
    update();
}

void PermissionsStep::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (hintFlash_ <= 0 || !hint_->isVisible()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(
        withAlpha(OnboardingPalette::accent(), 0.14 * std::clamp(hintFlash_, 0.0, 1.0)));
    const QFontMetrics metrics(hint_->font());
    const QRect text = hint_->geometry().marginsRemoved(hint_->contentsMargins());
    const int width = std::min(text.width(), metrics.horizontalAdvance(hint_->text()));
    const QRect line(text.center().x() - width / 2, text.top(), width, text.height());
    painter.drawRoundedRect(QRectF(line).adjusted(-8, -3, 8, 3), 6, 6);
}

void PermissionsStep::updateView() {
    const bool both = micGranted_ && accessibilityGranted_;
    const auto status = [](bool granted) {
        return granted ? PermissionStatus::Granted : PermissionStatus::Missing;
    };
    micCard_->setStatus(status(micGranted_));
    accessibilityCard_->setStatus(
        keysLimited_ ? PermissionStatus::Limited : status(accessibilityGranted_), keysNote_);
    hint_->setVisible(!both);
    if (both) answered_ = false;
    // On a Wayland desktop only a missing chord holds the keys card back.
    // Once Continue was pressed in vain, the line says what is missing and
    // what to do about it.
    // What is missing, not again what the card offers to do about it.
    hint_->setText(answered_ ? whatToDo()
                   : micGranted_ && !accessibilityGranted_ && desktopKeys_
                       ? QStringLiteral("No shortcut starts Tandril yet")
                       : QStringLiteral("Enable both permissions to continue"));
    hint_->setFont(onboardingFont(answered_ ? FontWeight::DemiBold : FontWeight::Medium, 12));
    continue_->setAccent(both);
    continue_->setDrawOpacity(both ? 1.0 : 0.4);
    // Met by Tab, it says what it waits for.
    continue_->setInert(!both, hint_->text());
}

QWidget* makePermissionsStep(OnboardingState& state) {
    return new PermissionsStep(state);
}

}  // namespace pralo
