/*
 * Binds a "dictate" and a "command" shortcut through the desktop's GlobalShortcuts portal and
 * turns the portal's Activated and Deactivated signals into the trigger-key events that registered
 * handlers receive. start() listens for the portal's signals, watches the portal and the optional
 * back end for owner changes, then calls bind(), which runs bindOnce() under a fresh generation:
 * version check, CreateSession, BindShortcuts, then the key descriptions. When the portal, its
 * back end or the session goes away, lose() drops the session, moves listening to a new
 * connection, bumps the generation so any running binding gives up, ends a hold in progress and
 * returns to Pending before binding again. onSignal() keeps only the current session's signals and
 * drives the hold_ state machine in activated() and deactivated().
 */
#include "platform/wayland/portal_key_event_source.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QPointer>

#include <utility>

#include "core/log.h"
#include "core/time_service.h"
#include "platform/wayland/portal_request.h"

namespace pralo {

namespace {

// One shortcut as the portal passes it: its id and its properties.
using PortalShortcut = QPair<QString, QVariantMap>;
using PortalShortcuts = QList<PortalShortcut>;

// The static's initializer runs once per process however many sources are made, so both types are
// registered before any shortcut list is marshalled here or demarshalled in takeShortcuts().
void registerShortcutTypes() {
    static const bool registered = [] {
        qDBusRegisterMetaType<PortalShortcut>();
        qDBusRegisterMetaType<PortalShortcuts>();
        return true;
    }();
    Q_UNUSED(registered);
}

// The two shortcuts as the portal is asked for them. (Built outside the
// coroutines: g++ 12 rejects braced lists inside them.)
PortalShortcuts proposedShortcuts(const QString& dictateTrigger, const QString& commandTrigger) {
    PortalShortcuts shortcuts;
    shortcuts.append({PortalKeyEventSource::kDictate,
                      {{QStringLiteral("description"),
                        QStringLiteral("Dictate (hold, or press to start and stop)")},
                       {QStringLiteral("preferred_trigger"), dictateTrigger}}});
    shortcuts.append(
        {PortalKeyEventSource::kCommand,
         {{QStringLiteral("description"), QStringLiteral("AI command on the selection")},
          {QStringLiteral("preferred_trigger"), commandTrigger}}});
    return shortcuts;
}

// The shortcuts travel with CreateSession as well as with BindShortcuts; the token is the one the
// desktop keeps the user's keys under.
QVariantList createSessionArguments(const QString& token, const PortalShortcuts& shortcuts) {
    QVariantMap options;
    options.insert(QStringLiteral("session_handle_token"), token);
    options.insert(QStringLiteral("shortcuts"), QVariant::fromValue(shortcuts));
    return {options};
}

QVariantList bindArguments(const QString& session, const PortalShortcuts& shortcuts,
                           const QString& parentWindow) {
    // BindShortcuts takes the session path, the shortcuts, the parent window handle (empty when no
    // option gives one) and empty options.
    return {QVariant::fromValue(QDBusObjectPath(session)), QVariant::fromValue(shortcuts),
            parentWindow, QVariantMap()};
}

QVariantList listArguments(const QString& session) {
    return {QVariant::fromValue(QDBusObjectPath(session)), QVariantMap()};
}

}  // namespace

PortalKeyEventSource::PortalKeyEventSource(Options options)
    : options_(std::move(options)), sessionBus_(options_.bus) {
    registerShortcutTypes();
}

PortalKeyEventSource::~PortalKeyEventSource() {
    // The desktop keeps the keys; the session goes with us.
    if (!sessionPath_.isEmpty()) portal::closeSession(sessionBus_, sessionPath_);
}

QCoro::Task<> PortalKeyEventSource::pauseFromNow(std::chrono::milliseconds pause,
                                                 std::chrono::milliseconds limit) {
    // Without a pauseFromNow option the task finishes at once.
    if (options_.pauseFromNow) co_await options_.pauseFromNow(pause, limit);
}

// The three signals are disconnected from the old connection before it is replaced, so onSignal
// never hears the portal on two connections at once.
void PortalKeyEventSource::listen(QDBusConnection bus) {
    for (const char* name : {"Activated", "Deactivated", "ShortcutsChanged"}) {
        sessionBus_.disconnect(portal::kService, portal::kPath, portal::kGlobalShortcuts,
                               QString::fromLatin1(name), this, SLOT(onSignal(QDBusMessage)));
    }
    sessionBus_ = std::move(bus);
    for (const char* name : {"Activated", "Deactivated", "ShortcutsChanged"}) {
        sessionBus_.connect(portal::kService, portal::kPath, portal::kGlobalShortcuts,
                            QString::fromLatin1(name), this, SLOT(onSignal(QDBusMessage)));
    }
}

void PortalKeyEventSource::start() {
    // A second call does nothing; the watchers made below are children of this object and go with
    // it.
    if (started_) return;
    started_ = true;
    listen(options_.bus);
    // A portal that restarts knows nothing of the sessions the last one had.
    auto* watcher = new QDBusServiceWatcher(portal::kService, options_.bus,
                                            QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString& oldOwner, const QString& newOwner) {
                portalOwnerChanged(oldOwner, newOwner);
            });
    if (!options_.backEnd.isEmpty()) {
        auto* backEnd = new QDBusServiceWatcher(options_.backEnd, options_.bus,
                                                QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(backEnd, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString&, const QString& oldOwner, const QString&) {
                    // Asking the portal again starts a back end that is not
                    // back yet, where the bus can.
                    if (oldOwner.isEmpty() || binding_ != Binding::Bound) return;
                    lose(QStringLiteral("the desktop's shortcut service went away"));
                    bind();
                });
    }
    bind();
}

