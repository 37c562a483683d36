#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include "core/app_parts.h"
#include "ui/home/home_tab_pages.h"

namespace pralo {

class HomeView;

// The top-level window around the home view; it reports its closing.
class HomeWindowFrame : public QWidget {
    Q_OBJECT
public:
    explicit HomeWindowFrame(std::function<void()> onClose);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::function<void()> onClose_;
};

// Opens the home window: builds it on request (never before), raises it when
// it is already on screen, and carries the meeting callbacks from the
// application to the Meeting tab. The application owns one controller for the
// whole run.
class HomeWindowController : public QObject, public HomeWindow {
    Q_OBJECT
public:
    // How long after a window closed the activation policy is looked at again.
    static constexpr std::chrono::milliseconds kCloseCheckDelay{100};

    explicit HomeWindowController(HomeServices services = HomeServices::standard(),
                                  HomeTabPages pages = HomeTabPages::builtIn(),
                                  QObject* parent = nullptr);
    ~HomeWindowController() override;

    // Set by the application; a missing callback makes its button do nothing.
    std::function<void()> onStartMeeting;
    std::function<void()> onVoiceProfileSetup;
    std::function<void()> onStopMeeting;
    std::function<void()> onQuit;

    void setMeetingCallbacks(std::function<void()> start, std::function<void()> stop) override;
    void setVoiceProfileSetup(std::function<void()> open) override;
    void setQuit(std::function<void()> quit) override;
    void setTrayShown(bool shown) override;
    void setWaitingForKeyring(bool waiting) override;
    // Selects `tab` first (also for a window already on screen), then raises
    // the visible window or builds a new one with a fresh view model and pages.
    // Without a screen nothing is built.
    void show(std::optional<HomeTab> tab) override;
    void showWithoutFocus() override;
    void whenItHasTheKeyboard(std::function<void()> then) override;
    void closeWindow() override;

    // The window built last (kept after it closed, until the next is built).
    QWidget* window() const { return window_; }
    HomeView* view() const;

    // Where the window goes on a screen with this available geometry.
    static QRect placement(const QRect& screen);

private:
    // Raises the window on screen, or builds and shows a new one; with the
    // keyboard only when `focus`.
    void present(bool focus);
    // The window is closing: once it has gone, the application turns back
    // into a tray-only one unless another titled window still shows.
    void windowClosed();

    HomeServices services_;
    HomeTabPages pages_;
    QPointer<QWidget> window_;
    // Without a tray the window offers what the tray menu offers.
    bool trayShown_ = true;
    bool waitingForKeyring_ = false;
};

}  // namespace pralo
