#include "platform/wayland/portal_key_injector.h"

#include <linux/input-event-codes.h>

#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <QPointer>

#include "core/log.h"
#include "platform/linux/desktop_applications.h"
#include "platform/wayland/portal_request.h"

namespace pralo {

namespace {

const QString kSessionInterface = QStringLiteral("org.freedesktop.portal.Session");
constexpr uint kKeyboardDevice = 1;
constexpr uint kReleased = 0;
constexpr uint kPressed = 1;

// Arguments of the session requests. (Built outside the coroutine: g++ 12
// rejects braced lists inside them.)
QVariantList createArguments() {
    QVariantMap options;
    options.insert(QStringLiteral("session_handle_token"),
                   portal::nextToken(QStringLiteral("tandril_keys")));
    return {options};
}

QVariantList selectArguments(const QString& session) {
    QVariantMap options;
    options.insert(QStringLiteral("types"), kKeyboardDevice);
    return {QVariant::fromValue(QDBusObjectPath(session)), options};
}

QVariantList startArguments(const QString& session) {
    return {QVariant::fromValue(QDBusObjectPath(session)), QString(), QVariantMap()};
}

}  // namespace

PortalKeyInjector::PortalKeyInjector(QDBusConnection bus, ActiveApplicationReader* applications,
                                     KeycodeLookup keycodeFor, std::function<bool()> chordHeld)
    : bus_(std::move(bus)),
      applications_(applications),
      keycodeFor_(std::move(keycodeFor)),
      chordHeld_(std::move(chordHeld)) {}

PortalKeyInjector::~PortalKeyInjector() {
    // A chord cut short by the end of the process must not leave its key down.
    if (!pressed_.empty() && session_ == Session::Started) {
        std::vector<std::pair<int, bool>> keys;
        for (auto it = pressed_.rbegin(); it != pressed_.rend(); ++it)
            keys.emplace_back(*it, false);
        sendKeys(keys);
    }
}

void PortalKeyInjector::start() {
    if (started_) return;
    started_ = true;
    watchPortal();
    open();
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
                log(
                    QStringLiteral("[Pralo] ERROR: The desktop portal went away with Tandril's key "
                                   "session; dictated text stays on the clipboard"));
                pressed_.clear();
                setSession(Session::Closed);
            });
}

QCoro::Task<> PortalKeyInjector::open() {
    QPointer<PortalKeyInjector> self(this);
    const QDBusConnection bus = bus_;
    const uint version = co_await portal::interfaceVersion(bus, portal::kRemoteDesktop);
    if (!self) co_return;
    if (version == 0) {
        log(
            QStringLiteral("[Pralo] The desktop offers no way to press keys (RemoteDesktop "
                           "portal); dictated text stays on the clipboard"));
        setSession(Session::Unavailable);
        co_return;
    }
    const portal::Response created = co_await portal::request(
        bus, portal::kRemoteDesktop, QStringLiteral("CreateSession"), createArguments());
    if (!self) co_return;
    sessionPath_ = portal::objectPath(created.results.value(QStringLiteral("session_handle")));
    if (created.ok() && !sessionPath_.isEmpty()) {
        bus_.connect(portal::kService, sessionPath_, kSessionInterface, QStringLiteral("Closed"),
                     this, SLOT(onClosed(QDBusMessage)));
    }
    portal::Response selected = created;
    if (created.ok() && !sessionPath_.isEmpty()) {
        selected =
            co_await portal::request(bus, portal::kRemoteDesktop, QStringLiteral("SelectDevices"),
                                     selectArguments(sessionPath_));
        if (!self) co_return;
    }
    portal::Response started = selected;
    if (selected.ok() && !sessionPath_.isEmpty()) {
        // Some desktops ask the user here.
        started = co_await portal::request(bus, portal::kRemoteDesktop, QStringLiteral("Start"),
                                           startArguments(sessionPath_));
        if (!self) co_return;
    }
    const uint devices = started.results.value(QStringLiteral("devices")).toUInt();
    if (!started.ok() || sessionPath_.isEmpty() || (devices & kKeyboardDevice) == 0) {
        log(QStringLiteral("[Pralo] ERROR: The desktop did not allow Tandril to press keys (%1); "
                           "dictated text stays on the clipboard")
                .arg(started.error.isEmpty() ? QString::number(started.code) : started.error));
        setSession(Session::Refused);
        co_return;
    }
    log(QStringLiteral("[Pralo] Keys are pressed through the desktop (RemoteDesktop portal)"));
    setSession(Session::Started);
}