void PortalKeyEventSource::portalOwnerChanged(const QString& oldOwner, const QString& newOwner) {
    // Three cases: the portal vanished (empty new owner); it appeared for the first time (empty
    // old owner); or it was replaced (both set), which counts as a restart.
    if (newOwner.isEmpty()) {
        lose(QStringLiteral("the desktop portal went away"));
        // Usually it is back within moments (an update restarts it);
        // otherwise asking for it starts it, or finds there is none.
        QPointer<PortalKeyEventSource> self(this);
        const quint64 generation = generation_;
        // Example: lose() leaves generation_ at 5 and the timer captures 5; if the portal returns
        // within 2000 ms, portalOwnerChanged binds again, generation_ becomes 6, and the timer
        // then finds 6 and does nothing.
        TimeService::shared().singleShot(kPortalReturnWait, [self, generation] {
            if (self && self->generation_ == generation && !self->bindRunning_) self->bind();
        });
        return;
    }
    // A binding that started while the portal was away goes on with the new one.
    if (oldOwner.isEmpty() && bindRunning_) return;
    if (!oldOwner.isEmpty()) lose(QStringLiteral("the desktop portal restarted"));
    bind();
}

void PortalKeyEventSource::lose(const QString& why) {
    log(QStringLiteral("[Pralo] The desktop shortcuts were lost (%1); binding them again")
            .arg(why));
    // The Closed match is removed on sessionBus_ before lose() replaces it below, since it was
    // added on that connection.
    if (!sessionPath_.isEmpty()) {
        sessionBus_.disconnect(portal::kService, sessionPath_,
                               QStringLiteral("org.freedesktop.portal.Session"),
                               QStringLiteral("Closed"), this, SLOT(onSessionClosed(QDBusMessage)));
    }
    sessionPath_.clear();
    // The next session is made from a connection of its own: the portal
    // names sessions after the caller's bus name and the token, and a
    // back end that outlived the portal may still hold the old one.
    const QString previous = ownConnection_;
    if (options_.newConnection) {
        listen(options_.newConnection());
    } else {
        // Each loss names a new connection, "tandril-shortcuts-1", then "-2", so a name never
        // repeats within one source; the previous one is closed only after listening has moved off
        // it.
        ownConnection_ = QStringLiteral("tandril-shortcuts-%1").arg(++connections_);
        listen(QDBusConnection::connectToBus(QDBusConnection::SessionBus, ownConnection_));
    }
    if (!previous.isEmpty()) QDBusConnection::disconnectFromBus(previous);
    // A binding under way asks a portal that is gone.
    ++generation_;
    bindRunning_ = false;
    // No release comes for a chord held through it.
    pressed_ = false;
    endingId_.clear();
    const Hold hold = std::exchange(hold_, Hold::Idle);
    // Dictating, Commanding and CommandLatched still hold the trigger key down for the listener,
    // so a release goes out; Ending has already sent its release in activated().
    if (hold != Hold::Idle && hold != Hold::Ending) {
        releasedAt_ = TimeService::shared().monotonic();
        release();
    }
    setBinding(Binding::Pending);
}

