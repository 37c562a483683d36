#include "ui/onboarding/onboarding_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include "surfaces/style.h"
#include "ui/onboarding/onboarding_view.h"

namespace pralo {

namespace {

QPointer<QWidget>& openOnboardingWindow() {
    static QPointer<QWidget> window;
    return window;
}

void bringToFront(QWidget* window) {
    window->show();
    window->raise();
    window->activateWindow();
}

}  // namespace

OnboardingWindow::OnboardingWindow(QWidget* content)
    : RoundedWindowFrame(kCornerRadius, OnboardingPalette::bg(), Qt::Window) {
    setObjectName(QStringLiteral("onboardingWindow"));
    setWindowTitle(QStringLiteral("Tandril"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    setFixedSize(OnboardingView::kWidth, OnboardingView::kHeight);
}

void OnboardingWindow::closeEvent(QCloseEvent* event) {
    // The onboarding has no close control; a window manager's close request
    // would leave the application without any way to finish setting up.
    event->ignore();
}

OnboardingWindowController::OnboardingWindowController()
    : self_(std::make_shared<OnboardingWindowController*>(this)) {}

OnboardingWindowController::~OnboardingWindowController() {
    // A finish that comes later still closes the window and calls back.
    *self_ = nullptr;
}

QWidget* OnboardingWindowController::openWindow() {
    QWidget* window = openOnboardingWindow();
    return window && window->isVisible() ? window : nullptr;
}

QRect OnboardingWindowController::placement(const QRect& screen) {
    return centredIn(screen, QSize(OnboardingView::kWidth, OnboardingView::kHeight));
}

void OnboardingWindowController::show(int initialStep, bool voiceProfileOnly, bool skipLogin,
                                      std::function<void(QString, QString)> onLogin,
                                      std::function<void()> onFinish) {
    if (QWidget* open = openWindow()) {
        bringToFront(open);
        return;
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;

    // The finish action: the window goes first, then the opener hears of it.
    auto finished = std::make_shared<bool>(false);
    auto windowHolder = std::make_shared<QPointer<QWidget>>();
    std::shared_ptr<OnboardingWindowController*> self = self_;
    OnboardingLaunchOptions options;
    options.onFinish = [finished, windowHolder, self, onFinish] {
        if (*finished) return;
        *finished = true;
        if (QWidget* window = *windowHolder) {
            window->hide();
            window->deleteLater();
        }
        if (*self) (*self)->window_ = nullptr;
        if (onFinish) onFinish();
    };
    if (onLogin) {
        options.onLogin = [onLogin](const QString& email, const QString& name) {
            onLogin(email, name);
        };
    }
    options.initialStep = initialStep;
    options.voiceProfileOnly = voiceProfileOnly;
    options.skipLogin = skipLogin;

    auto* view = new OnboardingView(std::move(options));
    auto* window = new OnboardingWindow(view);
    *windowHolder = window;
    window->setGeometry(placement(screen->geometry()));
    view_ = view;
    window_ = window;
    openOnboardingWindow() = window;
    bringToFront(window);
}

void OnboardingWindowController::showVoiceProfile(std::function<void()> onFinish) {
    show(6, true, true, {}, std::move(onFinish));
}

}  // namespace pralo
