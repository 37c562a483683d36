#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QObject>
#include <QString>

#include "core/deadline.h"
#include "platform/focus_reader.h"
#include "platform/key_injector.h"
#include "platform/wayland/portal_request.h"

namespace pralo {

// Synthetic chords on a Wayland session, pressed through the desktop's
// RemoteDesktop portal (one keyboard session for the whole run) as evdev key
// codes, which reach Wayland and Xwayland applications alike. Command chords
// are sent with Control; terminals get Ctrl+Shift+V and Ctrl+Shift+C for paste
// and copy, xterm's kind (on Xwayland) Shift+Insert and no copy chord. Only
// key codes are pressed: text itself goes through the clipboard, since typing
// symbols drops those the keymap lacks.
//
// Modifiers the user holds are released before a chord and not pressed
// again: this program cannot see the keyboard here, and a modifier pressed
// again after the user has let go would stay down.
//
// Control held across several round trips to the desktop would take a key
// the user types meanwhile into the chord. The portal itself hands each call
// to a thread of its own and passes keys sent together on out of order
// (xdg-desktop-portal 1.16: a V released before it was pressed, Control
// after the V): through it, each key goes once it has answered the one
// before. The portal's back end on KDE and on GNOME takes a session's calls
// in the order they come and passes each on at once (to KWin; to mutter's
// remote-desktop session, which takes keys from its creator only, the back
// end, and answers anyone else "Permission denied"). Where the back end is
// checked to hold the session the portal opened (setInOrderBackEnd), the
// keys queued in one turn of the event loop (a chord's press and its
// release) go to it together, in order, and their answers are awaited after.
// They go to the bus connection that was checked, never to whatever takes
// the back end's name later: a back end that restarted holds none of the
// sessions of the last one (GNOME's dies of a key for a session it does not
// hold).
//
// The session lives in the portal and in the back end: where either goes
// away (an update, a crash), the session is gone without a word from the
// desktop, and the program asks for a new one (the session reads as not
// asked for). A back end that answers a key with an error is checked again:
// where it still holds the session the keys go through the portal from then
// on, else the session is gone as above. Keys that failed are told as such;
// keys the desktop may hold down are let go where the session still lives.
//
// Nothing waits for the answers: a chord queues its keys and returns, and
// keysSent() tells when they went out. Keys queued while some wait for
// answers go out once those came. A key not answered within keyAnswerLimit
// fails the keys queued with it. Main thread.
class PortalKeyInjector : public QObject, public KeyInjector {
    Q_OBJECT
public:
    enum class Session {
        NotAsked,     // no session (yet, or it went with the desktop's service
                      // that held it): one is opened when asked for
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

    // The bus name of the portal's back end on this desktop, which takes a
    // session's keys in the order they come (KDE's, GNOME's): a chord's keys
    // go to it together, where it holds the session the portal opened (a
    // portal with another back end, or none, gets the keys itself). Set
    // before start().
    void setInOrderBackEnd(const QString& service) { backEnd_ = service; }
    // That back end on the desktop `currentDesktop` names (as
    // XDG_CURRENT_DESKTOP does, "KDE", "ubuntu:GNOME"); empty where none is
    // known to.
    static QString inOrderBackEndOf(const QString& currentDesktop);
    // Where the keys go together (the back end holds the session).
    bool sendsChordsAtOnce() const { return !keysTo_.isEmpty(); }

    // Where the desktop's permission to restore the session at the next run
    // is kept (RemoteDesktop version 2): read when a session is opened,
    // replaced by each new one. None keeps nothing.
    void setRestoreTokenFile(const QString& path) { tokenFile_ = path; }

    bool isAvailable() const override { return session_ == Session::Started; }
    // The desktop keeps one state of every key for all keyboards: the user's
    // release of a modifier also releases ours in the middle of a chord.
    bool userHoldsKeys() const override { return chordHeld_ && chordHeld_(); }
    bool targetIsTerminal() override;
    PasteKeys targetPasteKeys() override;
    // A fresh read of the active application, where it takes one (an X
    // window on Xwayland).
    QCoro::Task<> followTarget(std::chrono::milliseconds deadline) override;
    bool pressChord(KeyChord chord) override;
    bool releaseChord(KeyChord chord) override;
    // The user's modifiers let go once, Shift held for all the Left presses.
    bool selectBackward(int count) override;
    QCoro::Task<bool> keysSent() override;
    // The way out: keys not sent yet are dropped, and every key the portal
    // may hold down goes up; ends once the portal has answered those (and
    // the keys still on their way), or after `limit`. A paste waiting for
    // its keys hears at once that they may not have gone out.
    QCoro::Task<> releaseHeld(std::chrono::milliseconds limit);

