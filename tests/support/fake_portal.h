#pragma once

#include <atomic>
#include <optional>
#include <vector>

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariantMap>

namespace pralo::test {

// The desktop portal's GlobalShortcuts and RemoteDesktop interfaces, as a
// desktop serves them, on a bus of the test's own. Requests answer through
// their request objects as the real portal does; what the program asked for
// and the keys it pressed are kept for the test to read, and the test plays
// the user's chords with `activate` / `deactivate`. It answers on a thread of
// its own, as a portal in another process would, so a caller that waits for
// a reply on the main thread gets it. Set the answers before `serve`.
class FakePortal : public QDBusVirtualObject {
    Q_OBJECT
public:
    struct Key {
        int code;
        bool pressed;
        bool operator==(const Key&) const = default;
    };

    // Interface versions; 0 leaves the interface out.
    uint globalShortcutsVersion = 1;
    uint remoteDesktopVersion = 1;
    // Response codes (0 success, 1 cancelled by the user, 2 other).
    uint bindResponse = 0;
    uint startResponse = 0;
    // The user's answer to the question RemoteDesktop's Start asks waits for
    // `answerStart` (the question stays open meanwhile).
    bool holdStart = false;
    // Version 2: the restore tokens this desktop honours (a session opened
    // with one starts without a question, and its token is used up); a
    // session that may persist gets a new one. `persistFails` answers as a
    // portal that cannot keep sessions does (an error on SelectDevices).
    QStringList validTokens;
    bool persistFails = false;
    // A token it does not honour fails the session, instead of asking anew.
    bool unknownTokenFails = false;
    // Key presses are answered this long after they came (0: at once), and
    // not at all while `keysUnanswered` holds (a portal that stopped
    // answering; they are still received). Both may change while it serves.
    std::atomic<int> keyAnswerDelayMs{0};
    std::atomic<bool> keysUnanswered{false};
    // Answers this many more key presses, then stops answering (-1: all).
    std::atomic<int> keysLeftToAnswer{-1};
    // Also serves as the portal's back end under this name (its
    // RemoteDesktop keys), where set.
    QString backEndName;
    // The keys this desktop gives each shortcut id, as it describes them.
    QVariantMap triggers = {{QStringLiteral("dictate"), QStringLiteral("Ctrl+Alt+Space")},
                            {QStringLiteral("command"), QStringLiteral("Ctrl+Alt+Shift+Space")}};

    // What the program sent (copies, safe to read while it serves).
    struct Received {
        QVariantMap createOptions;      // GlobalShortcuts.CreateSession's options
        QStringList boundIds;           // BindShortcuts' shortcut ids
        QStringList preferredTriggers;  // and their preferred triggers
        std::vector<Key> keys;          // NotifyKeyboardKeycode, in order
        int keysBeforeAnswer = 0;       // keys that came while one was still unanswered
        int keysAnswered = 0;           // keys answered so far
        int keysToBackEnd = 0;          // keys sent to the back end
        QString shortcutSession;        // the GlobalShortcuts session's path
        QString keySession;             // the RemoteDesktop session's path
        int listCalls = 0;
        int shortcutSessions = 0;   // GlobalShortcuts sessions created
        QString bindParent;         // BindShortcuts' parent window
        QVariantMap selectOptions;  // the last SelectDevices' options
        QString startParent;        // the last Start's parent window
        int startCalls = 0;
        int questions = 0;    // Starts that asked the user
        QString issuedToken;  // the last restore token handed out
    };
    Received received() const;
    void clearKeys();

    ~FakePortal() override;
    // Takes the portal's name and object on `bus`.
    bool serve(QDBusConnection bus);

    // Signals of the shortcut session (`session` empty: the program's own).
    void activate(const QString& id, const QString& session = QString());
    void deactivate(const QString& id, const QString& session = QString());
    void changeTriggers(const QVariantMap& newTriggers);
    // The desktop ends the key session, or the shortcut session.
    void closeKeySession();
    void closeShortcutSession();
    // The portal goes away (an update stops it): its name and object are gone.
    void stop();
    // The user answers the question a held Start asks.
    void answerStart(uint code);
    bool startHeld() const;

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    QVariant shortcutsResult() const;  // under mutex_
    void answer(const QDBusMessage& message, const QString& requestPath, uint code,
                const QVariantMap& results);
    void emitShortcutSignal(const QString& member, const QString& id, const QString& session);
    // Signals Closed on the session at `path` (a field of received_) and forgets it.
    void closeSession(QString& path);

    QDBusConnection bus_ = QDBusConnection(QString());
    // Start's response for `code` (under mutex_).
    QVariantMap startResults(uint code, bool persist);
    QThread thread_;
    mutable QMutex mutex_;
    Received received_;
    struct HeldStart {
        QString requestPath;
        bool persist = false;
    };
    std::optional<HeldStart> heldStart_;
    int unansweredKeys_ = 0;  // on the portal's thread
    int tokensIssued_ = 0;
};

// The portal's back end as a process of its own on the bus (KDE's, GNOME's):
// it holds the key session the portal opens while it serves, answers whether
// it holds a session (its Properties), and takes that session's keys
// straight, in the order they come. Stopping it ends its bus connection, as
// a crash or an update ends the process: its sessions go with it. Another
// one started under the same name holds none of the sessions opened before
// it. Main thread.
class FakePortalBackEnd : public QDBusVirtualObject {
    Q_OBJECT
public:
    explicit FakePortalBackEnd(const FakePortal& portal) : portal_(portal) {}
    ~FakePortalBackEnd() override;
    // Takes `name` on `bus` (a connection of its own).
    bool serve(QDBusConnection bus, const QString& name);
    // The process ends: its connection, and so its unique name, are gone.
    void stop();
    // Keys are answered with this error from now on (empty: taken).
    QString keyError;
    // It forgets the session it held (the desktop ended it there).
    void dropSession() { dropped_ = true; }

    // The keys that came for the session it holds, in order (taken or
    // answered with keyError), and how many came for one it does not hold.
    std::vector<FakePortal::Key> keys;
    int keysForOtherSessions = 0;

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    bool holds(const QString& session) const;

    const FakePortal& portal_;
    QDBusConnection bus_ = QDBusConnection(QString());
    // The portal's key session when it started: opened before, not held.
    QString sessionBefore_;
    bool dropped_ = false;
};

}  // namespace pralo::test
