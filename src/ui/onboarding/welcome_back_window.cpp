#include "ui/onboarding/welcome_back_window.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPropertyAnimation>
#include <QScreen>
#include <QVBoxLayout>

#include "surfaces/accessible_role.h"
#include "surfaces/rounded_window.h"
#include "surfaces/style.h"
#include "ui/onboarding/welcome_back_view.h"

namespace pralo {

namespace {

constexpr int kCornerRadius = 16;
constexpr int kFadeMs = 300;

}  // namespace

WelcomeBackWindow::WelcomeBackWindow() = default;

WelcomeBackWindow::~WelcomeBackWindow() {
    delete window_.data();
}

QRect WelcomeBackWindow::placement(const QRect& screen, const QSize& size) {
    // A little above the middle.
    return centredIn(screen, size).translated(0, -100);
}

bool WelcomeBackWindow::show(const ReadyNotice& notice, std::function<void()> onDismiss) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return false;

    // Paints the notice's background, rounded; moves when it is dragged.
    auto* window = new RoundedWindowFrame(kCornerRadius, OnboardingPalette::bg(),
                                          Qt::WindowStaysOnTopHint | Qt::Tool);
    window->setObjectName(QStringLiteral("readyWindow"));
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    // It comes by itself: the window the user works in keeps the keyboard.
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    // The window follows the notice's height; its top stays where it is.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    view_ = new WelcomeBackView(notice.hotkeyDisplay, std::move(onDismiss), window);
    view_->setAutoFillBackground(false);
    // Everything it says is there before it shows: a screen reader tells it
    // once, as it appears, and nothing fills in later.
    view_->setTrayHint(notice.trayHint);
    if (!notice.sessionHint.isEmpty() || !notice.sessionNote.isEmpty()) {
        view_->showSessionNote(notice.sessionHint, notice.sessionNote);
    }
    layout->addWidget(view_);
    // Read as it comes, as a notification named by its title (with its lines
    // after it); a user who goes to it finds the focus on "Got it".
    markNotification(window);
    if (auto* title = view_->findChild<QLabel*>(QStringLiteral("title"))) {
        window->setAccessibleName(title->text());
        // The title labels the notice: a screen reader says it once, as its
        // name, and not again among the lines.
        title->setBuddy(window);
    }
    if (auto* gotIt = view_->findChild<QWidget*>(QStringLiteral("gotIt")))
        gotIt->setFocus(Qt::OtherFocusReason);
    window_ = window;
    place();
    window->show();
    window->raise();
    return true;
}

void WelcomeBackWindow::fadeOut(std::function<void()> done) {
    if (!window_) {
        if (done) done();
        return;
    }
    auto* animation = new QPropertyAnimation(window_, "windowOpacity", window_);
    animation->setDuration(kFadeMs);
    animation->setStartValue(window_->windowOpacity());
    animation->setEndValue(0.0);
    QObject::connect(animation, &QPropertyAnimation::finished, window_, [done] {
        if (done) done();
    });
    fade_ = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void WelcomeBackWindow::setTrayHint(TrayHint hint) {
    if (!view_) return;
    view_->setTrayHint(hint);
    place();
}

void WelcomeBackWindow::showSessionNote(const QString& hint, const QString& note) {
    if (!view_) return;
    view_->showSessionNote(hint, note);
    place();
}

void WelcomeBackWindow::place() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!window_ || !view_ || view_->laidOut() || !screen) return;
    window_->adjustSize();
    window_->setGeometry(placement(screen->geometry(), window_->size()));
}

void WelcomeBackWindow::close() {
    if (window_) window_->hide();
}

}  // namespace pralo
