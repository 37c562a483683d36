/*
 * Plays the desktop portal over D-Bus for tests. FakePortal answers GlobalShortcuts and
 * RemoteDesktop calls at the portal object path, records what callers sent in a mutex-guarded
 * Received record, and answers the way the portal does: first a reply carrying a request object
 * path, then a Response signal on that path. Public knobs (interface versions, response codes,
 * restore tokens, key answering) decide how each call turns out. FakePortalBackEnd serves the
 * back-end key interface on its own connection and takes keys only for the portal's current key
 * session. After serve, the portal's handlers and timers run on its own thread.
 */
#include "support/fake_portal.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QTimer>

namespace pralo::test {

namespace {

using PortalShortcut = QPair<QString, QVariantMap>;
using PortalShortcuts = QList<PortalShortcut>;

const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kGlobalShortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRemoteDesktop = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString kBackEndRemoteDesktop = QStringLiteral("org.freedesktop.impl.portal.RemoteDesktop");

// Turns the caller's unique bus name into a path element, so ":1.42" becomes "1_42", as request
// and session paths are built from it.
QString senderPart(const QDBusMessage& message) {
    QString sender = message.service();
    if (sender.startsWith(QLatin1Char(':'))) sender.remove(0, 1);
    return sender.replace(QLatin1Char('.'), QLatin1Char('_'));
}

// The caller can predict this path from its own name and handle_token and subscribe to Response
// before the reply comes; sender ":1.42" with token "t1" gives ".../request/1_42/t1". An absent
// token leaves the path ending in "/".
QString requestPath(const QDBusMessage& message, const QVariantMap& options) {
    return kPath + QStringLiteral("/request/") + senderPart(message) + QLatin1Char('/') +
           options.value(QStringLiteral("handle_token")).toString();
}

// Same shape as request paths, but under "/session/" and from session_handle_token.
QString sessionPath(const QDBusMessage& message, const QVariantMap& options) {
    return kPath + QStringLiteral("/session/") + senderPart(message) + QLatin1Char('/') +
           options.value(QStringLiteral("session_handle_token")).toString();
}

}  // namespace

FakePortal::~FakePortal() {
    // The object is unregistered before its thread is stopped and joined, so the bus stops
    // dispatching to it first.
    bus_.unregisterObject(kPath);
    thread_.quit();
    thread_.wait();
}

bool FakePortal::serve(QDBusConnection bus) {
    // The shortcut list travels as an array of (id, options) pairs; both types must be registered
    // before BindShortcuts can be read or shortcut results sent.
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<PortalShortcuts>();
    bus_ = bus;
    const bool registered = bus.registerVirtualObject(kPath, this, QDBusConnection::SubPath) &&
                            bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")) &&
                            (backEndName.isEmpty() || bus.registerService(backEndName));
    // The thread is started even when a registration failed; the caller learns of the failure only
    // from the return value.
    moveToThread(&thread_);
    thread_.start();
    return registered;
}

FakePortal::Received FakePortal::received() const {
    QMutexLocker lock(&mutex_);
    return received_;
}

void FakePortal::clearKeys() {
    QMutexLocker lock(&mutex_);
    received_.keys.clear();
}

QString FakePortal::introspect(const QString&) const {
    return QString();
}

// Each trigger entry becomes a shortcut whose id and description are the key and whose
// trigger_description is the value. Callers hold mutex_, since changeTriggers writes triggers
// under it.
QVariant FakePortal::shortcutsResult() const {
    PortalShortcuts shortcuts;
    for (auto it = triggers.begin(); it != triggers.end(); ++it) {
        shortcuts.append({it.key(),
                          {{QStringLiteral("description"), it.key()},
                           {QStringLiteral("trigger_description"), it.value()}}});
    }
    return QVariant::fromValue(shortcuts);
}

void FakePortal::answer(const QDBusMessage& message, const QString& requestPath, uint code,
                        const QVariantMap& results) {
    // The reply goes out at once; the Response signal waits for a zero timer on this object's
    // thread, so the caller always sees the request path before its Response.
    bus_.send(message.createReply(QVariant::fromValue(QDBusObjectPath(requestPath))));
    // The response follows the reply, as the portal sends it once it has
    // handled the request.
    QDBusMessage response = QDBusMessage::createSignal(
        requestPath, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
    response << code << results;
    QTimer::singleShot(0, this, [bus = bus_, response]() mutable { bus.send(response); });
}

bool FakePortal::handleMessage(const QDBusMessage& message, const QDBusConnection&) {
    // The lock covers the whole handler; the delayed key answer below runs later and takes it
    // again for itself.
    QMutexLocker lock(&mutex_);
    // The back end holds the key session under the portal's path for it.
    if (!backEndName.isEmpty() && !received_.keySession.isEmpty() &&
        message.path() == received_.keySession &&
        message.interface() == u"org.freedesktop.DBus.Properties" &&
        message.arguments().value(0).toString() == u"org.freedesktop.impl.portal.Session") {
        bus_.send(message.createReply(QVariant::fromValue(QDBusVariant(1u))));
        return true;
    }
    if (message.path() != kPath) return false;
    const QString member = message.member();
    const QVariantList arguments = message.arguments();
    // Version reads: each portal interface reports its configured version, and the back-end
    // interface reports 1 only when a back end is named. A version of 0 means the interface is
    // absent, so the read fails with UnknownInterface.
    if (message.interface() == u"org.freedesktop.DBus.Properties" && member == u"Get") {
        const QString interface = arguments.value(0).toString();
        const uint version = interface == kGlobalShortcuts ? globalShortcutsVersion
                             : interface == kRemoteDesktop ? remoteDesktopVersion
                             : interface == kBackEndRemoteDesktop && !backEndName.isEmpty() ? 1
                                                                                            : 0;
        if (version == 0) {
            bus_.send(message.createErrorReply(QDBusError::UnknownInterface, interface));
        } else {
            bus_.send(message.createReply(QVariant::fromValue(QDBusVariant(version))));
        }
        return true;
    }
    // An interface set to version 0 counts as absent, so its methods get UnknownMethod below.
    const bool shortcuts = message.interface() == kGlobalShortcuts && globalShortcutsVersion > 0;
    // The back end takes only the keys, on its own interface.
    const bool toBackEnd = message.interface() == kBackEndRemoteDesktop && !backEndName.isEmpty() &&
                           member == u"NotifyKeyboardKeycode";
    // Counted before the session check, so keys later refused for a wrong session are included.
    if (toBackEnd) ++received_.keysToBackEnd;
    const bool remote =
        (message.interface() == kRemoteDesktop && remoteDesktopVersion > 0) || toBackEnd;
    if (!shortcuts && !remote) {
        bus_.send(message.createErrorReply(QDBusError::UnknownMethod, member));
        return true;
    }
    // Every method handled below takes its options dictionary as the last argument.
    const QVariantMap options = qdbus_cast<QVariantMap>(arguments.value(arguments.size() - 1));
    // The interface decides the kind of session: a shortcuts session keeps the options and is
    // counted, while a remote desktop one becomes the key session that key calls and the back end
    // check.
    if (member == u"CreateSession") {
        const QString session = sessionPath(message, options);
        if (shortcuts) {
            received_.createOptions = options;
            received_.shortcutSession = session;
            ++received_.shortcutSessions;
        } else {
            received_.keySession = session;
        }
        answer(message, requestPath(message, options), 0,
               {{QStringLiteral("session_handle"), session}});
        return true;
    }
    // Each BindShortcuts replaces the recorded ids and preferred triggers. Only a bindResponse of
    // 0 carries the shortcut list; any other code answers with empty results.
    if (member == u"BindShortcuts") {
        received_.bindParent = arguments.value(2).toString();
        PortalShortcuts asked;
        arguments.value(1).value<QDBusArgument>() >> asked;
        received_.boundIds.clear();
        received_.preferredTriggers.clear();
        for (const PortalShortcut& shortcut : asked) {
            received_.boundIds << shortcut.first;
            received_.preferredTriggers
                << shortcut.second.value(QStringLiteral("preferred_trigger")).toString();
        }
        QVariantMap results;
        if (bindResponse == 0) results.insert(QStringLiteral("shortcuts"), shortcutsResult());
        answer(message, requestPath(message, options), bindResponse, results);
        return true;
    }
    if (member == u"ListShortcuts") {
        ++received_.listCalls;
        answer(message, requestPath(message, options), 0,
               {{QStringLiteral("shortcuts"), shortcutsResult()}});
        return true;
    }
    if (member == u"SelectDevices") {
        // The options are stored before the persist check, so Start sees them even after this call
        // was refused.
        received_.selectOptions = options;
        const bool persist = options.contains(QStringLiteral("persist_mode"));
        // Persisting needs RemoteDesktop version 2 or higher and persistFails unset; otherwise the
        // call fails at once with NotAllowed instead of a Response.
        if (persist && (remoteDesktopVersion < 2 || persistFails)) {
            bus_.send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error."
                                                              "NotAllowed"),
                                               QStringLiteral("Remote desktop sessions cannot "
                                                              "persist")));
            return true;
        }
        answer(message, requestPath(message, options), 0, {});
        return true;
    }
    // Order of outcomes: a valid restore token starts without a question; an unknown token fails
    // with code 2 when unknownTokenFails is set; anything else counts as a question and is
    // answered with startResponse, or held for answerStart.
    if (member == u"Start") {
        ++received_.startCalls;
        received_.startParent = arguments.value(1).toString();
        const QVariantMap select = received_.selectOptions;
        // Only persist_mode 2 on version 2 or higher persists, and only then does startResults
        // issue a token.
        const bool persist =
            select.value(QStringLiteral("persist_mode")).toUInt() == 2 && remoteDesktopVersion >= 2;
        const QString token = select.value(QStringLiteral("restore_token")).toString();
        const QString path = requestPath(message, options);
        if (!token.isEmpty() && validTokens.contains(token)) {
            // Restored: no question, and the token is used up.
            validTokens.removeAll(token);
            answer(message, path, 0, startResults(0, persist));
            return true;
        }
        if (!token.isEmpty() && unknownTokenFails) {
            answer(message, path, 2, {});
            return true;
        }
        ++received_.questions;
        if (holdStart) {
            // A held Start gets its reply now; the path and persist flag are kept so that
            // answerStart can send the Response later.
            bus_.send(message.createReply(QVariant::fromValue(QDBusObjectPath(path))));
            heldStart_ = HeldStart{path, persist};
            return true;
        }
        answer(message, path, startResponse, startResults(startResponse, persist));
        return true;
    }
    if (member == u"NotifyKeyboardKeycode") {
        // A key must name the current key session, which must exist; otherwise it is refused with
        // AccessDenied and not recorded.
        if (message.arguments().value(0).value<QDBusObjectPath>().path() != received_.keySession ||
            received_.keySession.isEmpty()) {
            bus_.send(
                message.createErrorReply(QDBusError::AccessDenied, QStringLiteral("no session")));
            return true;
        }
        // Keeps the keycode and whether the state argument is 1, meaning pressed.
        received_.keys.push_back({arguments.value(2).toInt(), arguments.value(3).toUInt() == 1});
        // Counts keys that arrive while earlier ones still wait for their delayed answer.
        if (unansweredKeys_ > 0) ++received_.keysBeforeAnswer;
        // A key left unanswered gets no reply at all. A negative keysLeftToAnswer never runs out;
        // with 2, two keys are answered and later ones are not.
        if (keysUnanswered || keysLeftToAnswer == 0) return true;
        if (keysLeftToAnswer > 0) --keysLeftToAnswer;
        const int delay = keyAnswerDelayMs;
        if (delay <= 0) {
            ++received_.keysAnswered;
            bus_.send(message.createReply());
            return true;
        }
        ++unansweredKeys_;
        // The timer runs on the portal's thread after the delay; by then the handler's lock is
        // released, so the count is raised under a fresh lock.
        QTimer::singleShot(delay, this, [this, reply = message.createReply()] {
            --unansweredKeys_;
            {
                QMutexLocker lock(&mutex_);
                ++received_.keysAnswered;
            }
            bus_.send(reply);
        });
        return true;
    }
    bus_.send(message.createErrorReply(QDBusError::UnknownMethod, member));
    return true;
}

