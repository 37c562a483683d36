#include "app/wayland_desktop.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QTimer>

#include "app/linux_parts.h"
#include "core/config.h"
#include "core/hotkey_listener.h"
#include "core/log.h"
#include "core/notification_center.h"
#include "core/paste.h"
#include "platform/linux/display_loss.h"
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

WaylandDesktop::WaylandDesktop(DeferredFocusReader& focus, QtClipboard& xwaylandClipboard,
                               DesktopShortcuts* shortcuts, const QString& tokenFile)
    : accessibleApplications_([&focus]() -> AtspiFocusReader& { return focus.reader(); }),
      xwaylandWindows_(nullptr, true),
      applications_(kwinWindows_, xwaylandWindows_.isAvailable() ? &xwaylandWindows_ : nullptr,
                    accessibleApplications_),
      xwaylandClipboard_(xwaylandClipboard),
      keymap_(connection_),
      idleWatch_(connection_),
      mutterInput_(PasteTiming::typingPause),
      dataControl_(std::make_unique<DataControlClipboard>(connection_, &xwaylandClipboard)),
      shortcuts_(shortcuts),
      program_(programForShortcuts()) {
    connection_.setOnFailure([this, throughCompositor = dataControl_->isAvailable()] {
        lostConnection(throughCompositor);
    });
    // The compositor may end data control on its own: Xwayland's clipboard
    // takes over, and what holds now is told.
    dataControl_->setOnEnded([this] {
        QMetaObject::invokeMethod(this, &WaylandDesktop::announce, Qt::QueuedConnection);
    });
    if (dataControl_->isAvailable()) {
        // A copy made in one of our own (Xwayland) windows is read from Qt:
        // through the compositor it would come back to this waiting process.
        dataControl_->setLocalContent(
            [clipboard = &xwaylandClipboard_] { return clipboard->localContent(); });
    }
    PortalKeyEventSource::Options options;
    options.triggerKey = configuredTriggerKey;
    options.toggles = [] { return Config::shared().continuousMode; };
    options.parentWindow = [this] { return parentWindow_; };
    // The paste keys wait for a pause in the typing where the desktop tells
    // it: counted by the compositor (KWin), else GNOME's idle monitor.
    if (idleWatch_.isAvailable()) {
        options.pauseFromNow = [this](std::chrono::milliseconds pause,
                                      std::chrono::milliseconds limit) {
            return idleWatch_.pauseFromNow(pause, limit);
        };
    } else if (SessionKeys::desktopNamed(qEnvironmentVariable("XDG_CURRENT_DESKTOP")) ==
               SessionKeys::Desktop::Gnome) {
        mutterInput_.start();
        options.lastInput = [this] { return mutterInput_.lastInputAt(); };
    }
    const QString backEnd =
        PortalKeyInjector::inOrderBackEndOf(QString::fromLocal8Bit(qgetenv("XDG_CURRENT_DESKTOP")));
    options.backEnd = backEnd;
    source_ = std::make_unique<PortalKeyEventSource>(std::move(options));
    injector_ = std::make_unique<PortalKeyInjector>(
        QDBusConnection::sessionBus(), &applications_,
        [this](quint32 keysym) { return keymap_.keycodeFor(keysym); },
        [this] { return source_->chordHeld(); });
    injector_->setRestoreTokenFile(tokenFile);
    injector_->setInOrderBackEnd(backEnd);
    if (shortcuts_) shortcuts_->setOnChanged([this] { announce(); });
    connect(source_.get(), &PortalKeyEventSource::bindingChanged, this, &WaylandDesktop::announce);
    connect(source_.get(), &PortalKeyEventSource::keysChanged, this, &WaylandDesktop::announce);
    // A desktop that answers at once (KDE asks nothing) is not announced as
    // asking: what is on screen changes only when a question stays open.
    questionGrace_.setSingleShot(true);
    questionGrace_.setInterval(kQuestionGrace);
    connect(&questionGrace_, &QTimer::timeout, this, [this] {
        if (injector_->session() == PortalKeyInjector::Session::Pending) announce();
    });
    connect(injector_.get(), &PortalKeyInjector::sessionChanged, this, [this] {
        if (injector_->session() == PortalKeyInjector::Session::Pending) {
            questionGrace_.start();
            return;
        }
        questionGrace_.stop();
        announce();
    });
}

WaylandDesktop::~WaylandDesktop() = default;

Clipboard& WaylandDesktop::clipboard() {
    // Xwayland's clipboard where the compositor's is out of reach.
    return *dataControl_;
}

