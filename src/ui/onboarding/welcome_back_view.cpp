#include "ui/onboarding/welcome_back_view.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "core/platform_words.h"

namespace pralo {

WelcomeBackView::WelcomeBackView(const QString& hotkeyDisplay, std::function<void()> onDismiss,
                                 QWidget* parent)
    : QWidget(parent), hotkeyDisplay_(hotkeyDisplay), onDismiss_(std::move(onDismiss)) {
    setObjectName(QStringLiteral("welcomeBackView"));
    setFixedWidth(kWidth);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, OnboardingPalette::bg());
    setPalette(palette);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    column->addSpacing(32);
    column->addWidget(new AppIconShape(60, this), 0, Qt::AlignHCenter);
    column->addSpacing(16);

    auto* title = makeOnboardingLabel(QStringLiteral("Tandril is running"), FontWeight::Bold, 22,
                                      OnboardingPalette::textPrimary(), this);
    title->setObjectName(QStringLiteral("title"));
    column->addWidget(title);
    column->addSpacing(6);
    keyHint_ = makeOnboardingLabel(
        QStringLiteral("Hold [%1], speak, release \u2014 text appears").arg(hotkeyDisplay),
        FontWeight::Medium, 14, OnboardingPalette::textSecondary(), this);
    keyHint_->setObjectName(QStringLiteral("hint"));
    column->addWidget(keyHint_);
    // Each optional line carries its gap above it, so a hidden one leaves none.
    constexpr int kLineGap = 12;
    waylandNote_ = makeOnboardingLabel(QString(), FontWeight::Medium, 12,
                                       OnboardingPalette::textSecondary(), this);
    waylandNote_->setObjectName(QStringLiteral("waylandNote"));
    waylandNote_->setContentsMargins(24, kLineGap, 24, 0);
    waylandNote_->hide();
    column->addWidget(waylandNote_);
    trayHint_ = makeOnboardingLabel(trayIconHint(), FontWeight::Medium, 12,
                                    OnboardingPalette::textTertiary(), this);
    trayHint_->setObjectName(QStringLiteral("menuHint"));
    trayHint_->setContentsMargins(0, kLineGap, 0, 0);
    column->addWidget(trayHint_);

    // The gap above the button is as wide as the margin above the icon: no
    // empty band between the last line and "Got it".
    column->addSpacing(kGapAboveButton);
    button_ = new PillButton(QStringLiteral("Got it"), true, this);
    button_->setObjectName(QStringLiteral("gotIt"));
    connect(button_, &QAbstractButton::clicked, this, [this] {
        if (onDismiss_) onDismiss_();
    });
    column->addWidget(button_, 0, Qt::AlignHCenter);
    column->addSpacing(28);
    fitHeight();
}

QString WelcomeBackView::trayIconHint() {
    return forThisPlatform(QStringLiteral("Look for the waveform icon in your menu bar"));
}

void WelcomeBackView::setTrayHint(TrayHint hint) {
    if (hint == hint_) return;
    hint_ = hint;
    // Only the icon is worth a line: without a tray the home window opens by
    // itself, and that says enough.
    const bool icon = hint == TrayHint::Icon;
    if (!laidOut_) {
        // Hidden, it says nothing either (screen readers see hidden labels).
        trayHint_->setText(icon ? trayIconHint() : QString());
        trayHint_->setVisible(icon);
        fitHeight();
        return;
    }
    // Once on screen the notice keeps its layout, so that nothing moves under
    // the pointer: a tray found later is not announced, and a line about a
    // tray that went away falls silent where it stands.
    if (!icon && !trayHint_->isHidden()) {
        trayHint_->setFixedHeight(trayHint_->height());
        trayHint_->clear();
    } else if (icon && !trayHint_->isHidden()) {
        trayHint_->setText(trayIconHint());
    }
}

void WelcomeBackView::showSessionNote(const QString& hint, const QString& note) {
    if (!hint.isEmpty()) keyHint_->setText(hint);
    waylandNote_->setText(note);
    waylandNote_->setVisible(!note.isEmpty());
    fitHeight();
}

bool WelcomeBackView::event(QEvent* event) {
    // What has been seen is laid out for good.
    if (event->type() == QEvent::Paint) laidOut_ = true;
    return QWidget::event(event);
}

void WelcomeBackView::fitHeight() {
    setFixedHeight(layout()->totalHeightForWidth(kWidth));
}

}  // namespace pralo
