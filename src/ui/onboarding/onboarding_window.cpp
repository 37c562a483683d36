#include "ui/onboarding/onboarding_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include "surfaces/accessible_role.h"
#include "surfaces/style.h"
#include "surfaces/window_activation.h"
#include "ui/onboarding/onboarding_view.h"

namespace pralo {

namespace {

QPointer<QWidget>& openOnboardingWindow() {
    static QPointer<QWidget> window;
    return window;
}

void raiseWindow(QWidget* window) {
    // With the proof of the launch that asked for it, where one did.
    bringForward(window);
}

}  // namespace

OnboardingWindow::OnboardingWindow(QWidget* content, std::function<void()> onCloseRequest)
    : RoundedWindowFrame(kCornerRadius, OnboardingPalette::bg(), Qt::Window),
      onCloseRequest_(std::move(onCloseRequest)) {
    setObjectName(QStringLiteral("onboardingWindow"));
    // A window to screen readers (as the home window is), named by its title.
    setAccessibleRole(this, QAccessible::Window);
    setWindowTitle(QStringLiteral("Tandril"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    setFixedSize(OnboardingView::kWidth, OnboardingView::kHeight);
}

void OnboardingWindow::closeEvent(QCloseEvent* event) {
    // The window goes only the way its opener says; refused, it stays as it is.
    event->ignore();
    if (onCloseRequest_) onCloseRequest_();
}

bool OnboardingWindowController::Run::end() {
    if (ended) return false;
    ended = true;
    if (QWidget* shown = window) {
        // Hidden at once: the steps on it let go of the microphone and the
        // trigger key, and a profile not yet made is dropped.
        shown->hide();
        shown->deleteLater();
    }
    window = nullptr;
    return true;
}

OnboardingWindowController::OnboardingWindowController() = default;

OnboardingWindowController::~OnboardingWindowController() = default;

QWidget* OnboardingWindowController::window() const {
    return run_ ? run_->window.data() : nullptr;
}

QWidget* OnboardingWindowController::openWindow() {
    QWidget* window = openOnboardingWindow();
    return window && window->isVisible() ? window : nullptr;
}

QRect OnboardingWindowController::placement(const QRect& screen) {
    return centredIn(screen, QSize(OnboardingView::kWidth, OnboardingView::kHeight));
}

void OnboardingWindowController::setOnCloseRequest(std::function<void()> onClosed) {
    onCloseRequest_ = std::move(onClosed);
}

bool OnboardingWindowController::bringToFront() {
    QWidget* shown = window();
    if (!shown || !shown->isVisible()) return false;
    raiseWindow(shown);
    return true;
}

void OnboardingWindowController::close() {
    if (run_) run_->end();
}

void OnboardingWindowController::show(int initialStep, bool voiceProfileOnly, bool skipLogin,
                                      std::function<void(QString, QString)> onLogin,
                                      std::function<void()> onFinish) {
    if (QWidget* open = openWindow()) {
        raiseWindow(open);
        return;
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;

    // The finish action: the window goes first, then the opener hears of it.
    // It holds the run, not the controller, which may be gone by then.
    auto run = std::make_shared<Run>();
    OnboardingLaunchOptions options;
    options.onFinish = [run, onFinish] {
        if (run->end() && onFinish) onFinish();
    };
    if (onLogin) {
        options.onLogin = [onLogin](const QString& email, const QString& name) {
            onLogin(email, name);
        };
    }
    options.initialStep = initialStep;
    options.voiceProfileOnly = voiceProfileOnly;
    options.skipLogin = skipLogin;

    std::function<void()> closeRequest;
    if (onCloseRequest_) {
        closeRequest = [run, onClosed = onCloseRequest_] {
            if (run->end()) onClosed();
        };
    }
    auto* view = new OnboardingView(std::move(options));
    auto* window = new OnboardingWindow(view, std::move(closeRequest));
    run->window = window;
    window->setGeometry(placement(screen->geometry()));
    view_ = view;
    run_ = run;
    openOnboardingWindow() = window;
    raiseWindow(window);
}

}  // namespace pralo
