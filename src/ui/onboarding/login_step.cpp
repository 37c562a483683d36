#include "ui/onboarding/login_step.h"

#include <algorithm>

#include <QCoreApplication>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextOption>
#include <QVBoxLayout>

#include "core/log.h"
#include "surfaces/accessible_role.h"
#include "surfaces/ai_result_view.h"
#include "surfaces/keyboard_focus.h"
#include "surfaces/overlay_scroll_bar.h"
#include "surfaces/symbols.h"
#include "surfaces/window_palette.h"
#include "ui/onboarding/onboarding_look.h"
#include "ui/onboarding/onboarding_marker.h"
#include "ui/onboarding/onboarding_state.h"

namespace pralo {

namespace {
const QString kApple = QStringLiteral("apple");
const QString kGoogle = QStringLiteral("google");
}  // namespace

// ---------------------------------------------------------------------------
// LoginFlow

LoginFlow::LoginFlow(OnboardingState& state, QObject* parent) : QObject(parent), state_(state) {}

LoginFlow::~LoginFlow() {
    if (exitTimer_) TimeService::shared().cancel(*exitTimer_);
}

LoginFlow::Appearance LoginFlow::appearance() const {
    if (isLoading_) return Appearance::Waiting;
    return errorMessage_ ? Appearance::Failed : Appearance::Ready;
}

QString LoginFlow::waitingText() const {
    return loadingProvider_ == kApple ? QStringLiteral("Waiting for Apple sign-in...")
                                      : QStringLiteral("Waiting for Google sign-in...");
}

QString LoginFlow::caption() {
    return isOnboarded() ? QStringLiteral("Sign in to continue")
                         : QStringLiteral("Sign in to get started");
}

QString LoginFlow::versionLine() {
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral("v?") : QStringLiteral("v") + version;
}

void LoginFlow::signInWithApple() {
    isLoading_ = true;
    loadingProvider_ = kApple;
    errorMessage_.reset();
    addressToOpen_.reset();
    const quint64 attempt = ++attempt_;
    emit changed();
    QPointer<LoginFlow> self(this);
    AppleAuthManager::shared().signIn(
        [self, attempt](const AppleAuthManager::Result& result) {
            if (self) self->handleAppleResult(attempt, result);
        },
        [self, attempt](const QUrl& address) {
            if (self) self->showAddressToOpen(attempt, address);
        });
}

void LoginFlow::signInWithGoogle() {
    isLoading_ = true;
    loadingProvider_ = kGoogle;
    errorMessage_.reset();
    addressToOpen_.reset();
    const quint64 attempt = ++attempt_;
    emit changed();
    QPointer<LoginFlow> self(this);
    // The manager makes the PKCE verifier and challenge, starts the loopback
    // listener and opens the consent page once it listens.
    GoogleAuthManager::shared().signIn(
        [self, attempt](const GoogleAuthManager::SignInResult& result) {
            if (self) self->handleGoogleResult(attempt, result);
        },
        [self, attempt](const QUrl& address) {
            if (self) self->showAddressToOpen(attempt, address);
        });
}

void LoginFlow::cancelSignIn() {
    if (loadingProvider_ == kGoogle) {
        // Its "Login cancelled" arrives a moment later and shows like any failure.
        GoogleAuthManager::shared().cancel();
    } else {
        AppleAuthManager::shared().cancel();
    }
    isLoading_ = false;
    addressToOpen_.reset();
    emit changed();
}

void LoginFlow::fail(const QString& description) {
    errorMessage_ = description;
    emit changed();
}

void LoginFlow::showAddressToOpen(quint64 attempt, const QUrl& address) {
    if (attempt != attempt_ || !isLoading_) return;
    addressToOpen_ = address.toString(QUrl::FullyEncoded);
    emit changed();
}

void LoginFlow::handleAppleResult(quint64 attempt, const AppleAuthManager::Result& result) {
    if (attempt != attempt_) return;
    isLoading_ = false;
    addressToOpen_.reset();
    if (!result.isSuccess()) {
        const QString description = result.error->description();
        log(QStringLiteral("[Pralo] Apple login failed: ") + description);
        fail(description);
        return;
    }
    log(QStringLiteral("[Pralo] Login success (Apple): ") +
        (result.email.isEmpty() ? QStringLiteral("(no email)") : result.email));
    isSignedIn_ = true;
    emit changed();
    finishSignIn(result.email, result.name);
}

void LoginFlow::handleGoogleResult(quint64 attempt, const GoogleAuthManager::SignInResult& result) {
    if (attempt != attempt_) return;
    isLoading_ = false;
    addressToOpen_.reset();
    if (!result.isSuccess()) {
        const QString description = GoogleAuthManager::description(result.error);
        log(QStringLiteral("[Pralo] Login failed: ") + description);
        fail(description);
        return;
    }
    log(QStringLiteral("[Pralo] Login success (Google): ") + result.user->email);
    isSignedIn_ = true;
    emit changed();
    finishSignIn(result.user->email, result.user->name);
}

void LoginFlow::finishSignIn(const QString& email, const QString& name) {
    state_.reportLogin(email, name);
    // A returning user (the first run was completed before) is done here.
    const bool returning = isOnboarded();
    if (exitTimer_) TimeService::shared().cancel(*exitTimer_);
    QPointer<LoginFlow> self(this);
    exitTimer_ = TimeService::shared().singleShot(kExitDelay, [self, returning] {
        if (!self) return;
        self->exitTimer_.reset();
        if (returning) {
            self->state_.finish();
        } else {
            setOnboardingStep(self->state_, 1, Transition::easeInOut(300));
        }
    });
}

// ---------------------------------------------------------------------------
// SignInButton

SignInButton::SignInButton(Provider provider, QWidget* parent)
    : PaintedButton(parent), provider_(provider) {
    setText(provider == Provider::Apple ? QStringLiteral("Sign in with Apple")
                                        : QStringLiteral("Continue with Google"));
    setFont(onboardingFont(FontWeight::DemiBold, 15));
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
}

QFont SignInButton::badgeFont() {
    // The application's sans-serif face: an empty family falls to whatever
    // face the desktop's configuration names first, often a serif one.
    return onboardingFont(FontWeight::Bold, 16);
}

void SignInButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(isDown() ? 0.85 : 1.0);
    const QRectF area = rect();
    painter.setPen(Qt::NoPen);
    const QColor fill =
        provider_ == Provider::Apple ? QColor(Qt::black) : OnboardingPalette::accent();
    painter.setBrush(fill);
    painter.drawRoundedRect(area, area.height() / 2, area.height() / 2);
    drawFocusRing(painter, area, area.height() / 2, fill);