void PortalKeyEventSource::watchSession() {
    sessionBus_.connect(portal::kService, sessionPath_,
                        QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Closed"),
                        this, SLOT(onSessionClosed(QDBusMessage)));
}

void PortalKeyEventSource::onSessionClosed(const QDBusMessage& message) {
    // An empty sessionPath_ means there is no session to lose, and a Closed for any other path
    // belongs to another session.
    if (sessionPath_.isEmpty() || message.path() != sessionPath_) return;
    lose(QStringLiteral("the desktop closed the shortcut session"));
    bind();
}

QCoro::Task<> PortalKeyEventSource::bind() {
    // The generation taken here is the one bindOnce() checks; bindRunning_ is cleared only if no
    // later bind() or lose() has taken over, as those own the flag from then on.
    const quint64 generation = ++generation_;
    bindRunning_ = true;
    co_await bindOnce(generation);
    if (generation_ == generation) bindRunning_ = false;
}

QCoro::Task<> PortalKeyEventSource::bindOnce(quint64 generation) {
    QPointer<PortalKeyEventSource> self(this);
    // current() is false once this object is destroyed or a later bind() or lose() bumped the
    // generation; each co_await is followed by a check, so a stale binding writes nothing.
    const auto current = [self, generation] { return self && self->generation_ == generation; };
    // A copy, so calls of this binding stay on the connection it began with even if lose() swaps
    // sessionBus_ meanwhile.
    const QDBusConnection bus = sessionBus_;
    const uint version = co_await portal::interfaceVersion(bus, portal::kGlobalShortcuts);
    if (!current()) co_return;
    // A version of 0 is taken as "no GlobalShortcuts interface", so the state becomes Unavailable
    // and handlers are refused from then on.
    if (version == 0) {
        log(
            QStringLiteral("[Pralo] The desktop offers no global shortcuts (GlobalShortcuts "
                           "portal); the trigger is the toggle command only"));
        setBinding(Binding::Unavailable);
        co_return;
    }
    const PortalShortcuts shortcuts =
        proposedShortcuts(options_.dictateTrigger, options_.commandTrigger);
    // Some desktops take the shortcuts from the session's creation, others
    // from the binding; both get them.
    const portal::Response created =
        co_await portal::request(bus, portal::kGlobalShortcuts, QStringLiteral("CreateSession"),
                                 createSessionArguments(options_.sessionToken, shortcuts));
    const QString session =
        portal::objectPath(created.results.value(QStringLiteral("session_handle")));
    if (!current()) {
        // Made for a binding given up: nothing is to hold keys under it.
        if (!session.isEmpty()) portal::closeSession(bus, session);
        co_return;
    }
    sessionPath_ = session;
    // The path is kept and watched even when the answer below turns out to be a refusal.
    if (!sessionPath_.isEmpty()) watchSession();
    if (!created.ok() || sessionPath_.isEmpty()) {
        log(QStringLiteral("[Pralo] ERROR: The desktop refused a shortcut session (%1)")
                .arg(created.error.isEmpty() ? QString::number(created.code) : created.error));
        setBinding(Binding::Refused);
        co_return;
    }
    // (A plain call: g++ 12 miscompiles a conditional inside a co_await.)
    const QVariantList bindCall = bindArguments(sessionPath_, shortcuts, parentWindow());
    const portal::Response bound = co_await portal::request(
        bus, portal::kGlobalShortcuts, QStringLiteral("BindShortcuts"), bindCall);
    if (!current()) co_return;
    if (!bound.ok()) {
        log(QStringLiteral("[Pralo] ERROR: The desktop did not bind Tandril's shortcuts (%1)")
                .arg(bound.error.isEmpty() ? QString::number(bound.code) : bound.error));
        setBinding(Binding::Refused);
        co_return;
    }
    takeShortcuts(bound.results.value(QStringLiteral("shortcuts")));
    // When the bind answer carries no usable shortcut list, keys_ stays empty and ListShortcuts is
    // asked instead.
    if (keys_.empty()) {
        co_await list();
        if (!current()) co_return;
    }
    log(QStringLiteral("[Pralo] Desktop shortcuts bound: dictate=%1, command=%2")
            .arg(shortcutKeys(kDictate), shortcutKeys(kCommand)));
    setBinding(Binding::Bound);
}

