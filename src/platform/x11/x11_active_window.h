#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QRect>
#include <QString>

#include "platform/focus_reader.h"

namespace pralo {

// The active top-level window and its application, from _NET_ACTIVE_WINDOW
// (or the input focus when no window manager publishes it), WM_CLASS and
// _NET_WM_PID. The window properties are read on a thread of its own, over a
// connection of its own, so a server that another client holds (a grab)
// cannot stall the caller: every read is awaited with a deadline.
class X11Worker;

class X11ActiveWindowReader : public ActiveApplicationReader {
public:
    struct Window {
        unsigned long id = 0;
        QString instance;   // WM_CLASS instance name
        QString className;  // WM_CLASS class name
        qint64 pid = 0;     // 0 when unknown
        // Its title bar on the screen: the window manager's decoration above
        // it, else (a window that draws its own, or none) its own top.
        std::optional<QRect> titleBar;
    };

    // The title bar of a window whose inside lies at `inside` on the screen,
    // with the window manager's frame of `frame` (_NET_FRAME_EXTENTS: left,
    // right, top, bottom) and the shadow it draws itself of `shadow`
    // (_GTK_FRAME_EXTENTS, in the same order); either may be missing.
    static QRect titleBarOf(const QRect& inside, const std::vector<unsigned long>& frame,
                            const std::vector<unsigned long>& shadow);

    // Where no window manager names the active window, the window with the
    // input focus stands for it; on Xwayland the compositor names it, and
    // the X input focus says nothing of a Wayland window that has the
    // keyboard (`activeWindowOnly`).
    explicit X11ActiveWindowReader(const char* displayName = nullptr,
                                   bool activeWindowOnly = false);
    ~X11ActiveWindowReader() override;
    X11ActiveWindowReader(const X11ActiveWindowReader&) = delete;
    X11ActiveWindowReader& operator=(const X11ActiveWindowReader&) = delete;

    bool isAvailable() const;

    // A fresh read of the active window, ended by `deadline` (nothing when
    // none is active or the read did not come in time).
    QCoro::Task<std::optional<Window>> readActiveWindow(std::chrono::milliseconds deadline);
    // The window (and application) the latest read that came in time found.
    std::optional<Window> activeWindow() const;
    std::optional<ActiveApplication> activeApplication() override;
    std::optional<QRect> activeTitleBar() override;
    QCoro::Task<std::optional<ActiveApplication>> readActiveApplication(
        std::chrono::milliseconds deadline) override;
    // The window the latest read found is pinged (_NET_WM_PING) on a
    // connection and thread of its own.
    QCoro::Task<std::optional<bool>> activeApplicationResponds(
        std::chrono::milliseconds deadline) override;

    // What the thread found in one read.
    struct Found {
        std::optional<Window> window;
        std::optional<ActiveApplication> application;
    };

private:
    struct State;
    QCoro::Task<std::optional<Found>> read(std::chrono::milliseconds deadline);

    std::shared_ptr<X11Worker> worker_;
    // Waits for answers to pings, apart from the reads.
    std::shared_ptr<X11Worker> pinger_;
    std::shared_ptr<State> state_;
    bool activeWindowOnly_ = false;
};

}  // namespace pralo
