#pragma once

#include <chrono>
#include <optional>

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusPendingCall>
#include <QObject>
#include <QString>

#include "platform/focus_reader.h"
#include "platform/linux/desktop_applications.h"

class QDBusServiceWatcher;

namespace pralo {

// The active window on KWin, where no window system tells a program which
// window has the focus: a KWin script of the program's own, loaded through
// KWin's scripting service, reports the window at every activation back over
// D-Bus with its class (a Wayland window's app id, an X11 window's WM_CLASS).
// Only KWin's own connection is listened to. Elsewhere (no KWin on the bus, or
// a KWin without scripting) it reports nothing. Main thread; it never waits
// for the bus or for KWin there.
class KWinActiveWindow : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.pralo.Tandril.ActiveWindow")
public:
    struct Window {
        QString resourceClass;
        QString resourceName;
        qint64 pid = 0;
        // Its title bar on the screen, where KWin said where it is.
        std::optional<QRect> titleBar;
    };

    // The script's name in KWin: one per user, so a run that ended without
    // unloading it leaves nothing behind once the next run starts.
    static inline const QString kScriptName = QStringLiteral("tandril_active_window");
    static inline const QString kObjectPath = QStringLiteral("/org/pralo/Tandril/ActiveWindow");

    explicit KWinActiveWindow(QDBusConnection bus = QDBusConnection::sessionBus());
    // Asks KWin to unload the script, without waiting for its answer.
    ~KWinActiveWindow() override;

    // Loads and runs the script when KWin offers scripting; the first report
    // follows at once.
    void start();
    // Unloads the script for the quit (KWin keeps it otherwise), waiting for
    // KWin's answer on the event loop for at most `limit`; reports stop.
    QCoro::Task<> stop(std::chrono::milliseconds limit);
    // KWin has reported: activeWindow() is KWin's own word.
    bool isWatching() const { return watching_; }
    // The window KWin last reported active; nullopt while none is, or before
    // the first report.
    std::optional<Window> activeWindow() const { return active_; }

    // What the script does, reporting to `service` at kObjectPath.
    static QString scriptText(const QString& service);
    // The title bar of a window as the script reports its frame: "x,y,
    // width,height,decoration's height"; nothing for anything else.
    static std::optional<QRect> titleBarOfFrame(const QString& frame);

public slots:
    Q_SCRIPTABLE void activated(const QString& resourceClass, const QString& resourceName,
                                const QString& pid, const QString& frame);

signals:
    void activeWindowChanged();

private:
    // Loads the script into the KWin at `owner`, else into whichever owns
    // KWin's name now.
    void load(const QString& owner = QString());
    // Asks KWin to unload the script, if it runs; its answer, which comes
    // within `limit`.
    std::optional<QDBusPendingCall> unload(std::chrono::milliseconds limit);

    QDBusConnection bus_;
    QDBusServiceWatcher* kwinWatcher_ = nullptr;
    QString kwinOwner_;  // the unique name whose reports count
    QString scriptPath_;
    // Each load counts; an older one that is still under way gives up.
    quint64 loads_ = 0;
    bool started_ = false;
    bool loaded_ = false;
    bool watching_ = false;
    std::optional<Window> active_;
};

// The active application on a Wayland session: the window KWin reports
// where its script runs (it knows every window, terminals that are not on
// the accessibility bus too); else the active X window on Xwayland where one
// is active (`xwayland`: X11 applications such as xterm, on GNOME); else
// what `fallback` (the accessibility bus) tells.
class WaylandActiveApplicationReader : public ActiveApplicationReader {
public:
    WaylandActiveApplicationReader(KWinActiveWindow& kwin, ActiveApplicationReader* xwayland,
                                   ActiveApplicationReader& fallback);
    std::optional<ActiveApplication> activeApplication() override;
    std::optional<QRect> activeTitleBar() override;
    // KWin's word at once; else a fresh read of Xwayland's active window,
    // and what the accessibility bus last told where none is active there.
    QCoro::Task<std::optional<ActiveApplication>> readActiveApplication(
        std::chrono::milliseconds deadline) override;

private:
    std::optional<ActiveApplication> kwinApplication();

    KWinActiveWindow& kwin_;
    ActiveApplicationReader* xwayland_;
    ActiveApplicationReader& fallback_;
    DesktopApplications applications_;
};

}  // namespace pralo