    const QFontMetricsF metrics(font());
    const qreal markSize = provider_ == Provider::Apple ? 18 : 24;
    const qreal rowWidth = markSize + 10 + metrics.horizontalAdvance(text());
    const qreal left = (width() - rowWidth) / 2;
    const qreal markTop = (height() - markSize) / 2;
    if (provider_ == Provider::Apple) {
        // The mark sits a little high in its box, as the glyph does in text.
        painter.drawPixmap(
            QPointF(left, markTop - 1),
            symbolPixmap(QStringLiteral("apple.logo"), Qt::white, markSize, devicePixelRatioF()));
    } else {
        painter.setBrush(Qt::white);
        painter.drawEllipse(QRectF(left, markTop, markSize, markSize));
        painter.setFont(badgeFont());
        painter.setPen(rgba(0.26, 0.52, 0.96));
        painter.drawText(QRectF(left, markTop, markSize, markSize), Qt::AlignCenter,
                         QStringLiteral("G"));
    }
    painter.setFont(font());
    painter.setPen(Qt::white);
    painter.drawText(QRectF(left + markSize + 10, 0, rowWidth, height()),
                     Qt::AlignLeft | Qt::AlignVCenter, text());
}

// ---------------------------------------------------------------------------
// LoginStep

namespace {

RevealEffect* reveal(QWidget* widget, qreal offset, qreal scaleFrom = 1.0) {
    auto* effect = new RevealEffect(offset, scaleFrom, widget);
    effect->setProgress(0);
    widget->setGraphicsEffect(effect);
    return effect;
}

}  // namespace

