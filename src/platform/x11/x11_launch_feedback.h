#pragma once

#include <chrono>
#include <optional>

#include <QByteArray>
#include <QList>

#include "platform/launch_feedback.h"

struct _XDisplay;

namespace pralo {

// LaunchFeedback on an X server (or Xwayland), through a connection of its
// own, opened at the first use: the window gets the launch's id
// (_NET_STARTUP_ID, which a window manager that still follows that launch
// takes as the person's request) and is asked for with the launch's time
// (_NET_ACTIVE_WINDOW), which the window manager weighs against the person's
// last input; the feedback ends with the "remove:" message launchers listen
// for.
class X11LaunchFeedback : public LaunchFeedback {
public:
    // `displayName` empty: $DISPLAY.
    explicit X11LaunchFeedback(QByteArray displayName = QByteArray());
    ~X11LaunchFeedback() override;
    X11LaunchFeedback(const X11LaunchFeedback&) = delete;
    X11LaunchFeedback& operator=(const X11LaunchFeedback&) = delete;

    // How long the server's time is waited for when the launch's id gives
    // none; without it, the window is asked for as of "now".
    static constexpr std::chrono::milliseconds kServerTimeLimit{200};

    bool activate(quint64 window, const QByteArray& startupId) override;
    void end(const QByteArray& startupId) override;

    // The X server time a launch was asked for at: the "_TIME" at the end of
    // its id; none where the id does not say.
    static std::optional<quint32> launchTime(const QByteArray& startupId);
    // A startup-notification message as the client messages that carry it:
    // 20 bytes each, the message ended by a zero byte and padded with zeros.
    static QList<QByteArray> messagePieces(const QByteArray& message);

private:
    bool open();
    // The server's current time, or CurrentTime when it does not tell within
    // kServerTimeLimit.
    unsigned long serverTime();

    QByteArray displayName_;
    _XDisplay* display_ = nullptr;
    bool tried_ = false;
    // An unmapped window of this connection: the sender of its messages, and
    // whose property changes tell the server's time.
    unsigned long ownWindow_ = 0;
};

}  // namespace pralo
