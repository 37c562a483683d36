#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace pralo {

// The desktop's startup notification (freedesktop's, on an X server and
// Xwayland): a launcher gives each launch an id that says when the person
// asked, shows its feedback (a busy pointer, a spinning icon) until the
// launch ends it, and lets the window the launch brings up take the keyboard
// from the window in use.
class LaunchFeedback {
public:
    virtual ~LaunchFeedback() = default;

    // Brings `window` (a native window of ours, mapped or about to be) forward
    // with the keyboard for the launch `startupId`, as of the moment the
    // person asked. False where nothing could be sent.
    virtual bool activate(quint64 window, const QByteArray& startupId) = 0;
    // Ends the feedback of the launch `startupId`.
    virtual void end(const QByteArray& startupId) = 0;

    // Null until main() installs one (only where the windows are X clients).
    static LaunchFeedback* shared() { return slot(); }
    static void setShared(LaunchFeedback* feedback) { slot() = feedback; }

private:
    static LaunchFeedback*& slot() {
        static LaunchFeedback* instance = nullptr;
        return instance;
    }
};

}  // namespace pralo
