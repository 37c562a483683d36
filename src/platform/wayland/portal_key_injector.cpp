#include "platform/wayland/portal_key_injector.h"

#include <linux/input-event-codes.h>

#include <QCoro/QCoroDBusPendingCall>
#include <QDBusError>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QFile>
#include <QPointer>

#include "core/atomic_file.h"
#include "core/log.h"
#include "core/time_service.h"
#include "platform/linux/desktop_applications.h"
#include "platform/wayland/portal_request.h"

namespace pralo {

namespace {

const QString kSessionInterface = QStringLiteral("org.freedesktop.portal.Session");
constexpr uint kKeyboardDevice = 1;
constexpr uint kReleased = 0;
constexpr uint kPressed = 1;
// The session may be restored until the user revokes it.
constexpr uint kPersistUntilRevoked = 2;
// A restore token is a short string; anything longer is not ours.
constexpr qint64 kTokenLimit = 4096;
const QString kBackEndRemoteDesktop = QStringLiteral("org.freedesktop.impl.portal.RemoteDesktop");

// Arguments of the session requests. (Built outside the coroutine: g++ 12
// rejects braced lists inside them.)
QVariantList createArguments() {
    QVariantMap options;
    options.insert(QStringLiteral("session_handle_token"),
                   portal::nextToken(QStringLiteral("tandril_keys")));
    return {options};
}

QVariantList selectArguments(const QString& session, bool persist, const QString& token) {
    QVariantMap options;
    options.insert(QStringLiteral("types"), kKeyboardDevice);
    if (persist) {
        options.insert(QStringLiteral("persist_mode"), kPersistUntilRevoked);
        if (!token.isEmpty()) options.insert(QStringLiteral("restore_token"), token);
    }
    return {QVariant::fromValue(QDBusObjectPath(session)), options};
}

QVariantList startArguments(const QString& session, const QString& parentWindow) {
    return {QVariant::fromValue(QDBusObjectPath(session)), parentWindow, QVariantMap()};
}

// Asks the back end `service` whether it holds the session at `path`.
QDBusMessage backEndSessionCall(const QString& service, const QString& path) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        service, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call.setArguments(
        {QStringLiteral("org.freedesktop.impl.portal.Session"), QStringLiteral("version")});
    return call;
}

QString failureOf(const portal::Response& response) {
    return response.error.isEmpty() ? QString::number(response.code) : response.error;
}

}  // namespace

PortalKeyInjector::PortalKeyInjector(QDBusConnection bus, ActiveApplicationReader* applications,
                                     KeycodeLookup keycodeFor, std::function<bool()> chordHeld)
    : bus_(std::move(bus)),
      applications_(applications),
      keycodeFor_(std::move(keycodeFor)),
      chordHeld_(std::move(chordHeld)) {}

PortalKeyInjector::~PortalKeyInjector() {
    // The way out releases what is held (releaseHeld) while the event loop
    // still runs; this is for an injector that goes before that: nobody
    // waits for the answers.
    dropQueued();
}

QString PortalKeyInjector::inOrderBackEndOf(const QString& currentDesktop) {
    // KDE's back end (a Qt program) and GNOME's (a GLib one) take the bus's
    // calls one after the other on their main thread, in the order they
    // came, and pass each on at once (to KWin; to mutter, over one
    // connection, which keeps the order too).
    for (const QString& desktop : currentDesktop.split(u':', Qt::SkipEmptyParts)) {
        if (desktop.compare(QLatin1String("KDE"), Qt::CaseInsensitive) == 0) {
            return QStringLiteral("org.freedesktop.impl.portal.desktop.kde");
        }
        if (desktop.compare(QLatin1String("GNOME"), Qt::CaseInsensitive) == 0) {
            return QStringLiteral("org.freedesktop.impl.portal.desktop.gnome");
        }
    }
    return QString();
}

void PortalKeyInjector::start() {
    if (started_) return;
    started_ = true;
    watchPortal();
    probe();
}