void PortalKeyInjector::onClosed(const QDBusMessage& message) {
    if (message.path() != sessionPath_) return;
    log(
        QStringLiteral("[Pralo] ERROR: The desktop closed Tandril's key session; dictated text "
                       "stays on the clipboard"));
    pressed_.clear();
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

std::vector<int> PortalKeyInjector::chordKeycodes(KeyChord chord, bool terminal,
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
            return terminal ? std::vector<int>{KEY_LEFTCTRL, KEY_LEFTSHIFT, letter(kKeysymV, KEY_V)}
                            : std::vector<int>{KEY_LEFTCTRL, letter(kKeysymV, KEY_V)};
        case KeyChord::Copy:
            return terminal ? std::vector<int>{KEY_LEFTCTRL, KEY_LEFTSHIFT, letter(kKeysymC, KEY_C)}
                            : std::vector<int>{KEY_LEFTCTRL, letter(kKeysymC, KEY_C)};
        case KeyChord::Cut:
            return {KEY_LEFTCTRL, letter(kKeysymX, KEY_X)};
        case KeyChord::SelectAll:
            return {KEY_LEFTCTRL, letter(kKeysymA, KEY_A)};
        case KeyChord::ShiftLeft:
            return {KEY_LEFTSHIFT, KEY_LEFT};
    }
    return {};
}

bool PortalKeyInjector::sendKeys(const std::vector<std::pair<int, bool>>& keys) {
    // One key after the other, each once the portal has taken the one
    // before: sent back to back, a modifier and the key after it can reach
    // the application as a plain key.
    for (const auto& [code, press] : keys) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(portal::kService, portal::kPath, portal::kRemoteDesktop,
                                           QStringLiteral("NotifyKeyboardKeycode"));
        call.setArguments({QVariant::fromValue(QDBusObjectPath(sessionPath_)), QVariantMap(), code,
                           press ? kPressed : kReleased});
        QDBusPendingCall pending = bus_.asyncCall(call);
        pending.waitForFinished();
        if (pending.isError()) return false;
    }
    return true;
}

bool PortalKeyInjector::targetIsTerminal() {
    if (!applications_) return false;
    const auto application = applications_->activeApplication();
    return application && isTerminalWindowClass(application->name, application->id);
}

bool PortalKeyInjector::pressChord(KeyChord chord) {
    if (session_ != Session::Started) return false;
    const bool terminal =
        (chord == KeyChord::Paste || chord == KeyChord::Copy) && targetIsTerminal();
    std::vector<std::pair<int, bool>> keys;
    // Whatever modifiers are down (the trigger chord's, most likely) go up
    // first, so the application sees the chord's own modifiers only.
    for (int code : modifierKeycodes()) keys.emplace_back(code, false);
    const std::vector<int> codes = chordKeycodes(chord, terminal, keycodeFor_);
    for (int code : codes) keys.emplace_back(code, true);
    pressed_ = codes;
    if (!sendKeys(keys)) {
        log(QStringLiteral("[Pralo] ERROR: The desktop did not take the key presses"));
        return false;
    }
    return true;
}

bool PortalKeyInjector::releaseChord(KeyChord) {
    if (session_ != Session::Started) return false;
    std::vector<std::pair<int, bool>> keys;
    // Key first, then its modifiers, in reverse order of pressing.
    for (auto it = pressed_.rbegin(); it != pressed_.rend(); ++it) keys.emplace_back(*it, false);
    pressed_.clear();
    return sendKeys(keys);
}

}  // namespace pralo