// Signals carry the session path (the recorded shortcut session when none is given), the id, a
// zero timestamp and empty options. received() takes mutex_, so this must not be called while it
// is held.
void FakePortal::emitShortcutSignal(const QString& member, const QString& id,
                                    const QString& session) {
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kGlobalShortcuts, member);
    signal << QVariant::fromValue(
                  QDBusObjectPath(session.isEmpty() ? received().shortcutSession : session))
           << id << qulonglong(0) << QVariantMap();
    bus_.send(signal);
}

void FakePortal::activate(const QString& id, const QString& session) {
    emitShortcutSignal(QStringLiteral("Activated"), id, session);
}

void FakePortal::deactivate(const QString& id, const QString& session) {
    emitShortcutSignal(QStringLiteral("Deactivated"), id, session);
}

// Also tells the recorded shortcut session about the new list, as the portal does when the user
// changes a trigger.
void FakePortal::changeTriggers(const QVariantMap& newTriggers) {
    QMutexLocker lock(&mutex_);
    triggers = newTriggers;
    QDBusMessage signal =
        QDBusMessage::createSignal(kPath, kGlobalShortcuts, QStringLiteral("ShortcutsChanged"));
    signal << QVariant::fromValue(QDBusObjectPath(received_.shortcutSession)) << shortcutsResult();
    bus_.send(signal);
}

