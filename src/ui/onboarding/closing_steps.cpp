/*
 * Builds the last three onboarding screens: a feature list worded for the chosen profession, an
 * optional e-mail prompt, and a closing screen of tips with a start button. Each step keeps a
 * reference to the shared OnboardingState and moves the flow on through setOnboardingStep with a
 * step number and a transition. The features step leads to step 9, and the e-mail step always
 * leads to step 10, whether the user submits, skips, or already has a usable stored address.
 * Backend calls are handed to startOnboardingRequest rather than awaited by the widgets, so every
 * step changes at once.
 */
#include "ui/onboarding/closing_steps.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "backend/backend_client.h"
#include "backend/google_auth_manager.h"
#include "core/config.h"
#include "core/keychain.h"
#include "core/log.h"
#include "core/notification_center.h"
#include "core/session_keys.h"
#include "rewrite/profession_tables.h"
#include "ui/onboarding/onboarding_look.h"
#include "ui/onboarding/onboarding_marker.h"
#include "ui/onboarding/onboarding_services.h"
#include "ui/onboarding/onboarding_state.h"
#include "ui/onboarding/onboarding_steps.h"
#include "ui/onboarding/step_parts.h"

namespace pralo {

namespace {

// The e-mail domain of the addresses Sign in with Apple makes up for users
// who hide their own.
const QString kPrivateRelayDomain = QStringLiteral("privaterelay.appleid.com");

// Logs in with the collected address and the signed-in Google name, or an empty name when none is
// known. The address is taken by value, so the coroutine frame holds its own copy across the
// suspension.
QCoro::Task<> sendCollectedEmail(QString email) {
    const QString name = GoogleAuthManager::shared().userName().value_or(QString());
    QCoro::Task<> request = BackendClient::shared().login(email, name);
    co_await std::move(request);
}

}  // namespace

// ---------------------------------------------------------------------------
// FeaturesStep

QList<FeatureItem> featureItems(const QString& profession) {
    using namespace OnboardingPalette;
    // Lowercased so that it reads mid-sentence in the Work & Personal card, as in "Work mode uses
    // your <phrase> profile."
    const QString phrase = professionDisplayName(profession).toLower();
    return {
        {QStringLiteral("wand.and.stars"), purple(), QStringLiteral("Smart Rewrite"),
         QStringLiteral("Adapts to the app \u2014 casual in Slack, professional in Mail, "
                        "technical in VS Code")},
        {QStringLiteral("briefcase.fill"), accent(), QStringLiteral("Work & Personal Modes"),
         QStringLiteral("Work mode uses your ") + phrase +
             QStringLiteral(" profile. Switch to Personal for casual use.")},
        {QStringLiteral("globe"), teal(), QStringLiteral("Multi-language"),
         QStringLiteral("Speak in any language or mix them \u2014 auto-detected, no setup")},
        {QStringLiteral("person.wave.2.fill"), green(), QStringLiteral("Voice Isolation"),
         QStringLiteral("Filters background voices \u2014 only yours gets transcribed")},
        {QStringLiteral("clock.fill"), orange(), QStringLiteral("History & Recall"),
         QStringLiteral("Say \"what was that email about pricing\" to find past dictations")},
        {QStringLiteral("mic.circle.fill"), rgba(0.2, 0.55, 0.65),
         QStringLiteral("Continuous Mode"),
         QStringLiteral("Toggle recording for longer sessions \u2014 meetings, notes, drafts")},
    };
}

FeaturesStep::FeaturesStep(OnboardingState& state, QWidget* parent)
    : QWidget(parent), state_(state) {
    using namespace OnboardingPalette;
    QVBoxLayout* column = stepColumn(this);
    column->addStretch(1);
    column->addWidget(asHeading(makeOnboardingLabel(QStringLiteral("Tandril adapts to you"),
                                                    FontWeight::Bold, 26, textPrimary(), this)));
    column->addSpacing(4);
    column->addWidget(
        makeOnboardingLabel(QStringLiteral("Here's what's working behind the scenes."),
                            FontWeight::Medium, 13, textSecondary(), this));
    column->addSpacing(24);
    auto* cards = new QVBoxLayout();
    cards->setContentsMargins(36, 0, 36, 0);
    cards->setSpacing(10);
    int index = 0;
    // Cards are named feature0, feature1 and so on, in the order featureItems returns them.
    for (const FeatureItem& item : featureItems(Config::shared().profession)) {
        auto* card = new CardFrame(12, bgCard(), cardBorder(), 1, this);
        card->setObjectName(QStringLiteral("feature%1").arg(index++));
        auto* row = new QHBoxLayout(card);
        row->setContentsMargins(14, 14, 14, 14);
        row->setSpacing(14);
        row->addWidget(new IconBadge(item.icon, item.color, 38, card), 0, Qt::AlignVCenter);
        // The code takes item 1 of the returned layout as the description label and caps its
        // height below.
        QVBoxLayout* text = titleAndText(card, item.name, 14, item.desc, 11, 3);
        // The description shows at most two lines.
        QWidget* desc = text->itemAt(1)->widget();
        desc->setObjectName(QStringLiteral("featureDesc"));
        // Two line spacings plus one pixel: with a line spacing of 14 px the description stops at
        // 29 px, and any third line is clipped.
        desc->setMaximumHeight(QFontMetrics(desc->font()).lineSpacing() * 2 + 1);
        row->addLayout(text, 1);
        cards->addWidget(card);
    }
    column->addLayout(cards);
    column->addStretch(1);
    auto* next = new PillButton(QStringLiteral("Continue"), true, this);
    next->setObjectName(QStringLiteral("continue"));
    column->addWidget(next, 0, Qt::AlignHCenter);
    column->addSpacing(28);
    // Continue goes straight to step 9 with a 200 ms ease, with no check on this screen.
    connect(next, &QAbstractButton::clicked, this,
            [this] { setOnboardingStep(state_, 9, Transition::easeInOut(200)); });
}

// ---------------------------------------------------------------------------
// EmailCollectionStep

EmailCollectionStep::EmailCollectionStep(OnboardingState& state, QWidget* parent)
    : QWidget(parent), state_(state) {
    using namespace OnboardingPalette;
    QVBoxLayout* column = stepColumn(this);
    column->addStretch(1);
    auto* envelope = new SymbolView(QStringLiteral("envelope.fill"), 36, accent(), this);
    envelope->setFixedSize(40, 40);
    column->addWidget(envelope, 0, Qt::AlignHCenter);
    column->addSpacing(16);
    column->addWidget(asHeading(makeOnboardingLabel(QStringLiteral("Stay in the loop"),
                                                    FontWeight::Bold, 24, textPrimary(), this)));
    column->addSpacing(8);
    column->addWidget(makeOnboardingLabel(
        QStringLiteral("Get tips, updates, and your usage summary.\nWe'll never spam you."),
        FontWeight::Medium, 13, textSecondary(), this));
    column->addSpacing(28);

    // The input sits on a fixed 280 px card, so the field does not stretch with the window.
    auto* box = new CardFrame(10, bgCard(), cardBorder(), 1, this);
    box->setFixedWidth(280);
    auto* boxLayout = new QHBoxLayout(box);
    boxLayout->setContentsMargins(12, 12, 12, 12);
    field_ = new QLineEdit(box);
    field_->setObjectName(QStringLiteral("emailField"));
    field_->setAccessibleName(QStringLiteral("Email"));
    field_->setPlaceholderText(QStringLiteral("you@example.com"));
    field_->setFrame(false);
    field_->setFont(onboardingFont(FontWeight::Medium, 15));
    field_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: %1; }")
                              .arg(textPrimary().name()));
    boxLayout->addWidget(field_);
    column->addWidget(box, 0, Qt::AlignHCenter);
    // The error label starts hidden and takes no space until submit finds a malformed address.
    error_ =
        makeOnboardingLabel(QString(), FontWeight::Medium, 12, withAlpha(standardRed(), 0.8), this);
    error_->setObjectName(QStringLiteral("emailError"));
    error_->setContentsMargins(0, 8, 0, 0);
    error_->hide();
    column->addWidget(error_);
    column->addSpacing(20);
    auto* next = new PillButton(QStringLiteral("Continue"), true, this);
    next->setObjectName(QStringLiteral("continue"));
    column->addWidget(next, 0, Qt::AlignHCenter);
    column->addSpacing(12);
    auto* skipButton =
        new TextButton(QStringLiteral("Skip"), FontWeight::Medium, 13, textSecondary(), this);
    skipButton->setObjectName(QStringLiteral("skip"));
    column->addWidget(skipButton, 0, Qt::AlignHCenter);
    column->addStretch(1);

    // Return in the field and the Continue button share one path, so both validate the same way.
    connect(field_, &QLineEdit::returnPressed, this, &EmailCollectionStep::submit);
    connect(next, &QAbstractButton::clicked, this, &EmailCollectionStep::submit);
    connect(skipButton, &QAbstractButton::clicked, this, &EmailCollectionStep::skip);
}

