#include "platform/wayland/kwin_active_window.h"

#include <QCoreApplication>
#include <QCoro/QCoroDBusPendingCall>
#include <QCoro/QCoroTask>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QFile>
#include <QPointer>
#include <QStandardPaths>
#include <QTemporaryFile>

#include "core/log.h"

namespace pralo {

namespace {

const QString kKWinService = QStringLiteral("org.kde.KWin");
const QString kScriptingPath = QStringLiteral("/Scripting");
const QString kScriptingInterface = QStringLiteral("org.kde.kwin.Scripting");
constexpr int kCallTimeoutMs = 2000;

QCoro::Task<QDBusMessage> callAsync(QDBusConnection bus, QString method, QVariantList arguments) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(kKWinService, kScriptingPath, kScriptingInterface, method);
    call.setArguments(arguments);
    QDBusPendingCall pending = bus.asyncCall(call, kCallTimeoutMs);
    co_await pending;
    co_return pending.reply();
}

// The arguments of the calls. (Built outside the coroutine: g++ 12 rejects
// braced lists inside them.)
QVariantList nameArgument() {
    return {KWinActiveWindow::kScriptName};
}

QVariantList loadArguments(const QString& path) {
    return {path, KWinActiveWindow::kScriptName};
}

QCoro::Task<> loadScript(QPointer<KWinActiveWindow> self, QDBusConnection bus, QString path,
                         std::function<void(bool)> done) {
    // A script of that name left by a run that ended without unloading it
    // would report to a bus name that is gone; it makes way for ours.
    const QDBusMessage loadedBefore =
        co_await callAsync(bus, QStringLiteral("isScriptLoaded"), nameArgument());
    if (!self) co_return;
    if (loadedBefore.type() != QDBusMessage::ReplyMessage) {
        done(false);
        co_return;
    }
    if (loadedBefore.arguments().value(0).toBool()) {
        co_await callAsync(bus, QStringLiteral("unloadScript"), nameArgument());
        if (!self) co_return;
    }
    const QDBusMessage loaded =
        co_await callAsync(bus, QStringLiteral("loadScript"), loadArguments(path));
    if (!self) co_return;
    if (loaded.type() != QDBusMessage::ReplyMessage || loaded.arguments().value(0).toInt() < 0) {
        done(false);
        co_return;
    }
    // Runs the scripts loaded and not yet running: ours.
    const QDBusMessage started = co_await callAsync(bus, QStringLiteral("start"), QVariantList());
    if (!self) co_return;
    done(started.type() == QDBusMessage::ReplyMessage);
}

}  // namespace

KWinActiveWindow::KWinActiveWindow(QDBusConnection bus) : bus_(std::move(bus)) {}

KWinActiveWindow::~KWinActiveWindow() {
    unload();
    if (started_) bus_.unregisterObject(kObjectPath);
}

QString KWinActiveWindow::scriptText(const QString& service) {
    // Plasma 6 names windows "windows", Plasma 5 "clients". Values are
    // passed as text: numbers would reach D-Bus as doubles.
    return QStringLiteral(
               "(function () {\n"
               "    function report(window) {\n"
               "        callDBus(\"%1\", \"%2\", \"org.pralo.Tandril.ActiveWindow\", "
               "\"activated\",\n"
               "                 window ? String(window.resourceClass) : \"\",\n"
               "                 window ? String(window.resourceName) : \"\",\n"
               "                 window ? String(window.pid) : \"0\");\n"
               "    }\n"
               "    if (workspace.windowActivated) {\n"
               "        workspace.windowActivated.connect(report);\n"
               "        report(workspace.activeWindow);\n"
               "    } else {\n"
               "        workspace.clientActivated.connect(report);\n"
               "        report(workspace.activeClient);\n"
               "    }\n"
               "})();\n")
        .arg(service, kObjectPath);
}

