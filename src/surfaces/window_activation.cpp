#include "surfaces/window_activation.h"

#include <utility>

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include "platform/launch_feedback.h"

namespace pralo {

namespace {

// How long a window that is only now being shown may take to be mapped by
// the window manager before its launch's request is dropped.
constexpr int kMapWaitMs = 3000;

const LaunchToken*& currentLaunch() {
    static const LaunchToken* token = nullptr;
    return token;
}

// Asks for a window that is only now being shown once the window manager has
// put it on screen (it takes no request for a window it does not manage yet).
class ActivateWhenMapped : public QObject {
public:
    ActivateWhenMapped(QWindow* window, QByteArray startupId)
        : QObject(window), window_(window), startupId_(std::move(startupId)) {
        window->installEventFilter(this);
        QTimer::singleShot(kMapWaitMs, this, &QObject::deleteLater);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::Expose && window_->isExposed()) {
            if (LaunchFeedback* feedback = LaunchFeedback::shared()) {
                feedback->activate(window_->winId(), startupId_);
            }
            window_->removeEventFilter(this);
            deleteLater();
        }
        return false;
    }

private:
    QPointer<QWindow> window_;
    QByteArray startupId_;
};

}  // namespace

void LaunchActivation::during(const LaunchToken& token, const std::function<void()>& handle) {
    const LaunchToken* previous = std::exchange(currentLaunch(), &token);
    if (handle) handle();
    currentLaunch() = previous;
}

void bringForward(QWidget* window) {
    if (!window) return;
    if (window->isMinimized()) window->showNormal();
    const LaunchToken* launch = currentLaunch();
    const bool proof = launch && !launch->isEmpty();
    const QString platform = QGuiApplication::platformName();
    if (proof && platform == QLatin1String("wayland")) {
        // Qt's xdg-activation takes the token from the environment as the
        // window is activated, and clears it; no program started later
        // inherits it either way.
        qputenv("XDG_ACTIVATION_TOKEN",
                !launch->activationToken.isEmpty() ? launch->activationToken : launch->startupId);
        if (window->isVisible()) {
            window->raise();
            window->activateWindow();
        } else {
            window->show();  // activated as it shows
            window->raise();
        }
        qunsetenv("XDG_ACTIVATION_TOKEN");
        return;
    }
    LaunchFeedback* feedback = LaunchFeedback::shared();
    if (proof && !launch->startupId.isEmpty() && feedback && platform == QLatin1String("xcb")) {
        const bool shown = window->isVisible();
        // Before a new window is mapped, so that the window manager sees the
        // launch's id as it maps it; a window on screen is asked for at once.
        feedback->activate(window->winId(), launch->startupId);
        if (!shown) {
            new ActivateWhenMapped(window->windowHandle(), launch->startupId);
            window->show();
        }
        window->raise();
        return;
    }
    window->show();
    window->raise();
    window->activateWindow();
}

}  // namespace pralo