void PortalKeyInjector::watchPortal() {
    auto* watcher = new QDBusServiceWatcher(portal::kService, bus_,
                                            QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString& oldOwner, const QString&) {
                // A portal that only now starts (the bus starts it for our first
                // question) held no session of ours.
                if (oldOwner.isEmpty()) return;
                if (session_ != Session::Started && session_ != Session::Pending) return;
                lose(portal::kService,
                     QStringLiteral("The desktop portal went away with Tandril's key session"));
            });
    if (backEnd_.isEmpty()) return;
    // Neither the portal nor mutter says that the back end's sessions went
    // with it; its name changing hands does.
    auto* backEnd =
        new QDBusServiceWatcher(backEnd_, bus_, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(backEnd, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString& oldOwner, const QString&) {
                if (oldOwner.isEmpty() || oldOwner != sessionHolder_) return;
                if (session_ != Session::Started) return;
                lose(backEnd_,
                     QStringLiteral("The desktop's key service (%1) went away with Tandril's key "
                                    "session")
                         .arg(backEnd_));
            });
}

void PortalKeyInjector::lose(const QString& service, const QString& why) {
    log(QStringLiteral("[Pralo] ERROR: %1; asking for a new one").arg(why));
    returning_ = service;
    // A session being opened went with it too.
    ++generation_;
    // What it held down went with it: there is nothing left to let go of.
    pressed_.clear();
    down_.clear();
    sessionHolder_.clear();
    keysTo_.clear();
    // The old session is closed when the next one is opened.
    setSession(Session::NotAsked);
}

QCoro::Task<> PortalKeyInjector::probe() {
    QPointer<PortalKeyInjector> self(this);
    const uint version = co_await portal::interfaceVersion(bus_, portal::kRemoteDesktop);
    if (!self) co_return;
    version_ = version;
    probed_ = true;
    if (version == 0) {
        log(
            QStringLiteral("[Pralo] The desktop offers no way to press keys (RemoteDesktop "
                           "portal); dictated text stays on the clipboard"));
        askWhenProbed_.reset();
        setSession(Session::Unavailable);
        co_return;
    }
    if (askWhenProbed_) {
        const QString parentWindow = *askWhenProbed_;
        askWhenProbed_.reset();
        open(parentWindow);
    }
}

void PortalKeyInjector::ask(const QString& parentWindow) {
    if (session_ == Session::Pending || session_ == Session::Started ||
        session_ == Session::Unavailable) {
        return;
    }
    setSession(Session::Pending);
    if (!probed_) {
        askWhenProbed_ = parentWindow;
        start();
        return;
    }
    open(parentWindow);
}

QCoro::Task<> PortalKeyInjector::open(QString parentWindow) {
    QPointer<PortalKeyInjector> self(this);
    const quint64 generation = ++generation_;
    const auto current = [&self, generation] { return self && self->generation_ == generation; };
    if (!returning_.isEmpty()) {
        co_await serviceAnswers(returning_);
        if (!current()) co_return;
        returning_.clear();
    }
    const QString token = version_ >= 2 ? storedToken() : QString();
    portal::Response started = co_await openSession(parentWindow, token);
    if (!current()) co_return;
    if (!started.ok() && !token.isEmpty()) {
        // The desktop no longer honours the permission it gave: it goes, and
        // the desktop is asked as at a first start (unless it was the user
        // who said no just now).
        storeToken(QString());
        if (started.code != 1) {
            log(
                QStringLiteral("[Pralo] The desktop did not restore Tandril's key session; "
                               "asking again"));
            started = co_await openSession(parentWindow, QString());
            if (!current()) co_return;
        }
    }
    const uint devices = started.results.value(QStringLiteral("devices")).toUInt();
    if (!started.ok() || sessionPath_.isEmpty() || (devices & kKeyboardDevice) == 0) {
        // The user's own Cancel is an answer, not a fault.
        log(started.code == 1
                ? QStringLiteral("[Pralo] You did not let Tandril press keys (the desktop's "
                                 "question was cancelled); dictated text stays on the clipboard")
                : QStringLiteral("[Pralo] ERROR: The desktop did not allow Tandril to press keys "
                                 "(%1); dictated text stays on the clipboard")
                      .arg(failureOf(started)));
        setSession(Session::Refused);
        co_return;
    }
    if (version_ >= 2) {
        const QString next = started.results.value(QStringLiteral("restore_token")).toString();
        if (!next.isEmpty()) storeToken(next);
    }
    // The back end holds the session the portal opened with it (under the
    // same path) where it is the one this portal uses.
    sessionHolder_.clear();
    keysTo_.clear();
    if (!backEnd_.isEmpty()) {
        const QString holder = co_await backEndHoldingSession();
        if (!current()) co_return;
        sessionHolder_ = holder;
        keysTo_ = holder;
    }
    log(QStringLiteral("[Pralo] Keys are pressed through the desktop (RemoteDesktop portal)"));
    setSession(Session::Started);
}