QCoro::Task<> PortalKeyEventSource::list() {
    // Unlike bindOnce(), no generation check: only destruction and a failed answer stop it from
    // taking the result.
    if (sessionPath_.isEmpty()) co_return;
    QPointer<PortalKeyEventSource> self(this);
    const portal::Response listed =
        co_await portal::request(sessionBus_, portal::kGlobalShortcuts,
                                 QStringLiteral("ListShortcuts"), listArguments(sessionPath_));
    if (!self || !listed.ok()) co_return;
    takeShortcuts(listed.results.value(QStringLiteral("shortcuts")));
}

QString PortalKeyEventSource::parentWindow() const {
    return options_.parentWindow ? options_.parentWindow() : QString();
}

void PortalKeyEventSource::refreshKeys() {
    // list() is started without waiting for its result; while not Bound nothing is asked.
    if (binding_ == Binding::Bound) list();
}

void PortalKeyEventSource::setBinding(Binding binding) {
    if (binding_ == binding) return;
    binding_ = binding;
    emit bindingChanged();
}

void PortalKeyEventSource::takeShortcuts(const QVariant& value) {
    // An absent or non-D-Bus value leaves keys_ unchanged. Example: a list holding only "dictate"
    // with description "Ctrl+Alt+Space" gives a one-entry map, so shortcutKeys(kCommand) returns
    // empty.
    if (!value.canConvert<QDBusArgument>()) return;
    PortalShortcuts shortcuts;
    value.value<QDBusArgument>() >> shortcuts;
    std::map<QString, QString> keys;
    for (const PortalShortcut& shortcut : shortcuts) {
        keys[shortcut.first] =
            shortcut.second.value(QStringLiteral("trigger_description")).toString();
    }
    // keysChanged fires only when the map actually differs.
    if (keys == keys_) return;
    keys_ = std::move(keys);
    emit keysChanged();
}

QString PortalKeyEventSource::shortcutKeys(const QString& id) const {
    const auto found = keys_.find(id);
    return found == keys_.end() ? QString() : found->second;
}

KeyEventSource::SubscriptionId PortalKeyEventSource::addFlagsChangedHandler(
    FlagsChangedHandler handler) {
    // Returning 0 registers nothing; while Pending a handler is kept, so it receives events once
    // the binding succeeds.
    if (binding_ == Binding::Unavailable || binding_ == Binding::Refused) return 0;
    return handlers_.addFlagsChanged(std::move(handler));
}

