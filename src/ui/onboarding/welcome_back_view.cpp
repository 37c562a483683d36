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
    // Every line keeps clear of the edges, and wraps inside them.
    keyHint_->setContentsMargins(kSideMargin, 0, kSideMargin, 0);
    column->addWidget(keyHint_);
    // Each optional line carries its gap above it, so a hidden one leaves none.
    constexpr int kLineGap = 12;
    waylandNote_ = makeOnboardingLabel(QString(), FontWeight::Medium, 12,
                                       OnboardingPalette::textSecondary(), this);
    waylandNote_->setObjectName(QStringLiteral("waylandNote"));
    waylandNote_->setContentsMargins(kSideMargin, kLineGap, kSideMargin, 0);
    waylandNote_->hide();
    column->addWidget(waylandNote_);
    trayHint_ = makeOnboardingLabel(trayIconHint(), FontWeight::Medium, 12,
                                    OnboardingPalette::textTertiary(), this);
    trayHint_->setObjectName(QStringLiteral("menuHint"));
    trayHint_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    trayHint_->setContentsMargins(kSideMargin, kLineGap, kSideMargin, 0);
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

QString WelcomeBackView::noTrayHint() {
    return QStringLiteral(
        "This desktop shows no tray icon: start Tandril again from your applications to open "
        "its window, with Settings and Quit.");
}

QString WelcomeBackView::trayLine(TrayHint hint) {
    switch (hint) {
        case TrayHint::Icon:
            return trayIconHint();
        case TrayHint::Missing:
            return noTrayHint();
        case TrayHint::Pending:
            break;
    }
    return QString();
}

void WelcomeBackView::setTrayHint(TrayHint hint) {
    if (hint == hint_) return;
    hint_ = hint;
    trayHint_->setText(trayLine(hint));
    // The way to the window is worth reading: it is the only one here.
    setLabelColor(trayHint_, hint == TrayHint::Missing ? OnboardingPalette::textSecondary()
                                                       : OnboardingPalette::textTertiary());
    if (!laidOut_) {
        // While a tray may still be starting, the line keeps the room of
        // what it will say, so that the news never moves the button.
        if (hint == TrayHint::Pending) {
            trayHint_->setFixedHeight(trayHint_->contentsMargins().top() +
                                      QFontMetrics(trayHint_->font())
                                          .boundingRect(QRect(0, 0, kWidth - 2 * kSideMargin, 1000),
                                                        Qt::TextWordWrap | Qt::AlignHCenter,
                                                        noTrayHint())
                                          .height());
        } else {
            trayHint_->setMinimumHeight(0);
            trayHint_->setMaximumHeight(QWIDGETSIZE_MAX);
        }
        fitHeight();
        return;
    }
    // Once on screen the notice keeps its layout, so that nothing moves under
    // the pointer: the line says what holds now within the room it has, or
    // falls silent where that is too little (a tray that went away while the
    // notice showed its one line).
    trayHint_->setFixedHeight(trayHint_->height());
    keepLastWordsTogether(trayHint_, kSideMargin, kWidth);
    if (trayHint_->heightForWidth(trayHint_->width()) > trayHint_->height()) trayHint_->clear();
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
    // No line ends on a word of its own.
    for (QLabel* label : {keyHint_, waylandNote_, trayHint_}) {
        keepLastWordsTogether(label, kSideMargin, kWidth);
    }
    setFixedHeight(layout()->totalHeightForWidth(kWidth));
}

}  // namespace pralo