LoginStep::LoginStep(OnboardingState& state, QWidget* parent)
    : QWidget(parent), flow_(new LoginFlow(state, this)) {
    using namespace OnboardingPalette;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Sized so that the page with its buttons sits in the middle; see placeContent.
    topSpace_ = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    column->addSpacerItem(topSpace_);

    icon_ = new AppIconShape(72, this);
    icon_->setObjectName(QStringLiteral("appIcon"));
    iconReveal_ = reveal(icon_, 0, 0.5);
    column->addWidget(icon_, 0, Qt::AlignHCenter);
    column->addSpacing(20);

    auto* headline = new QWidget(this);
    headline->setObjectName(QStringLiteral("headline"));
    auto* headlineColumn = new QVBoxLayout(headline);
    headlineColumn->setContentsMargins(0, 0, 0, 0);
    headlineColumn->setSpacing(0);
    headlineColumn->addWidget(makeOnboardingLabel(QStringLiteral("Talk more."), FontWeight::Bold,
                                                  34, textPrimary(), headline));
    headlineColumn->addWidget(makeOnboardingLabel(QStringLiteral("Type less."), FontWeight::Bold,
                                                  34, textPrimary(), headline));
    // One heading: "Talk more. Type less."
    markHeading(headline);
    headlineReveal_ = reveal(headline, 16);
    column->addWidget(headline);

    auto* subtitle = new QWidget(this);
    subtitle->setObjectName(QStringLiteral("subtitle"));
    auto* subtitleColumn = new QVBoxLayout(subtitle);
    subtitleColumn->setContentsMargins(0, 8, 0, 0);
    subtitleColumn->setSpacing(4);
    subtitleColumn->addWidget(
        makeOnboardingLabel(QStringLiteral("You speak at 150 wpm. You type at 40."),
                            FontWeight::Medium, 14, textSecondary(), subtitle));
    subtitleColumn->addWidget(
        makeOnboardingLabel(QStringLiteral("Tandril gives you that time back."), FontWeight::Medium,
                            14, textSecondary(), subtitle));
    subtitleReveal_ = reveal(subtitle, 12);
    column->addWidget(subtitle);
    column->addSpacing(40);

    // The sign-in area: the buttons, or the waiting block while a sign-in runs.
    buttonBlock_ = new QWidget(this);
    buttonBlock_->setObjectName(QStringLiteral("buttonBlock"));
    auto* buttons = new QVBoxLayout(buttonBlock_);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(20);
    caption_ = makeOnboardingLabel(LoginFlow::caption(), FontWeight::Medium, 13, textSecondary(),
                                   buttonBlock_);
    caption_->setObjectName(QStringLiteral("caption"));
    buttons->addWidget(caption_);
    auto* pair = new QVBoxLayout();
    pair->setSpacing(12);
    apple_ = new SignInButton(SignInButton::Provider::Apple, buttonBlock_);
    apple_->setObjectName(QStringLiteral("appleButton"));
    google_ = new SignInButton(SignInButton::Provider::Google, buttonBlock_);
    google_->setObjectName(QStringLiteral("googleButton"));
    pair->addWidget(apple_, 0, Qt::AlignHCenter);
    pair->addWidget(google_, 0, Qt::AlignHCenter);
    buttons->addLayout(pair);
    error_ = makeOnboardingLabel(QString(), FontWeight::Medium, 12, withAlpha(standardRed(), 0.8),
                                 buttonBlock_);
    error_->setObjectName(QStringLiteral("error"));
    // Read out as it appears, wherever the focus is.
    setAccessibleRole(error_, QAccessible::AlertMessage);
    error_->setContentsMargins(24, 16, 24, 0);
    buttons->addWidget(error_);
    tryAgain_ = new TextButton(QStringLiteral("Try again"), FontWeight::DemiBold, 12, accent(),
                               buttonBlock_);
    tryAgain_->setObjectName(QStringLiteral("tryAgain"));
    auto* tryAgainRow = new QVBoxLayout();
    tryAgainRow->setContentsMargins(0, 4, 0, 0);
    tryAgainRow->addWidget(tryAgain_, 0, Qt::AlignHCenter);
    buttons->addLayout(tryAgainRow);
    buttonsReveal_ = reveal(buttonBlock_, 16);
    column->addWidget(buttonBlock_);

    waitingBlock_ = new QWidget(this);
    waitingBlock_->setObjectName(QStringLiteral("waitingBlock"));
    auto* waiting = new QVBoxLayout(waitingBlock_);
    waiting->setContentsMargins(0, 0, 0, 0);
    waiting->setSpacing(12);
    waiting->addWidget(new BusyIndicator(24, textSecondary(), waitingBlock_), 0, Qt::AlignHCenter);
    waitingText_ =
        makeOnboardingLabel(QString(), FontWeight::Medium, 13, textSecondary(), waitingBlock_);
    waitingText_->setObjectName(QStringLiteral("waitingText"));
    waiting->addWidget(waitingText_);

    // No browser took the consent page: its address, to open by hand.
    noBrowser_ = new QWidget(waitingBlock_);
    noBrowser_->setObjectName(QStringLiteral("noBrowser"));
    auto* noBrowser = new QVBoxLayout(noBrowser_);
    noBrowser->setContentsMargins(60, 4, 60, 0);
    noBrowser->setSpacing(8);
    const QString noBrowserText = QStringLiteral(
        "Your browser could not be opened.\nOpen this address in a browser to "
        "sign in:");
    noBrowser->addWidget(
        makeOnboardingLabel(noBrowserText, FontWeight::Medium, 12, textSecondary(), noBrowser_));
    // The box lies in a frame that wears its focus ring.
    auto* addressFrame = new CardFrame(8, bgCard(), cardBorder(), 1, noBrowser_);
    addressFrame->setObjectName(QStringLiteral("signInAddressFrame"));
    addressFrame->setFixedHeight(80);
    auto* addressLayout = new QVBoxLayout(addressFrame);
    addressLayout->setContentsMargins(6, 6, 6, 6);
    address_ = new QPlainTextEdit(addressFrame);
    address_->setObjectName(QStringLiteral("signInAddress"));
    address_->setAccessibleName(QStringLiteral("Sign-in address"));
    // What it is for, read with it when the focus comes to it.
    address_->setAccessibleDescription(QString(noBrowserText).replace(u'\n', u' '));
    address_->setReadOnly(true);
    // Tab goes on to Copy address, as from any field.
    address_->setTabChangesFocus(true);
    address_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // An address has no spaces to break at.
    address_->setWordWrapMode(QTextOption::WrapAnywhere);
    address_->setFont(onboardingFont(FontWeight::Medium, 11));
    address_->setFrameShape(QFrame::NoFrame);
    makeSteadyTextBox(address_, {initTextPrimaryShade(0.22), initTextPrimaryShade(0.4)});
    QPalette addressColours = address_->palette();
    addressColours.setColor(QPalette::Base, bgCard());
    addressColours.setColor(QPalette::Text, textPrimary());
    address_->setPalette(addressColours);
    addressLayout->addWidget(address_);
    noBrowser->addWidget(addressFrame);
    auto* copy = new TextButton(QStringLiteral("Copy address"), FontWeight::DemiBold, 12, accent(),
                                noBrowser_);
    copy->setObjectName(QStringLiteral("copyAddress"));
    noBrowser->addWidget(copy, 0, Qt::AlignHCenter);
    waiting->addWidget(noBrowser_);
    cancel_ = new TextButton(QStringLiteral("Cancel"), FontWeight::DemiBold, 13, textSecondary(),
                             waitingBlock_);
    cancel_->setObjectName(QStringLiteral("cancel"));
    auto* cancelRow = new QVBoxLayout();
    cancelRow->setContentsMargins(0, 4, 0, 0);
    cancelRow->addWidget(cancel_, 0, Qt::AlignHCenter);
    waiting->addLayout(cancelRow);
    column->addWidget(waitingBlock_);

    column->addStretch(1);
    auto* version =
        makeOnboardingLabel(LoginFlow::versionLine(), FontWeight::Medium, 11, textTertiary(), this);
    version->setObjectName(QStringLiteral("version"));
    column->addWidget(version);
    column->addSpacing(24);

    connect(apple_, &QAbstractButton::clicked, flow_, &LoginFlow::signInWithApple);
    connect(google_, &QAbstractButton::clicked, flow_, &LoginFlow::signInWithGoogle);
    connect(tryAgain_, &QAbstractButton::clicked, flow_, &LoginFlow::signInWithGoogle);
    connect(cancel_, &QAbstractButton::clicked, flow_, &LoginFlow::cancelSignIn);
    connect(copy, &QAbstractButton::clicked, this, [this] {
        if (const auto address = flow_->addressToOpen()) copyResultText(*address);
    });
    connect(flow_, &LoginFlow::changed, this, &LoginStep::refresh);
    refresh();
}