// isVisibleTo judges the label relative to this step only, so a message that submit has hidden
// reads as empty even when the step itself is offscreen. The const_cast is needed because
// isVisibleTo takes a non-const widget pointer.
QString EmailCollectionStep::errorMessage() const {
    return error_->isVisibleTo(const_cast<EmailCollectionStep*>(this)) ? error_->text() : QString();
}

bool EmailCollectionStep::hasUsableStoredEmail() {
    const QString stored = GoogleAuthManager::shared().userEmail().value_or(QString());
    return !stored.isEmpty() && !stored.contains(kPrivateRelayDomain);
}

// checked_ limits the stored-address check to the first show; later shows leave the step on screen
// even if an address has since appeared.
void EmailCollectionStep::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (checked_) return;
    checked_ = true;
    if (hasUsableStoredEmail()) {
        setOnboardingStep(state_, 10, Transition::easeInOut(250));
        return;
    }
}

void EmailCollectionStep::submit() {
    const QString email = field_->text().trimmed().toLower();
    if (!email.contains(u'@') || !email.contains(u'.')) {
        error_->setText(QStringLiteral("Please enter a valid email"));
        error_->show();
        return;
    }
    error_->hide();
    // The address is saved to the keychain and logged before the login request starts, so it stays
    // stored even if that request fails.
    keychainSave(QStringLiteral("google_user_email"), email);
    log(QStringLiteral("[Pralo] Collected email: ") + email);
    // The request runs detached; the step advances on the next line without waiting for the login
    // to finish.
    startOnboardingRequest(sendCollectedEmail(email));
    setOnboardingStep(state_, 10, Transition::easeInOut(250));
}

