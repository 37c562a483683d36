#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>

#include "platform/focus_reader.h"
#include "platform/key_injector.h"

namespace pralo {

// Synthetic chords on a Wayland session, pressed through the desktop's
// RemoteDesktop portal (one keyboard session for the whole run) as evdev key
// codes, which reach Wayland and Xwayland applications alike. Command chords
// are sent with Control; terminals get Ctrl+Shift+V and Ctrl+Shift+C for paste
// and copy. Only key codes are pressed: text itself goes through the
// clipboard, since typing symbols drops those the keymap lacks.
//
// Modifiers the user holds are released before a chord and not pressed
// again: this program cannot see the keyboard here, and a modifier pressed
// again after the user has let go would stay down. Main thread.
class PortalKeyInjector : public QObject, public KeyInjector {
    Q_OBJECT
public:
    enum class Session {
        Pending,      // asking the portal (and maybe the user)
        Started,      // keys can be sent
        Unavailable,  // no RemoteDesktop portal on this desktop
        Refused,      // the portal or the user said no
        Closed,       // the desktop ended the session, or its portal went away
    };

    // The evdev key code that types an X keysym on the user's layout, if known.
    using KeycodeLookup = std::function<std::optional<int>(quint32 keysym)>;

    // `applications` (optional) tells terminals apart; `keycodeFor` (optional)
    // finds the letters on the user's layout, else they are where a US
    // layout has them; `chordHeld` (optional) tells that the user still holds
    // the trigger chord.
    explicit PortalKeyInjector(QDBusConnection bus = QDBusConnection::sessionBus(),
                               ActiveApplicationReader* applications = nullptr,
                               KeycodeLookup keycodeFor = {}, std::function<bool()> chordHeld = {});
    ~PortalKeyInjector() override;

    // Opens the session; the outcome arrives later (sessionChanged).
    void start();
    Session session() const { return session_; }

    bool isAvailable() const override { return session_ == Session::Started; }
    // The desktop keeps one state of every key for all keyboards: the user's
    // release of a modifier also releases ours in the middle of a chord.
    bool userHoldsKeys() const override { return chordHeld_ && chordHeld_(); }
    bool targetIsTerminal() override;
    bool pressChord(KeyChord chord) override;
    bool releaseChord(KeyChord chord) override;

    // The evdev key codes a chord presses: modifiers first, the key last.
    static std::vector<int> chordKeycodes(KeyChord chord, bool terminal,
                                          const KeycodeLookup& keycodeFor = {});
    // Every modifier key, left and right.
    static const std::vector<int>& modifierKeycodes();

signals:
    void sessionChanged();

private slots:
    void onClosed(const QDBusMessage& message);

private:
    QCoro::Task<> open();
    // The key session lives in the portal: one that goes away or restarts
    // has ended it.
    void watchPortal();
    void setSession(Session session);
    // Sends the key events in order; true when the portal took them all.
    bool sendKeys(const std::vector<std::pair<int, bool>>& keys);

    QDBusConnection bus_;
    ActiveApplicationReader* applications_;
    KeycodeLookup keycodeFor_;
    std::function<bool()> chordHeld_;
    Session session_ = Session::Pending;
    QString sessionPath_;
    bool started_ = false;
    std::vector<int> pressed_;  // the chord pressed last, until its release
};

}  // namespace pralo
