#include "app/wayland_desktop.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>

#include "app/linux_parts.h"
#include "core/config.h"
#include "core/hotkey_listener.h"
#include "core/notification_center.h"
#include "platform/linux/qt_clipboard.h"

namespace pralo {

namespace {

// The listener waits for the configured trigger key; the desktop's chord
// stands for it.
std::optional<FlagsChangedEvent> configuredTriggerKey() {
    const auto target = hotkeyKeyTable(Config::shared().hotkey);
    if (!target) return std::nullopt;
    return FlagsChangedEvent{target->flag, target->keycode};
}

}  // namespace

WaylandDesktop::WaylandDesktop(DeferredFocusReader& focus, QtClipboard& xwaylandClipboard)
    : accessibleApplications_([&focus]() -> AtspiFocusReader& { return focus.reader(); }),
      applications_(kwinWindows_, accessibleApplications_),
      xwaylandClipboard_(xwaylandClipboard),
      keymap_(connection_),
      dataControl_(std::make_unique<DataControlClipboard>(connection_)) {
    if (dataControl_->isAvailable()) {
        // A copy made in one of our own (Xwayland) windows is read from Qt:
        // through the compositor it would come back to this waiting process.
        dataControl_->setLocalContent(
            [clipboard = &xwaylandClipboard_]() -> std::optional<Clipboard::Snapshot> {
                QClipboard* board = QGuiApplication::clipboard();
                if (!board || !board->ownsClipboard()) return std::nullopt;
                return clipboard->save();
            });
    }
    PortalKeyEventSource::Options options;
    options.triggerKey = configuredTriggerKey;
    options.toggles = [] { return Config::shared().continuousMode; };
    source_ = std::make_unique<PortalKeyEventSource>(std::move(options));
    injector_ = std::make_unique<PortalKeyInjector>(
        QDBusConnection::sessionBus(), &applications_,
        [this](quint32 keysym) { return keymap_.keycodeFor(keysym); },
        [this] { return source_->chordHeld(); });
    connect(source_.get(), &PortalKeyEventSource::bindingChanged, this, &WaylandDesktop::announce);
    connect(source_.get(), &PortalKeyEventSource::keysChanged, this, &WaylandDesktop::announce);
    connect(injector_.get(), &PortalKeyInjector::sessionChanged, this, &WaylandDesktop::announce);
}

WaylandDesktop::~WaylandDesktop() = default;

Clipboard& WaylandDesktop::clipboard() {
    if (dataControl_->isAvailable()) return *dataControl_;
    return xwaylandClipboard_;
}

void WaylandDesktop::start() {
    kwinWindows_.start();
    source_->start();
    injector_->start();
}

void WaylandDesktop::waitForAnswers(std::chrono::milliseconds limit) {
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    const auto check = [this, &loop] {
        if (source_->binding() != PortalKeyEventSource::Binding::Pending &&
            injector_->session() != PortalKeyInjector::Session::Pending) {
            loop.quit();
        }
    };
    connect(source_.get(), &PortalKeyEventSource::bindingChanged, &loop, check);
    connect(injector_.get(), &PortalKeyInjector::sessionChanged, &loop, check);
    timeout.start(limit);
    QTimer::singleShot(0, &loop, check);
    loop.exec();
}

SessionKeys WaylandDesktop::keys() const {
    SessionKeys keys;
    keys.desktop = SessionKeys::desktopNamed(qEnvironmentVariable("XDG_CURRENT_DESKTOP"));
    switch (source_->binding()) {
        case PortalKeyEventSource::Binding::Pending:
            keys.trigger = SessionKeys::Trigger::Pending;
            break;
        case PortalKeyEventSource::Binding::Bound:
            keys.trigger = SessionKeys::Trigger::Shortcut;
            break;
        case PortalKeyEventSource::Binding::Unavailable:
        case PortalKeyEventSource::Binding::Refused:
            keys.trigger = SessionKeys::Trigger::Command;
            break;
    }
    keys.dictateKeys = source_->shortcutKeys(PortalKeyEventSource::kDictate);
    keys.commandKeys = source_->shortcutKeys(PortalKeyEventSource::kCommand);
    const PortalKeyInjector::Session session = injector_->session();
    keys.pressesKeys = session == PortalKeyInjector::Session::Started ||
                       session == PortalKeyInjector::Session::Pending;
    keys.clipboardReachesApps = dataControl_->isAvailable();
    return keys;
}

void WaylandDesktop::announce() {
    NotificationCenter::shared().post(QString::fromLatin1(Notifications::SessionKeysChanged));
}

}  // namespace pralo