// Skipping stores nothing and sends nothing, but lands on the same step 10 as a submit.
void EmailCollectionStep::skip() {
    setOnboardingStep(state_, 10, Transition::easeInOut(250));
}

// ---------------------------------------------------------------------------
// DoneStep

QString DoneStep::versionLine() {
    // An application version of "1.2" gives "v1.2"; an unset one gives "v?".
    const QString version = QCoreApplication::applicationVersion();
    return QStringLiteral("v") + (version.isEmpty() ? QStringLiteral("?") : version);
}

DoneStep::DoneStep(OnboardingState& state, QWidget* parent) : QWidget(parent), state_(state) {
    using namespace OnboardingPalette;
    QVBoxLayout* column = stepColumn(this);
    column->addSpacing(40);
    column->addWidget(asHeading(makeOnboardingLabel(QStringLiteral("You're All Set!"),
                                                    FontWeight::Bold, 28, textPrimary(), this)));
    column->addSpacing(32);
    auto* tips = new QVBoxLayout();
    tips->setContentsMargins(44, 0, 44, 0);
    tips->setSpacing(12);
    int index = 0;
    // One fixed-height card per tip in the profession's profile. Title and description labels
    // start empty, and each label is paired with its raw tip text so that followTrigger can fill
    // it in, and later rewrite it.
    for (const auto& tip : professionProfile(Config::shared().profession).tips) {
        auto* card = new CardFrame(10, bgCard(), cardBorder(), 1, this);
        card->setObjectName(QStringLiteral("tip%1").arg(index++));
        card->setFixedHeight(74);
        auto* text = new QVBoxLayout(card);
        text->setContentsMargins(20, 0, 20, 0);
        text->setSpacing(4);
        text->addStretch(1);
        QLabel* title = makeOnboardingLabel(QString(), FontWeight::DemiBold, 16, textPrimary(),
                                            card, Qt::AlignLeft | Qt::AlignTop);
        title->setObjectName(QStringLiteral("tipTitle"));
        text->addWidget(title);
        QLabel* desc = makeOnboardingLabel(QString(), FontWeight::Medium, 13, textSecondary(), card,
                                           Qt::AlignLeft | Qt::AlignTop);
        text->addWidget(desc);
        text->addStretch(1);
        tips->addWidget(card);
        tipTexts_.append({title, tip.title});
        tipTexts_.append({desc, tip.desc});
    }
    column->addLayout(tips);
    // Where the desktop runs a command for the trigger and none runs it yet,
    // the way to one, so that the tips' "shortcut below" is there to press.
    column->addSpacing(16);
    // The offer is updated with the current session keys by followTrigger, here and on each later
    // change.
    offer_ = new ChordOffer(QStringLiteral("to start dictating"), this);
    column->addWidget(offer_);
    column->addStretch(1);
    QLabel* version =
        makeOnboardingLabel(versionLine(), FontWeight::Medium, 12, textTertiary(), this);
    version->setObjectName(QStringLiteral("version"));
    column->addWidget(version);
    column->addSpacing(8);
    auto* start = new PillButton(QStringLiteral("Start Voice Typing"), true, this);
    start->setObjectName(QStringLiteral("startVoiceTyping"));
    column->addWidget(start, 0, Qt::AlignHCenter);
    column->addSpacing(40);
    connect(start, &QAbstractButton::clicked, this, &DoneStep::startVoiceTyping);
    // Called once here so that the tips have text and the offer has keys before the step is first
    // shown.
    followTrigger();
    // A chord the offer (or the user) binds meanwhile is named at once.
    NotificationCenter::shared().observe(QString::fromLatin1(Notifications::SessionKeysChanged),
                                         this, [this](const QVariant&) { followTrigger(); });
}