KeyEventSource::SubscriptionId PortalKeyEventSource::addKeyDownHandler(KeyDownHandler handler) {
    if (binding_ == Binding::Unavailable || binding_ == Binding::Refused) return 0;
    return handlers_.addKeyDown(std::move(handler));
}

void PortalKeyEventSource::removeHandler(SubscriptionId id) {
    handlers_.remove(id);
}

void PortalKeyEventSource::onSignal(const QDBusMessage& message) {
    const QVariantList arguments = message.arguments();
    // Argument 0 is the session handle; argument 1 is the shortcut id, or for ShortcutsChanged the
    // new shortcut list.
    if (sessionPath_.isEmpty() || portal::objectPath(arguments.value(0)) != sessionPath_) return;
    if (message.member() == u"ShortcutsChanged") {
        takeShortcuts(arguments.value(1));
        return;
    }
    const QString id = arguments.value(1).toString();
    if (id != kDictate && id != kCommand) return;
    if (message.member() == u"Activated") {
        pressed_ = true;
        activated(id);
    } else if (message.member() == u"Deactivated") {
        pressed_ = false;
        releasedAt_ = TimeService::shared().monotonic();
        deactivated(id);
    }
}

bool PortalKeyEventSource::chordHeld() const {
    if (pressed_) return true;
    // Example: released at 1.000 s and asked at 1.100 s gives 100 ms < 150 ms, so still held;
    // asked at 1.200 s, not held.
    return releasedAt_ && TimeService::shared().monotonic() - *releasedAt_ < kModifierRelease;
}

void PortalKeyEventSource::press() {
    if (!options_.triggerKey) return;
    // press() sends the trigger key's event as given; release() sends flags 0 with the same key
    // code. Without a triggerKey option neither sends anything.
    if (const auto key = options_.triggerKey()) handlers_.flagsChanged(*key);
}

void PortalKeyEventSource::release() {
    if (!options_.triggerKey) return;
    if (const auto key = options_.triggerKey()) handlers_.flagsChanged({0, key->keyCode});
}

void PortalKeyEventSource::activated(const QString& id) {
    // The desktop repeats Activated while a chord is held: only the first of
    // a hold counts.
    switch (hold_) {
        case Hold::Idle:
            if (id == kDictate) {
                hold_ = Hold::Dictating;
                press();
            } else {
                hold_ = Hold::Commanding;
                press();
                handlers_.keyDown(VirtualKey::Space);
            }
            return;
        case Hold::Dictating:
            return;
        case Hold::Commanding:
            if (id == kCommand) return;
            [[fallthrough]];
        case Hold::CommandLatched:
            // The press that ends a command; its own repeats and release
            // change nothing more.
            hold_ = Hold::Ending;
            endingId_ = id;
            release();
            return;
        case Hold::Ending:
            // Any other chord pressed during Ending is handled afresh from Idle.
            if (id == endingId_) return;
            hold_ = Hold::Idle;
            activated(id);
            return;
    }
}

void PortalKeyEventSource::deactivated(const QString& id) {
    // Dictating ends only on dictate's own release; Commanding ends on command's release when
    // toggles is on, and otherwise latches with the key still down.
    switch (hold_) {
        case Hold::Idle:
            return;
        case Hold::Dictating:
            if (id != kDictate) return;
            hold_ = Hold::Idle;
            release();
            return;
        case Hold::Commanding:
            if (id != kCommand) return;
            if (options_.toggles && options_.toggles()) {
                hold_ = Hold::Idle;
                release();
            } else {
                hold_ = Hold::CommandLatched;
            }
            return;
        case Hold::CommandLatched:
            return;
        case Hold::Ending:
            // In Ending any Deactivated returns to Idle, whichever chord it names.
            hold_ = Hold::Idle;
            return;
    }
}

}  // namespace pralo