    // How long the portal may take to answer one key. A busy desktop answers
    // late, not never: GNOME's back end has been seen to take 150 ms for a
    // burst at a load of 16 on 8 cores, and more than 300 ms under more. The
    // way out does not wait for it (releaseHeld).
    static constexpr std::chrono::milliseconds keyAnswerLimit{1000};
    // How long a service that went away with the session has to answer
    // again (the bus may be starting it, and GNOME's back end offers
    // RemoteDesktop a moment after it has its name) before a new session is
    // asked of it anyway.
    static constexpr std::chrono::milliseconds serviceReturnWait{5000};

    // The evdev key codes a chord presses: modifiers first, the key last;
    // none where the application has no such chord (copy in xterm's kind).
    // `keys`: how the focused application pastes (its copy chord follows).
    static std::vector<int> chordKeycodes(KeyChord chord, PasteKeys keys,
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
    // The key session lives in the portal and its back end: one that goes
    // away or restarts has ended it.
    void watchPortal();
    // Whether the back end holds the session: the bus connection that owns
    // its name now, where it does; empty where not (or it did not answer).
    QCoro::Task<QString> backEndHoldingSession();
    // After a key the back end did not take: the keys go through the portal
    // where it still holds the session, else the session is lost.
    QCoro::Task<> checkBackEndAfterFailure();
    // The session is gone with the portal or the back end `service` that
    // held it (as `why` says): nothing of it is left to send to or to let go
    // of, and it is to be asked for again once `service` answers.
    void lose(const QString& service, const QString& why);
    // Waits until `service` answers for its RemoteDesktop interface (asking
    // starts it where the bus can), at most serviceReturnWait.
    QCoro::Task<> serviceAnswers(QString service);
    void setSession(Session session);
    QString storedToken() const;
    void storeToken(const QString& token) const;
    struct Key {
        int code;
        bool press;
        quint64 serial = 0;  // set when queued
    };
    // Queues key events behind those still going out.
    void queueKeys(const std::vector<Key>& keys);
    // Sends the queued keys, all at once, then awaits their answers; again
    // until none is left.
    QCoro::Task<> sendQueued();
    // A key was refused or not answered: what waits is dropped, and the keys
    // the portal may hold down are let go, without waiting for answers.
    void dropQueued();
    // The keys up to `serial` are through; whoever waits for them is told.
    void settleUpTo(quint64 serial);
    // Whether every key queued after `since` up to `mark` went out.
    bool wentOut(quint64 since, quint64 mark) const;
    // Every modifier key up, for the keys that follow.
    void queueModifierReleases();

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
    // Counts the sessions asked for: one asked for before the last was lost
    // (or a newer one asked for) goes no further.
    quint64 generation_ = 0;
    // The service that went away with the last session: the next one is
    // asked for once it answers again.
    QString returning_;
    // Asked for before the desktop's answer to the probe: the window to ask over.
    std::optional<QString> askWhenProbed_;
    std::vector<int> pressed_;  // the chord pressed last, until its release
    std::deque<Key> queue_;
    bool sending_ = false;
    bool burstScheduled_ = false;
    QString backEnd_;
    // The back end's connection that was checked to hold the session (empty:
    // none known to), and where the keys go: that connection, or empty for
    // the portal.
    QString sessionHolder_;
    QString keysTo_;
    // The back end is being checked again after a failed key: nothing is
    // sent meanwhile.
    bool checkingBackEnd_ = false;
    // The calls sent last, while their answers are awaited.
    std::vector<QDBusPendingCall> inFlight_;
    // Every key gets the next serial: the keys up to `settled_` went out or
    // were dropped (those in `failures_`, first to last), and keysSent() has
    // told about those up to `told_`.
    quint64 queued_ = 0;
    quint64 settled_ = 0;
    quint64 told_ = 0;
    std::vector<std::pair<quint64, quint64>> failures_;
    struct Waiting {
        quint64 since;
        quint64 mark;
        std::shared_ptr<Arrival<bool>> arrival;
    };
    std::vector<Waiting> waiting_;
    // Keys pressed through the portal and not let go since.
    std::vector<int> down_;
};

}  // namespace pralo