LoginStep::~LoginStep() = default;

void LoginStep::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeContent();
}

void LoginStep::placeContent() {
    // The page is centred as it shows its buttons, and stays where it is
    // whatever the sign-in area shows later (the waiting indicator, an error,
    // the address to open): that area grows into the room below it, and the
    // logo and headline never move under the pointer. The page's height with
    // the buttons is measured while they show (as the step always starts).
    if (flow_->appearance() == LoginFlow::Appearance::Ready && !flow_->isSignedIn()) {
        topSpace_->changeSize(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
        layout()->invalidate();
        readyHeight_ = layout()->totalHeightForWidth(width());
    }
    const int top = std::max(0, (height() - readyHeight_) / 2);
    if (topSpace_->sizeHint().height() == top) return;
    topSpace_->changeSize(0, top, QSizePolicy::Minimum, QSizePolicy::Fixed);
    layout()->invalidate();
}

void LoginStep::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    placeContent();  // with the faces and sizes it is shown in
    if (!revealed_) {
        revealed_ = true;
        revealContent();
    }
}

void LoginStep::revealContent() {
    RevealEffect* stages[4] = {iconReveal_, headlineReveal_, subtitleReveal_, buttonsReveal_};
    for (int i = 0; i < 4; ++i) {
        animateProperty(stages[i], "progress", 1.0, Transition::easeOut(kRevealMs),
                        kRevealDelaysMs[i]);
    }
}