void KWinActiveWindow::start() {
    if (started_ || !bus_.isConnected()) return;
    started_ = true;
    if (!bus_.registerObject(kObjectPath, this, QDBusConnection::ExportScriptableSlots)) return;
    // While the bus is still there: at the process's very end it is gone.
    if (QCoreApplication* application = QCoreApplication::instance()) {
        connect(application, &QCoreApplication::aboutToQuit, this, &KWinActiveWindow::unload);
    }
    // A KWin that restarts starts without our script.
    kwinWatcher_ =
        new QDBusServiceWatcher(kKWinService, bus_, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(kwinWatcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& newOwner) {
                kwinOwner_ = newOwner;
                loaded_ = false;
                watching_ = false;
                active_.reset();
                if (!newOwner.isEmpty()) load();
            });
    load();
}

void KWinActiveWindow::load() {
    QDBusConnectionInterface* interface = bus_.interface();
    if (!interface) return;
    const QDBusReply<QString> owner = interface->serviceOwner(kKWinService);
    if (!owner.isValid() || owner.value().isEmpty()) return;
    kwinOwner_ = owner.value();
    // KWin reads the script from a file: one in the user's own runtime
    // folder (Qt checks that it is the user's, 0700), which no other account
    // can change before KWin reads it.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty()) return;
    QTemporaryFile file(runtime + QStringLiteral("/tandril-kwin-XXXXXX.js"));
    file.setAutoRemove(false);
    if (!file.open() || file.write(scriptText(bus_.baseService()).toUtf8()) < 0 || !file.flush()) {
        log(
            QStringLiteral("[Pralo] ERROR: Could not write the KWin script that tells terminals "
                           "apart"));
        if (!file.fileName().isEmpty()) QFile::remove(file.fileName());
        return;
    }
    file.close();
    if (!scriptPath_.isEmpty()) QFile::remove(scriptPath_);
    scriptPath_ = file.fileName();
    QPointer<KWinActiveWindow> self(this);
    loadScript(self, bus_, scriptPath_, [self](bool ok) {
        if (!self) return;
        self->loaded_ = ok;
        if (!ok) {
            log(QStringLiteral(
                "[Pralo] KWin did not run Tandril's script; terminals are told apart by the "
                "accessibility bus only"));
        }
    });
}

void KWinActiveWindow::unload() {
    if (loaded_) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            kKWinService, kScriptingPath, kScriptingInterface, QStringLiteral("unloadScript"));
        call.setArguments({kScriptName});
        bus_.call(call, QDBus::Block, kCallTimeoutMs);
        loaded_ = false;
    }
    if (!scriptPath_.isEmpty()) QFile::remove(scriptPath_);
    scriptPath_.clear();
    watching_ = false;
    active_.reset();
}

void KWinActiveWindow::activated(const QString& resourceClass, const QString& resourceName,
                                 const QString& pid) {
    // Only KWin speaks for KWin's windows.
    if (!calledFromDBus() || kwinOwner_.isEmpty() || message().service() != kwinOwner_) return;
    if (!watching_) {
        watching_ = true;
        // Read by now: the file has done its work.
        if (!scriptPath_.isEmpty()) QFile::remove(scriptPath_);
        scriptPath_.clear();
        log(QStringLiteral("[Pralo] The active window comes from KWin"));
    }
    if (resourceClass.isEmpty() && resourceName.isEmpty()) {
        active_.reset();
    } else {
        active_ = Window{resourceClass, resourceName, pid.toLongLong()};
    }
    emit activeWindowChanged();
}

// ---------------------------------------------------------------------------

WaylandActiveApplicationReader::WaylandActiveApplicationReader(KWinActiveWindow& kwin,
                                                               ActiveApplicationReader& fallback)
    : kwin_(kwin), fallback_(fallback) {}

std::optional<ActiveApplication> WaylandActiveApplicationReader::activeApplication() {
    if (!kwin_.isWatching()) return fallback_.activeApplication();
    const auto window = kwin_.activeWindow();
    if (!window) return std::nullopt;
    // As WM_CLASS on X11: the instance, then the class.
    return applications_.applicationOf(window->resourceName, window->resourceClass, window->pid);
}

}  // namespace pralo
