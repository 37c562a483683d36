#pragma once

#include <chrono>
#include <map>

#include "platform/transient_windows.h"

struct _XDisplay;
class QSocketNotifier;

namespace pralo {

// TransientWindows on an X server (or Xwayland): the top-level windows whose
// WM_TRANSIENT_FOR names ours, their visible frame without the shadow a
// client-side decorated window draws around itself (_GTK_FRAME_EXTENTS). The
// server reports every top-level window that is mapped, moved, resized or
// removed (SubstructureNotify on the root window) only while a watch exists,
// so nothing wakes the program up otherwise.
class X11TransientWindows : public TransientWindows {
public:
    X11TransientWindows();
    ~X11TransientWindows() override;
    X11TransientWindows(const X11TransientWindows&) = delete;
    X11TransientWindows& operator=(const X11TransientWindows&) = delete;

    // How long the server's time is waited for when a child is focused.
    static constexpr std::chrono::milliseconds kServerTimeLimit{200};

    bool isAvailable() const { return display_ != nullptr; }
    std::unique_ptr<Watch> watch(quint64 parent, Changed changed) override;
    void focusChild(quint64 parent) override;

private:
    class Handle;
    struct Entry {
        quint64 parent = 0;
        Changed changed;
        std::optional<QRect> last;
    };

    struct Child {
        unsigned long id = 0;
        QRect frame;  // visible, on the screen
    };

    void unwatch(int id);
    // A shown window transient for `parent`.
    std::optional<Child> childOf(quint64 parent) const;
    // The server's time now, for a request the window manager weighs
    // against the user's last input.
    unsigned long serverTime();
    void dispatchPending();
    // Reports every watch whose child changed.
    void report();

    _XDisplay* display_ = nullptr;
    QSocketNotifier* notifier_ = nullptr;
    // An unmapped window of this connection whose property changes tell the
    // server's time.
    unsigned long clockWindow_ = 0;
    std::map<int, Entry> watches_;
    int nextId_ = 1;
};

}  // namespace pralo