QCoro::Task<portal::Response> PortalKeyInjector::openSession(QString parentWindow, QString token) {
    QPointer<PortalKeyInjector> self(this);
    const quint64 generation = generation_;
    const auto current = [&self, generation] { return self && self->generation_ == generation; };
    const QDBusConnection bus = bus_;
    // A session refused or ended before is of no more use.
    if (!sessionPath_.isEmpty()) {
        bus_.disconnect(portal::kService, sessionPath_, kSessionInterface, QStringLiteral("Closed"),
                        this, SLOT(onClosed(QDBusMessage)));
        portal::closeSession(bus_, sessionPath_);
        sessionPath_.clear();
    }
    const portal::Response created = co_await portal::request(
        bus, portal::kRemoteDesktop, QStringLiteral("CreateSession"), createArguments());
    if (!current()) co_return created;
    const QString path =
        portal::objectPath(created.results.value(QStringLiteral("session_handle")));
    if (!created.ok() || path.isEmpty()) co_return created;
    sessionPath_ = path;
    bus_.connect(portal::kService, sessionPath_, kSessionInterface, QStringLiteral("Closed"), this,
                 SLOT(onClosed(QDBusMessage)));
    // Where the desktop can remember the user's answer, it is asked to.
    const bool persist = version_ >= 2 && persistAllowed_;
    portal::Response selected =
        co_await portal::request(bus, portal::kRemoteDesktop, QStringLiteral("SelectDevices"),
                                 selectArguments(path, persist, token));
    if (!current()) co_return selected;
    if (!selected.ok() && persist) {
        // Some portals of this version cannot keep a session ("Remote
        // desktop sessions cannot persist"): they ask at every start.
        log(QStringLiteral("[Pralo] The desktop cannot remember its permission to press keys (%1); "
                           "it asks at every start")
                .arg(failureOf(selected)));
        persistAllowed_ = false;
        selected =
            co_await portal::request(bus, portal::kRemoteDesktop, QStringLiteral("SelectDevices"),
                                     selectArguments(path, false, QString()));
        if (!current()) co_return selected;
    }
    if (!selected.ok()) co_return selected;
    // Some desktops ask the user here, over the window that asked.
    const portal::Response started = co_await portal::request(
        bus, portal::kRemoteDesktop, QStringLiteral("Start"), startArguments(path, parentWindow));
    co_return started;
}

QCoro::Task<QString> PortalKeyInjector::backEndHoldingSession() {
    QPointer<PortalKeyInjector> self(this);
    const QDBusConnection bus = bus_;
    const QString session = sessionPath_;
    QDBusMessage ownerCall = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetNameOwner"));
    ownerCall << backEnd_;
    QDBusPendingCall owner = bus.asyncCall(ownerCall, int(keyAnswerLimit.count()));
    co_await owner;
    if (!self || owner.isError()) co_return QString();
    const QString holder = QDBusPendingReply<QString>(owner).value();
    QDBusPendingCall held =
        bus.asyncCall(backEndSessionCall(holder, session), int(keyAnswerLimit.count()));
    co_await held;
    if (!self || held.isError()) co_return QString();
    co_return holder;
}

QCoro::Task<> PortalKeyInjector::serviceAnswers(QString service) {
    QPointer<PortalKeyInjector> self(this);
    const QDBusConnection bus = bus_;
    const QString interface =
        service == portal::kService ? portal::kRemoteDesktop : kBackEndRemoteDesktop;
    TimeService& time = TimeService::shared();
    const auto until = time.monotonic() + serviceReturnWait;
    while (time.monotonic() < until) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            service, portal::kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("Get"));
        call << interface << QStringLiteral("version");
        // Long enough for the bus to start it.
        QDBusPendingCall answer = bus.asyncCall(call, int(serviceReturnWait.count()));
        co_await answer;
        if (!self || !answer.isError()) co_return;
        co_await time.sleep(std::chrono::milliseconds(100));
        if (!self) co_return;
    }
}

QCoro::Task<> PortalKeyInjector::checkBackEndAfterFailure() {
    QPointer<PortalKeyInjector> self(this);
    const quint64 generation = generation_;
    const QString failed = keysTo_;
    checkingBackEnd_ = true;
    const QString holder = co_await backEndHoldingSession();
    if (!self) co_return;
    checkingBackEnd_ = false;
    if (generation_ == generation && session_ == Session::Started && keysTo_ == failed) {
        if (holder == failed) {
            log(QStringLiteral("[Pralo] The desktop's key service (%1) still holds Tandril's key "
                               "session: the keys go through the desktop portal from now on")
                    .arg(backEnd_));
            keysTo_.clear();
        } else {
            lose(backEnd_, QStringLiteral("The desktop's key service (%1) no longer holds "
                                          "Tandril's key session")
                               .arg(backEnd_));
        }
    }
    if (!queue_.empty() && !sending_ && !burstScheduled_) sendQueued();
}

