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
#include "platform/wayland/portal_request.h"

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
        NotAsked,     // no session yet: one is opened when asked for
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

    // Learns whether the desktop can press keys for a program at all; no
    // question is asked yet (Unavailable arrives later, sessionChanged).
    void start();
    // Opens a key session, the desktop's question (if it asks one) shown as
    // a child of `parentWindow` (the portal's handle of one of the program's
    // windows, "x11:<id>"; empty for none). Asks only when nothing is open
    // and nothing is being asked: after a refusal or an ended session it asks
    // again. The outcome arrives later (sessionChanged).
    void ask(const QString& parentWindow);
    Session session() const { return session_; }
    // Whether the desktop has said if it can press keys at all.
    bool hasProbed() const { return probed_; }

    // Where the desktop's permission to restore the session at the next run
    // is kept (RemoteDesktop version 2): read when a session is opened,
    // replaced by each new one. None keeps nothing.
    void setRestoreTokenFile(const QString& path) { tokenFile_ = path; }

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
    QCoro::Task<> probe();
    QCoro::Task<> open(QString parentWindow);
    // One try at a session; its Start's response (code 1: the user said no).
    QCoro::Task<portal::Response> openSession(QString parentWindow, QString token);
    // The key session lives in the portal: one that goes away or restarts
    // has ended it.
    void watchPortal();
    void setSession(Session session);
    QString storedToken() const;
    void storeToken(const QString& token) const;
    // Sends the key events in order; true when the portal took them all.
    bool sendKeys(const std::vector<std::pair<int, bool>>& keys);

    QDBusConnection bus_;
    ActiveApplicationReader* applications_;
    KeycodeLookup keycodeFor_;
    std::function<bool()> chordHeld_;
    Session session_ = Session::NotAsked;
    QString sessionPath_;
    QString tokenFile_;
    uint version_ = 0;
    bool probed_ = false;
    // Cleared when the desktop turns a session that persists down.
    bool persistAllowed_ = true;
    bool started_ = false;
    // Asked for before the desktop's answer to the probe: the window to ask over.
    std::optional<QString> askWhenProbed_;
    std::vector<int> pressed_;  // the chord pressed last, until its release
};

}  // namespace pralo
