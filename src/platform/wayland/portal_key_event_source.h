#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>

#include "platform/key_event_handlers.h"
#include "platform/key_event_source.h"

namespace pralo {

// The trigger on a Wayland session: two shortcuts bound through the desktop's
// GlobalShortcuts portal, "dictate" and "command". A Wayland desktop shows
// no program the keys of another, and accepts no modifier alone as a
// shortcut, so the trigger is a chord the desktop hands to us as Activated
// (pressed; repeated while held) and Deactivated (released).
//
// The source turns them into the events the hotkey listener knows from a
// held trigger key: "dictate" is the trigger key going down and up; "command"
// is the trigger key going down with Space tapped. Any other key pressed
// while a chord is held ends that chord for the desktop, so the copy of the
// selection that command mode sends ends the command chord at once: a command
// therefore runs from one press of its chord to the next press of either
// chord (toggle mode stops on that press as it always does).
//
// A portal or its back end that restarts (an update replaces it) or a
// session the desktop closes takes the shortcuts with it: the source notices
// and binds them again under the same token, and says so (bindingChanged).
// Main thread.
class PortalKeyEventSource : public QObject, public KeyEventSource {
    Q_OBJECT
public:
    static inline const QString kDictate = QStringLiteral("dictate");
    static inline const QString kCommand = QStringLiteral("command");

    enum class Binding {
        Pending,      // asking the portal
        Bound,        // the desktop delivers the shortcuts
        Unavailable,  // no portal with GlobalShortcuts on this desktop
        Refused,      // the portal or the user turned the shortcuts down
    };

    struct Options {
        QDBusConnection bus = QDBusConnection::sessionBus();
        // A new connection to the same bus, for the shortcuts bound again
        // after the portal restarted (a desktop's portal back end may still
        // hold the old session at the path the portal derives from our bus
        // name, and refuse a new one there). Empty: a new connection to the
        // session bus.
        std::function<QDBusConnection()> newConnection;
        // The desktop keeps the user's keys for a session under its token
        // (KDE names the entry after it), so it never changes between runs.
        QString sessionToken = QStringLiteral("tandril");
        // The chords proposed to the desktop, in the portal's shortcut
        // notation. The desktop may keep others the user chose.
        QString dictateTrigger = QStringLiteral("CTRL+ALT+space");
        QString commandTrigger = QStringLiteral("CTRL+ALT+SHIFT+space");
        // The configured trigger key's flag and key code: the events the
        // listener waits for. None sends nothing.
        std::function<std::optional<FlagsChangedEvent>()> triggerKey;
        // The recording toggles (a press starts and the next press stops).
        std::function<bool()> toggles;
        // One of the program's windows on screen, as the portal's handle
        // ("x11:<id>"), for a desktop that asks the user before it binds.
        std::function<QString()> parentWindow;
        // When the person last used the keyboard, where the desktop tells it
        // apart from the shortcuts (lastKeyEventAt()).
        std::function<std::optional<std::chrono::nanoseconds>()> lastInput;
        // A pause in the person's input that the desktop counts itself from
        // the moment asked (pauseFromNow()), in place of lastInput.
        std::function<QCoro::Task<bool>(std::chrono::milliseconds pause,
                                        std::chrono::milliseconds limit)>
            pauseFromNow;
        // The bus name of the portal's back end on this desktop, which holds
        // the shortcut session: one that goes away (an update, a crash)
        // takes the shortcuts with it, and the portal does not say so.
        // Empty: not watched.
        QString backEnd;
    };

    explicit PortalKeyEventSource(Options options);
    ~PortalKeyEventSource() override;

    // Binds the shortcuts; the outcome arrives later (bindingChanged).
    void start();

    // Keys reach us: the shortcuts are bound.
    bool isAvailable() const override { return binding_ == Binding::Bound; }
    SubscriptionId addFlagsChangedHandler(FlagsChangedHandler handler) override;
    SubscriptionId addKeyDownHandler(KeyDownHandler handler) override;
    void removeHandler(SubscriptionId id) override;
    // The desktop's word on the last input (the pointer's too, and keys of
    // our own), where Options::lastInput gives it.
    std::optional<std::chrono::nanoseconds> lastKeyEventAt() const override {
        return options_.lastInput ? options_.lastInput() : std::nullopt;
    }
    bool countsPauses() const override { return bool(options_.pauseFromNow); }
    QCoro::Task<> pauseFromNow(std::chrono::milliseconds pause,
                               std::chrono::milliseconds limit) override;

    Binding binding() const { return binding_; }
    // A shortcut's keys as the desktop describes them ("Ctrl+Alt+Space");
    // empty while unknown or when the user removed them.
    QString shortcutKeys(const QString& id) const;
    // Asks the portal again for the keys (a desktop may not announce a
    // change made in its settings).
    void refreshKeys();

    // The user holds a chord, or let go of its key a moment ago (its
    // modifiers go up just after it, and the desktop says nothing of them).
    bool chordHeld() const;
    static constexpr std::chrono::milliseconds kModifierRelease{150};
    // How long a portal that went away has to come back before it is asked
    // for (which starts it where the bus can).
    static constexpr std::chrono::milliseconds kPortalReturnWait{2000};

signals:
    void bindingChanged();
    void keysChanged();

private slots:
    void onSignal(const QDBusMessage& message);
    void onSessionClosed(const QDBusMessage& message);

private:
    enum class Hold { Idle, Dictating, Commanding, CommandLatched, Ending };

    QCoro::Task<> bind();
    QCoro::Task<> bindOnce(quint64 generation);
    QCoro::Task<> list();
    void portalOwnerChanged(const QString& oldOwner, const QString& newOwner);
    // The shortcuts are gone with the portal or the session: a hold in
    // progress ends, and the binding waits to be made anew.
    void lose(const QString& why);
    void watchSession();
    void setBinding(Binding binding);
    QString parentWindow() const;
    void takeShortcuts(const QVariant& shortcuts);
    void activated(const QString& id);
    void deactivated(const QString& id);
    void press();
    void release();

    void listen(QDBusConnection bus);

    Options options_;
    // Where the shortcut session lives: the bus of the options, or a
    // connection of its own after a restart of the portal.
    QDBusConnection sessionBus_;
    QString ownConnection_;  // the name of that connection of its own
    int connections_ = 0;
    Binding binding_ = Binding::Pending;
    QString sessionPath_;
    std::map<QString, QString> keys_;
    Hold hold_ = Hold::Idle;
    bool pressed_ = false;  // between the desktop's Activated and Deactivated
    std::optional<std::chrono::nanoseconds> releasedAt_;  // monotonic
    QString endingId_;
    bool started_ = false;
    // Each binding; answers to an earlier one are dropped.
    quint64 generation_ = 0;
    bool bindRunning_ = false;
    KeyEventHandlers handlers_;
};

}  // namespace pralo