QString PortalKeyInjector::storedToken() const {
    if (tokenFile_.isEmpty()) return QString();
    const auto content = readFileLimited(tokenFile_, kTokenLimit, DataFileReader::Owner::ThisUser);
    return content ? QString::fromUtf8(*content).trimmed() : QString();
}

void PortalKeyInjector::storeToken(const QString& token) const {
    if (tokenFile_.isEmpty()) return;
    if (token.isEmpty()) {
        QFile::remove(tokenFile_);
        return;
    }
    QString error;
    if (!writeFileAtomically(tokenFile_, token.toUtf8(), 0600, &error)) {
        log(QStringLiteral("[Pralo] ERROR: Could not keep the desktop's permission to press keys "
                           "for the next start: ") +
            error);
    }
}

void PortalKeyInjector::onClosed(const QDBusMessage& message) {
    // A session still being asked for ends with the question's answer.
    if (message.path() != sessionPath_ || session_ != Session::Started) return;
    log(
        QStringLiteral("[Pralo] ERROR: The desktop closed Tandril's key session; dictated text "
                       "stays on the clipboard"));
    pressed_.clear();
    down_.clear();
    sessionHolder_.clear();
    keysTo_.clear();
    setSession(Session::Closed);
}

void PortalKeyInjector::setSession(Session session) {
    if (session_ == session) return;
    session_ = session;
    emit sessionChanged();
}

const std::vector<int>& PortalKeyInjector::modifierKeycodes() {
    static const std::vector<int> codes = {KEY_LEFTCTRL,   KEY_RIGHTCTRL, KEY_LEFTSHIFT,
                                           KEY_RIGHTSHIFT, KEY_LEFTALT,   KEY_RIGHTALT,
                                           KEY_LEFTMETA,   KEY_RIGHTMETA};
    return codes;
}

std::vector<int> PortalKeyInjector::chordKeycodes(KeyChord chord, PasteKeys keys,
                                                  const KeycodeLookup& keycodeFor) {
    // A letter's key on the user's layout, else where a US layout has it.
    const auto letter = [&keycodeFor](quint32 keysym, int usKey) {
        if (keycodeFor) {
            if (const auto code = keycodeFor(keysym)) return *code;
        }
        return usKey;
    };
    constexpr quint32 kKeysymA = 0x61, kKeysymC = 0x63, kKeysymV = 0x76, kKeysymX = 0x78;
    switch (chord) {
        case KeyChord::Paste:
            switch (keys) {
                case PasteKeys::ControlV:
                    return {KEY_LEFTCTRL, letter(kKeysymV, KEY_V)};
                case PasteKeys::ControlShiftV:
                    return {KEY_LEFTCTRL, KEY_LEFTSHIFT, letter(kKeysymV, KEY_V)};
                case PasteKeys::ShiftInsert:
                    return {KEY_LEFTSHIFT, KEY_INSERT};
            }
            return {};
        case KeyChord::Copy:
            switch (keys) {
                case PasteKeys::ControlV:
                    return {KEY_LEFTCTRL, letter(kKeysymC, KEY_C)};
                case PasteKeys::ControlShiftV:
                    return {KEY_LEFTCTRL, KEY_LEFTSHIFT, letter(kKeysymC, KEY_C)};
                case PasteKeys::ShiftInsert:
                    // Selecting copies already there; its Ctrl+Shift+C is ^C.
                    return {};
            }
            return {};
        case KeyChord::Cut:
            return {KEY_LEFTCTRL, letter(kKeysymX, KEY_X)};
        case KeyChord::SelectAll:
            return {KEY_LEFTCTRL, letter(kKeysymA, KEY_A)};
        case KeyChord::ShiftLeft:
            return {KEY_LEFTSHIFT, KEY_LEFT};
    }
    return {};
}