QWidget* LoginStep::focusAfterChange(QWidget* focus, bool waiting, bool addressComes) const {
    if (!focus || !isAncestorOf(focus)) return nullptr;
    // A sign-in started: its Cancel (or the address to open, when no
    // browser took the page) is what the user meets next.
    if (waiting && buttonBlock_->isAncestorOf(focus)) {
        return addressComes ? static_cast<QWidget*>(address_) : cancel_;
    }
    // The address appears under the waiting text: the user goes to it.
    if (waiting && addressComes && waitingBlock_->isAncestorOf(focus)) return address_;
    // The sign-in ended without success (cancelled, failed): back on the
    // button that started it.
    if (!waiting && waitingBlock_->isAncestorOf(focus)) {
        return flow_->loadingProvider() == QLatin1String("apple") ? apple_ : google_;
    }
    return nullptr;
}

void LoginStep::refresh() {
    // Signed in, the page holds still until it has faded out: the buttons
    // coming back for its last moments would move everything above them.
    if (flow_->isSignedIn()) return;
    const bool waiting = flow_->isLoading();
    const auto address = flow_->addressToOpen();
    const auto error = flow_->errorMessage();
    // Where the keyboard is as the area changes, and whether its ring shows.
    QWidget* focus = window()->focusWidget();
    const bool ringed = focus && showsFocusRing(focus);
    QWidget* next = focusAfterChange(focus, waiting, address && noBrowser_->isHidden());

    waitingText_->setText(flow_->waitingText());
    // Read with Cancel, which takes the focus as the waiting begins.
    cancel_->setAccessibleDescription(flow_->waitingText());
    if (address.value_or(QString()) != address_->toPlainText()) {
        address_->setPlainText(address.value_or(QString()));
    }
    caption_->setText(LoginFlow::caption());
    error_->setText(error.value_or(QString()));
    tryAgain_->setVisible(error.has_value());

    // What comes shows first and takes the focus, then what goes is hidden:
    // the focus never passes over another control on its way (a screen
    // reader would read it). The swap between the blocks is not animated.
    if (waiting) waitingBlock_->show();
    if (!waiting) buttonBlock_->show();
    if (address) noBrowser_->show();
    if (next) {
        if (ringed) {
            focusWithRing(next);
        } else {
            next->setFocus(Qt::OtherFocusReason);
        }
    }
    buttonBlock_->setVisible(!waiting);
    waitingBlock_->setVisible(waiting);
    noBrowser_->setVisible(address.has_value());
    // Shown last, so that it is read as it appears.
    error_->setVisible(error.has_value());
}

QWidget* makeLoginStep(OnboardingState& state) {
    return new LoginStep(state);
}

}  // namespace pralo
