/*
 * Builds and shows the home window on demand. present either raises a window already on screen or
 * makes a new HomeWindowFrame holding a HomeView, then deletes the previous window. The callbacks
 * handed to the view go through a guarded pointer back to this controller's public callback
 * members and are read when clicked, so a callback set after the window was built still takes
 * effect, and a destroyed controller makes the buttons do nothing. Tray and keyring state are kept
 * here and pushed into each view as it is built. After a close, windowClosed turns the activation
 * policy off unless another titled window still shows.
 */
#include "ui/home/home_window_controller.h"

#include <memory>

#include <QApplication>
#include <QCloseEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include "core/time_service.h"
#include "surfaces/window_activation.h"
#include "ui/home/home_accessibility.h"
#include "ui/home/home_style.h"
#include "ui/home/home_tab.h"
#include "ui/home/home_view.h"

namespace pralo {

HomeWindowFrame::HomeWindowFrame(std::function<void()> onClose) : onClose_(std::move(onClose)) {
    installHomeAccessibility();
}

void HomeWindowFrame::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    // Reported only once the close was accepted, so a refused close changes nothing.
    if (event->isAccepted() && onClose_) onClose_();
}

HomeWindowController::HomeWindowController(HomeServices services, HomeTabPages pages,
                                           QObject* parent)
    : QObject(parent), services_(std::move(services)), pages_(std::move(pages)) {}

HomeWindowController::~HomeWindowController() {
    // The window has no parent, so the controller deletes it; data() is null once it is already
    // gone, and deleting null does nothing.
    delete window_.data();
}

void HomeWindowController::setMeetingCallbacks(std::function<void()> start,
                                               std::function<void()> stop) {
    onStartMeeting = std::move(start);
    onStopMeeting = std::move(stop);
}

void HomeWindowController::setVoiceProfileSetup(std::function<void()> open) {
    onVoiceProfileSetup = std::move(open);
}

void HomeWindowController::setQuit(std::function<void()> quit) {
    onQuit = std::move(quit);
}

void HomeWindowController::setTrayShown(bool shown) {
    trayShown_ = shown;
    // The view offers its own tray-menu entries only when there is no tray.
    if (HomeView* shownView = view()) shownView->setTrayMenuShown(!shown);
}

void HomeWindowController::setWaitingForKeyring(bool waiting) {
    waitingForKeyring_ = waiting;
    if (HomeView* shownView = view()) shownView->setWaitingForKeyring(waiting);
}

HomeView* HomeWindowController::view() const {
    // Found by type among the window's children rather than kept, so it always follows the window
    // built last and is null without one.
    return window_ ? window_->findChild<HomeView*>() : nullptr;
}

QRect HomeWindowController::placement(const QRect& screen) {
    return centredIn(screen, QSize(HomeMetrics::kWindowWidth, HomeMetrics::kWindowHeight));
}

void HomeWindowController::show(std::optional<HomeTab> tab) {
    if (tab) TabNavigation::shared().setSelectedTab(*tab);
    present(true);
}

void HomeWindowController::showWithoutFocus() {
    present(false);
}

void HomeWindowController::whenItHasTheKeyboard(std::function<void()> then) {
    // Without a window or a callback there is nothing to wait for.
    if (!window_ || !then) return;
    if (window_->isActiveWindow()) {
        then();
        return;
    }
    // Once, for the window shown now: one built later is another's.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(qApp, &QGuiApplication::focusWindowChanged, window_,
                          [window = window_, connection, then = std::move(then)](QWindow*) {
                              // Every focus change in the application arrives here; the callback
                              // runs only once this window is the active one.
                              if (!window || !window->isActiveWindow()) return;
                              // Copied before disconnecting, so the callback still exists even if
                              // dropping the connection releases the lambda that holds it.
                              const std::function<void()> run = then;
                              QObject::disconnect(*connection);
                              run();
                          });
}

void HomeWindowController::present(bool focus) {
    if (window_ && window_->isVisible()) {
        // One already on screen is left where it is, unless the user asked.
        if (focus) bringForward(window_);
        return;
    }

    QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen no window is built and nothing is shown.
    if (!screen) return;

    // Guards the close callback and the forwarded buttons against a controller destroyed before
    // its window.
    QPointer<HomeWindowController> self(this);
    auto* window = new HomeWindowFrame([self] {
        if (self) self->windowClosed();
    });
    window->setObjectName(QStringLiteral("homeWindow"));
    window->setWindowTitle(QStringLiteral("Tandril"));
    // Kept after closing, so window() stays valid until the next present deletes it.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    // Titled, closable and minimisable; not resizable.
    window->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                           Qt::WindowMinimizeButtonHint);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, HomePalette::bg());
    window->setPalette(palette);
    window->setAutoFillBackground(true);

    // The buttons of the Meeting tab reach the application through this
    // controller, as long as both exist.
    const auto forward = [self](std::function<void()> HomeWindowController::*callback) {
        return [self, callback] {
            // The member is read at click time, so a null callback makes the button do nothing.
            if (self && (self.data()->*callback)) (self.data()->*callback)();
        };
    };
    HomeServices services = services_;
    services.openVoiceProfileSetup = forward(&HomeWindowController::onVoiceProfileSetup);
    services.quit = forward(&HomeWindowController::onQuit);
    auto* view = new HomeView(pages_, services, forward(&HomeWindowController::onStartMeeting),
                              forward(&HomeWindowController::onStopMeeting), window);
    view->setTrayMenuShown(!trayShown_);
    view->setWaitingForKeyring(waitingForKeyring_);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    window->setFixedSize(HomeMetrics::kWindowWidth, HomeMetrics::kWindowHeight);
    // Fixed size and centred on the primary screen's available area through placement.
    window->setGeometry(placement(screen->availableGeometry()));

    // Made a regular application before showing; windowClosed undoes this later.
    if (services_.setActivationPolicy) services_.setActivationPolicy(true);
    // A window that came by itself leaves the keyboard where it is (on X11:
    // a user time of 0 tells the window manager so).
    window->setAttribute(Qt::WA_ShowWithoutActivating, !focus);
    if (focus) {
        // With the proof of the launch that asked for it, where one did.
        bringForward(window);
    } else {
        window->show();
    }

    // The window shown before stays until now, closed; the new one replaces it.
    delete window_.data();
    window_ = window;
}

void HomeWindowController::closeWindow() {
    if (window_) window_->close();
}

void HomeWindowController::windowClosed() {
    QPointer<HomeWindowController> self(this);
    // Waits kCloseCheckDelay, then looks at every top-level widget; any visible one with a title
    // keeps the policy as it is.
    TimeService::shared().singleShot(kCloseCheckDelay, [self] {
        if (!self) return;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            // Visible top-level widgets without a title do not count.
            if (widget->isVisible() && !widget->windowTitle().isEmpty()) return;
        }
        if (self->services_.setActivationPolicy) self->services_.setActivationPolicy(false);
    });
}

}  // namespace pralo