namespace {

// A key for the portal, or (`backEnd` set: the bus connection of the back
// end that holds the session) straight for its back end, which knows the
// session under the same path.
QDBusMessage keyMessage(const QString& backEnd, const QString& session, int code, bool press) {
    QDBusMessage call =
        backEnd.isEmpty()
            ? QDBusMessage::createMethodCall(portal::kService, portal::kPath,
                                             portal::kRemoteDesktop,
                                             QStringLiteral("NotifyKeyboardKeycode"))
            : QDBusMessage::createMethodCall(backEnd, portal::kPath, kBackEndRemoteDesktop,
                                             QStringLiteral("NotifyKeyboardKeycode"));
    call.setArguments({QVariant::fromValue(QDBusObjectPath(session)), QVariantMap(), code,
                       press ? kPressed : kReleased});
    return call;
}

}  // namespace

void PortalKeyInjector::queueKeys(const std::vector<Key>& keys) {
    for (Key key : keys) {
        key.serial = ++queued_;
        queue_.push_back(key);
    }
    // What is queued in this turn of the event loop goes out together: a
    // chord's press and its release are queued one after the other.
    if (sending_ || burstScheduled_) return;
    burstScheduled_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            burstScheduled_ = false;
            if (!sending_) sendQueued();
        },
        Qt::QueuedConnection);
}

QCoro::Task<> PortalKeyInjector::sendQueued() {
    QPointer<PortalKeyInjector> self(this);
    sending_ = true;
    // While the back end is checked again, the keys wait; the check sends them.
    while (!queue_.empty() && !checkingBackEnd_) {
        if (session_ != Session::Started) {
            failures_.emplace_back(queue_.front().serial, queued_);
            dropQueued();
            settleUpTo(queued_);
            break;
        }
        // Through the back end every key queued goes to the bus at once, in
        // order, and the answers are awaited after: a chord's modifier is down
        // for no longer than the desktop takes to pass its keys on, not for a
        // round trip a key. Through the portal, one key at a time.
        const size_t count = keysTo_.isEmpty() ? 1 : queue_.size();
        const std::vector<Key> burst(queue_.begin(), queue_.begin() + qsizetype(count));
        queue_.erase(queue_.begin(), queue_.begin() + qsizetype(count));
        inFlight_.clear();
        for (const Key& key : burst) {
            if (key.press) {
                down_.push_back(key.code);
            } else {
                std::erase(down_, key.code);
            }
            inFlight_.push_back(
                bus_.asyncCall(keyMessage(keysTo_, sessionPath_, key.code, key.press),
                               int(keyAnswerLimit.count())));
        }
        const std::vector<QDBusPendingCall> calls = inFlight_;
        std::optional<size_t> failed;
        for (size_t i = 0; i < calls.size(); ++i) {
            QDBusPendingCall pending = calls[i];
            co_await pending;
            if (!self) co_return;
            if (pending.isError()) {
                failed = i;
                break;
            }
        }
        inFlight_.clear();
        if (failed) {
            const QDBusError error = calls[*failed].error();
            log(QStringLiteral("[Pralo] ERROR: The desktop did not take the key presses (%1)")
                    .arg(error.type() == QDBusError::NoReply ? QStringLiteral("no answer in time")
                                                             : error.name()));
            failures_.emplace_back(burst[*failed].serial, queued_);
            dropQueued();
            settleUpTo(queued_);
            if (!keysTo_.isEmpty() && session_ == Session::Started) checkBackEndAfterFailure();
            break;
        }
        settleUpTo(burst.back().serial);
    }
    sending_ = false;
}

void PortalKeyInjector::dropQueued() {
    queue_.clear();
    pressed_.clear();
    if (session_ != Session::Started) {
        down_.clear();
        return;
    }
    // Sent without waiting: a portal that did not answer may still be
    // working through what came before.
    for (auto it = down_.rbegin(); it != down_.rend(); ++it) {
        bus_.asyncCall(keyMessage(keysTo_, sessionPath_, *it, false), int(keyAnswerLimit.count()));
    }
    down_.clear();
}

QCoro::Task<> PortalKeyInjector::releaseHeld(std::chrono::milliseconds limit) {
    // Keys not sent yet stay unsent; those the portal may hold down go up.
    queue_.clear();
    pressed_.clear();
    // Whoever waits for keys not yet answered hears now that they may not have
    // gone out: the way out waits for no paste, only for the releases below.
    if (settled_ < queued_) {
        failures_.emplace_back(settled_ + 1, queued_);
        settleUpTo(queued_);
    }
    std::vector<QDBusPendingCall> calls = inFlight_;
    if (session_ == Session::Started) {
        for (auto it = down_.rbegin(); it != down_.rend(); ++it) {
            calls.push_back(bus_.asyncCall(keyMessage(keysTo_, sessionPath_, *it, false),
                                           int(std::min(limit, keyAnswerLimit).count())));
        }
    }
    down_.clear();
    if (calls.empty()) co_return;
    auto answered = [](std::vector<QDBusPendingCall> calls) -> QCoro::Task<bool> {
        for (QDBusPendingCall& call : calls) co_await call;
        co_return true;
    };
    co_await withinDeadline(answered(std::move(calls)), limit);
}