// A non-zero code gives empty results. On success, devices is 1; when persisting, a fresh token
// "restore-N" (N counting from 1) is issued, recorded as issuedToken and accepted by one later
// Start.
QVariantMap FakePortal::startResults(uint code, bool persist) {
    QVariantMap results;
    if (code != 0) return results;
    results.insert(QStringLiteral("devices"), 1u);
    if (persist) {
        const QString token = QStringLiteral("restore-%1").arg(++tokensIssued_);
        validTokens << token;
        received_.issuedToken = token;
        results.insert(QStringLiteral("restore_token"), token);
    }
    return results;
}

void FakePortal::answerStart(uint code) {
    QMutexLocker lock(&mutex_);
    // Does nothing unless a Start is held; the reply already went out, so only the Response is
    // sent.
    if (!heldStart_) return;
    QDBusMessage response = QDBusMessage::createSignal(
        heldStart_->requestPath, QStringLiteral("org.freedesktop.portal.Request"),
        QStringLiteral("Response"));
    response << code << startResults(code, heldStart_->persist);
    heldStart_.reset();
    bus_.send(response);
}

bool FakePortal::startHeld() const {
    QMutexLocker lock(&mutex_);
    return heldStart_.has_value();
}

// Clearing the recorded path afterwards makes later key calls for that session fail, at the portal
// and at the back end.
void FakePortal::closeSession(QString& path) {
    QMutexLocker lock(&mutex_);
    QDBusMessage signal = QDBusMessage::createSignal(
        path, QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Closed"));
    signal << QVariantMap();
    bus_.send(signal);
    path.clear();
}

void FakePortal::closeShortcutSession() {
    closeSession(received_.shortcutSession);
}

void FakePortal::closeKeySession() {
    closeSession(received_.keySession);
}

// Takes the portal off the bus while the object lives on; the destructor's second unregister finds
// nothing left.
void FakePortal::stop() {
    bus_.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
    bus_.unregisterObject(kPath);
}

FakePortalBackEnd::~FakePortalBackEnd() {
    stop();
}

bool FakePortalBackEnd::serve(QDBusConnection bus, const QString& name) {
    bus_ = bus;
    // The session that exists at serve time is remembered so that the back end never holds it;
    // only a session made afterwards counts.
    sessionBefore_ = portal_.received().keySession;
    return bus.registerVirtualObject(kPath, this, QDBusConnection::SubPath) &&
           bus.registerService(name);
}

void FakePortalBackEnd::stop() {
    // After the first call bus_ is an unconnected connection, so a second call returns at once.
    if (!bus_.isConnected()) return;
    bus_.unregisterObject(kPath, QDBusConnection::UnregisterTree);
    QDBusConnection::disconnectFromBus(bus_.name());
    bus_ = QDBusConnection(QString());
}

// The back end holds a session only when nothing dropped it, the path is non-empty, it is the
// portal's current key session and it differs from the one seen at serve.
bool FakePortalBackEnd::holds(const QString& session) const {
    const QString current = portal_.received().keySession;
    return !dropped_ && !session.isEmpty() && session == current && session != sessionBefore_;
}

QString FakePortalBackEnd::introspect(const QString&) const {
    return QString();
}

bool FakePortalBackEnd::handleMessage(const QDBusMessage& message, const QDBusConnection&) {
    const QVariantList arguments = message.arguments();
    // Version reads of the back-end interface at the portal path get 1, whatever the back end
    // holds.
    if (message.path() == kPath && message.interface() == u"org.freedesktop.DBus.Properties" &&
        arguments.value(0).toString() == kBackEndRemoteDesktop) {
        bus_.send(message.createReply(QVariant::fromValue(QDBusVariant(1u))));
        return true;
    }
    if (message.interface() == u"org.freedesktop.DBus.Properties" &&
        arguments.value(0).toString() == u"org.freedesktop.impl.portal.Session") {
        // The session object answers only while this back end holds it; otherwise UnknownObject
        // says it is gone.
        if (holds(message.path())) {
            bus_.send(message.createReply(QVariant::fromValue(QDBusVariant(1u))));
        } else {
            bus_.send(message.createErrorReply(QDBusError::UnknownObject, message.path()));
        }
        return true;
    }
    if (message.path() != kPath || message.interface() != kBackEndRemoteDesktop ||
        message.member() != u"NotifyKeyboardKeycode") {
        bus_.send(message.createErrorReply(QDBusError::UnknownMethod, message.member()));
        return true;
    }
    // Keys for a session not held are counted and refused without being recorded.
    if (!holds(arguments.value(0).value<QDBusObjectPath>().path())) {
        ++keysForOtherSessions;
        bus_.send(
            message.createErrorReply(QDBusError::UnknownObject, QStringLiteral("no session")));
        return true;
    }
    keys.push_back({arguments.value(2).toInt(), arguments.value(3).toUInt() == 1});
    // A set keyError refuses the key with that error name, after it has already been recorded.
    if (!keyError.isEmpty()) {
        bus_.send(message.createErrorReply(keyError, QStringLiteral("not taken")));
        return true;
    }
    bus_.send(message.createReply());
    return true;
}

}  // namespace pralo::test