// Session keys come from the services hook when one is set, otherwise a default SessionKeys. The
// keys feed only the chord offer, while every tip label is rebuilt from its stored raw text, so
// repeated calls never stack rewrites.
void DoneStep::followTrigger() {
    const OnboardingServices& services = OnboardingServices::shared();
    const SessionKeys keys = services.sessionKeys ? services.sessionKeys() : SessionKeys();
    for (const auto& [label, text] : tipTexts_) {
        // The raw tip text is first adapted to this desktop, then passed through trayOrHomeWindow
        // before it is shown.
        label->setText(trayOrHomeWindow(tipForThisDesktop(text)));
    }
    offer_->follow(keys);
}

void DoneStep::startVoiceTyping() {
    // The marker is on disk before the onboarding ends, so whatever runs next
    // sees the first run as done.
    markOnboarded();
    // The profile sync is handed off and not awaited; finishing the state does not depend on its
    // result.
    startOnboardingRequest(BackendClient::shared().syncProfile());
    // finish runs last, after the marker is written and the sync has started.
    state_.finish();
}

// Each step is created without a parent, so it belongs to whatever widget the caller places it in.
QWidget* makeFeaturesStep(OnboardingState& state) {
    return new FeaturesStep(state);
}

QWidget* makeEmailCollectionStep(OnboardingState& state) {
    return new EmailCollectionStep(state);
}

QWidget* makeDoneStep(OnboardingState& state) {
    return new DoneStep(state);
}

}  // namespace pralo