void PortalKeyInjector::settleUpTo(quint64 serial) {
    settled_ = std::max(settled_, serial);
    std::vector<Waiting> stillWaiting;
    std::vector<std::pair<std::shared_ptr<Arrival<bool>>, bool>> answers;
    for (Waiting& waiting : waiting_) {
        if (waiting.mark <= settled_) {
            answers.emplace_back(waiting.arrival, wentOut(waiting.since, waiting.mark));
        } else {
            stillWaiting.push_back(std::move(waiting));
        }
    }
    waiting_ = std::move(stillWaiting);
    if (waiting_.empty()) {
        std::erase_if(failures_, [this](const auto& failure) { return failure.second <= told_; });
    }
    // Told last: a waiter may queue more keys at once.
    for (const auto& [arrival, ok] : answers) arrival->deliver(ok);
}

bool PortalKeyInjector::wentOut(quint64 since, quint64 mark) const {
    return std::none_of(failures_.begin(), failures_.end(), [since, mark](const auto& failure) {
        return failure.first <= mark && failure.second > since;
    });
}

QCoro::Task<bool> PortalKeyInjector::keysSent() {
    const quint64 since = told_;
    const quint64 mark = queued_;
    told_ = std::max(told_, mark);
    if (settled_ >= mark) co_return wentOut(since, mark);
    auto arrival = std::make_shared<Arrival<bool>>();
    waiting_.push_back({since, mark, arrival});
    co_return co_await *arrival;
}

void PortalKeyInjector::queueModifierReleases() {
    // Whatever modifiers are down (the trigger chord's, most likely) go up
    // first, so the application sees the chord's own modifiers only.
    std::vector<Key> keys;
    for (int code : modifierKeycodes()) keys.push_back({code, false});
    queueKeys(keys);
}

bool PortalKeyInjector::targetIsTerminal() {
    return targetPasteKeys() != PasteKeys::ControlV;
}

QCoro::Task<> PortalKeyInjector::followTarget(std::chrono::milliseconds deadline) {
    if (applications_) co_await applications_->readActiveApplication(deadline);
}

PasteKeys PortalKeyInjector::targetPasteKeys() {
    if (!applications_) return PasteKeys::ControlV;
    const auto application = applications_->activeApplication();
    return application ? pasteKeysOfWindowClass(application->name, application->id)
                       : PasteKeys::ControlV;
}

bool PortalKeyInjector::pressChord(KeyChord chord) {
    if (session_ != Session::Started) return false;
    const PasteKeys pasteKeys = (chord == KeyChord::Paste || chord == KeyChord::Copy)
                                    ? targetPasteKeys()
                                    : PasteKeys::ControlV;
    const std::vector<int> codes = chordKeycodes(chord, pasteKeys, keycodeFor_);
    pressed_.clear();
    if (codes.empty()) return false;
    queueModifierReleases();
    std::vector<Key> keys;
    for (int code : codes) keys.push_back({code, true});
    pressed_ = codes;
    queueKeys(keys);
    return true;
}

bool PortalKeyInjector::releaseChord(KeyChord) {
    if (session_ != Session::Started) return false;
    std::vector<Key> keys;
    // Key first, then its modifiers, in reverse order of pressing.
    for (auto it = pressed_.rbegin(); it != pressed_.rend(); ++it) keys.push_back({*it, false});
    pressed_.clear();
    queueKeys(keys);
    return true;
}

bool PortalKeyInjector::selectBackward(int count) {
    if (count <= 0) return true;
    if (session_ != Session::Started) return false;
    queueModifierReleases();
    std::vector<Key> keys;
    keys.reserve(size_t(count) * 2 + 2);
    keys.push_back({KEY_LEFTSHIFT, true});
    for (int i = 0; i < count; ++i) {
        keys.push_back({KEY_LEFT, true});
        keys.push_back({KEY_LEFT, false});
    }
    keys.push_back({KEY_LEFTSHIFT, false});
    queueKeys(keys);
    return true;
}

}  // namespace pralo