void WaylandDesktop::start() {
    kwinWindows_.start();
    source_->start();
    injector_->start();
}

void WaylandDesktop::whenAnswered(std::chrono::milliseconds limit, std::function<void()> then) {
    // Lives until it has run `then`, once.
    auto* waiting = new QTimer(this);
    waiting->setSingleShot(true);
    const auto finish = [waiting, then = std::move(then)] {
        if (!waiting->property("done").toBool()) {
            waiting->setProperty("done", true);
            waiting->deleteLater();
            then();
        }
    };
    const auto check = [this, finish] {
        if (source_->binding() != PortalKeyEventSource::Binding::Pending &&
            injector_->hasProbed()) {
            finish();
        }
    };
    connect(waiting, &QTimer::timeout, waiting, finish);
    connect(source_.get(), &PortalKeyEventSource::bindingChanged, waiting, check);
    connect(injector_.get(), &PortalKeyInjector::sessionChanged, waiting, check);
    waiting->start(limit);
    QTimer::singleShot(0, waiting, check);
}

QCoro::Task<> WaylandDesktop::release(std::chrono::milliseconds limit) {
    // Both asked at once: the desktop answers them side by side.
    QCoro::Task<> keys = injector_->releaseHeld(limit);
    co_await kwinWindows_.stop(limit);
    co_await std::move(keys);
}

void WaylandDesktop::askConsent(const QString& parentWindow) {
    parentWindow_ = parentWindow;
    injector_->ask(parentWindow);
}

QString WaylandDesktop::programForShortcuts() {
    const QString self = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    const QString name = QFileInfo(self).fileName();
    const QString found = QStandardPaths::findExecutable(name);
    if (!found.isEmpty() && QFileInfo(found).canonicalFilePath() == self) return name;
    return self;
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
    keys.program = program_;
    if (keys.trigger == SessionKeys::Trigger::Command) {
        // The desktop's own custom shortcuts that run the commands, where
        // its settings can be read.
        if (shortcuts_) {
            using Action = DesktopShortcuts::Action;
            const DesktopShortcuts::Entry dictate = shortcuts_->entry(Action::Dictate);
            const DesktopShortcuts::Entry command = shortcuts_->entry(Action::Command);
            keys.dictateKeys = dictate.keys;
            keys.commandKeys = command.keys;
            keys.canAddShortcuts = !dictate.present || !command.present;
        }
    } else {
        keys.dictateKeys = source_->shortcutKeys(PortalKeyEventSource::kDictate);
        keys.commandKeys = source_->shortcutKeys(PortalKeyEventSource::kCommand);
    }
    switch (injector_->session()) {
        case PortalKeyInjector::Session::NotAsked:
            keys.consent = SessionKeys::Consent::NotAsked;
            break;
        case PortalKeyInjector::Session::Pending:
            keys.consent = SessionKeys::Consent::Asking;
            break;
        case PortalKeyInjector::Session::Started:
            keys.consent = SessionKeys::Consent::Granted;
            break;
        case PortalKeyInjector::Session::Unavailable:
            keys.consent = SessionKeys::Consent::Unavailable;
            break;
        case PortalKeyInjector::Session::Refused:
            keys.consent = SessionKeys::Consent::Refused;
            break;
        case PortalKeyInjector::Session::Closed:
            keys.consent = SessionKeys::Consent::Closed;
            break;
    }
    // Mutter passes an Xwayland client's clipboard on to Wayland windows.
    keys.clipboardReachesApps =
        dataControl_->isAvailable() || keys.desktop == SessionKeys::Desktop::Gnome;
    return keys;
}

void WaylandDesktop::lostConnection(bool clipboardThroughCompositor) {
    // The compositor itself is gone (a logout): so is the display.
    if (connection_.compositorGone()) {
        DisplayLoss::lost(QStringLiteral("the Wayland compositor went away"));
    }
    log(clipboardThroughCompositor
            ? QStringLiteral("[Pralo] ERROR: The Wayland connection was lost; the clipboard now "
                             "goes through Xwayland, which reaches Wayland apps only where the "
                             "desktop passes it on")
            : QStringLiteral(
                  "[Pralo] ERROR: The Wayland connection was lost; the paste keys no longer "
                  "follow changes of the keyboard layout"));
    // Told after the clipboard call that may have found the loss.
    QMetaObject::invokeMethod(this, &WaylandDesktop::announce, Qt::QueuedConnection);
}

void WaylandDesktop::announce() {
    NotificationCenter::shared().post(QString::fromLatin1(Notifications::SessionKeysChanged));
}

}  // namespace pralo
