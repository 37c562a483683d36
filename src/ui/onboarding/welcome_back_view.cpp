#include "ui/onboarding/welcome_back_view.h"

#include <algorithm>

#include <QLabel>
#include <QVBoxLayout>

#include "core/platform_words.h"

namespace pralo {

WelcomeBackView::WelcomeBackView(const QString& hotkeyDisplay, std::function<void()> onDismiss,
                                 QWidget* parent)
    : QWidget(parent), hotkeyDisplay_(hotkeyDisplay), onDismiss_(std::move(onDismiss)) {
    setObjectName(QStringLiteral("welcomeBackView"));
    setFixedSize(kWidth, kHeight);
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
    trayHint_ = makeOnboardingLabel(
        forThisPlatform(QStringLiteral("Look for the waveform icon in your menu bar")),
        FontWeight::Medium, 12, OnboardingPalette::textTertiary(), this);
    trayHint_->setObjectName(QStringLiteral("menuHint"));
    trayHint_->setContentsMargins(0, kLineGap, 0, 0);
    trayLineHeight_ = trayHint_->heightForWidth(kWidth);
    column->addWidget(trayHint_);

    column->addStretch(1);
    button_ = new PillButton(QStringLiteral("Got it"), true, this);
    button_->setObjectName(QStringLiteral("gotIt"));
    connect(button_, &QAbstractButton::clicked, this, [this] {
        if (onDismiss_) onDismiss_();
    });
    column->addWidget(button_, 0, Qt::AlignHCenter);
    column->addSpacing(28);
    fitHeight();
}

void WelcomeBackView::setTrayHint(TrayHint hint) {
    if (hint == hint_) return;
    hint_ = hint;
    using namespace OnboardingPalette;
    switch (hint) {
        case TrayHint::Icon:
            trayHint_->setText(
                forThisPlatform(QStringLiteral("Look for the waveform icon in your menu bar")));
            break;
        case TrayHint::Pending:
            trayHint_->clear();
            break;
        case TrayHint::Missing:
            trayHint_->setText(QStringLiteral(
                "No system tray was found.\nStart Tandril again to open its "
                "window.\nTo quit, run \u201Cpkill -x tandril\u201D in a terminal."));
            break;
    }
    // Nothing to say leaves no empty band above the button.
    trayHint_->setVisible(hint != TrayHint::Pending);
    // The notice is what the user needs to know: as readable as the key hint.
    setLabelColor(trayHint_, hint == TrayHint::Missing ? textSecondary() : textTertiary());
    fitHeight();
}

void WelcomeBackView::showSessionNote(const QString& hint, const QString& note) {
    if (!hint.isEmpty()) keyHint_->setText(hint);
    waylandNote_->setText(note);
    waylandNote_->setVisible(!note.isEmpty());
    fitHeight();
}

void WelcomeBackView::fitHeight() {
    constexpr int kLeastGapAboveButton = 24;
    int height = kHeight;
    if (trayHint_->isHidden()) height -= trayLineHeight_;
    if (!waylandNote_->isHidden()) height += waylandNote_->heightForWidth(kWidth);
    // Lines that wrap take from the flexible gap, down to a small one.
    height = std::max(height, layout()->totalHeightForWidth(kWidth) + kLeastGapAboveButton);
    setFixedHeight(height);
}

}  // namespace pralo
