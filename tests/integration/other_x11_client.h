#pragma once

#include <optional>

#include <QByteArray>

#include <QPoint>
#include <QRect>

struct _XDisplay;

namespace pralo::test {

// Another client of the X server, as a program that asks its questions over
// one of our windows is: its windows, made transient for ours, shown, moved
// and hidden; and, standing in for the window manager, what clients ask the
// window manager to activate.
class OtherX11Client {
public:
    OtherX11Client();
    ~OtherX11Client();
    OtherX11Client(const OtherX11Client&) = delete;
    OtherX11Client& operator=(const OtherX11Client&) = delete;

    bool isOpen() const { return display_ != nullptr; }

    // A window at `frame`, transient for `parent` (0: for none), not shown yet.
    unsigned long createWindow(const QRect& frame, unsigned long parent);
    void map(unsigned long window);
    void unmap(unsigned long window);
    void move(unsigned long window, QPoint to);

    // Takes the window manager's place on the root window: false when one runs.
    bool standInForWindowManager();
    struct Activation {
        unsigned long window = 0;
        long source = 0;  // 1: an application, 2: a pager (the user's direct action)
        unsigned long time = 0;
    };
    // The next _NET_ACTIVE_WINDOW request heard within `timeoutMs`.
    std::optional<Activation> nextActivation(int timeoutMs);

    // Listens, as launchers do, for the startup-notification messages
    // clients send to the root window.
    void listenForStartupMessages();
    // The next whole message ("remove: ID=...") heard within `timeoutMs`.
    std::optional<QByteArray> nextStartupMessage(int timeoutMs);
    // The X server's time now, as a launcher stamps a launch with it.
    unsigned long serverTime();
    // A text property of a window (UTF8_STRING or STRING); none when unset.
    std::optional<QByteArray> textProperty(unsigned long window, const char* name);

private:
    _XDisplay* display_ = nullptr;
    long rootMask_ = 0;
    QByteArray startupPieces_;
};

}  // namespace pralo::test
