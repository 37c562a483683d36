#include "platform/wayland/kwin_active_window.h"

#include <cmath>

#include <QCoreApplication>
#include <QCoro/QCoroDBusPendingCall>
#include <QCoro/QCoroTask>
#include <QDBusMessage>
#include <QDBusPendingCall>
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

QDBusMessage scriptingCall(const QString& method, const QVariantList& arguments) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(kKWinService, kScriptingPath, kScriptingInterface, method);
    call.setArguments(arguments);
    return call;
}

QCoro::Task<QDBusMessage> callAsync(QDBusConnection bus, QString method, QVariantList arguments) {
    QDBusPendingCall pending = bus.asyncCall(scriptingCall(method, arguments), kCallTimeoutMs);
    co_await pending;
    co_return pending.reply();
}

// Who owns KWin's name now (empty when nobody does), asked without waiting.
QCoro::Task<QString> kwinOwner(QDBusConnection bus) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetNameOwner"));
    call << kKWinService;
    QDBusPendingCall pending = bus.asyncCall(call, kCallTimeoutMs);
    co_await pending;
    const QDBusMessage reply = pending.reply();
    co_return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0).toString()
                                                         : QString();
}

// The arguments of the calls. (Built outside the coroutine: g++ 12 rejects
// braced lists inside them.)
QVariantList nameArgument() {
    return {KWinActiveWindow::kScriptName};
}

QVariantList loadArguments(const QString& path) {
    return {path, KWinActiveWindow::kScriptName};
}

QCoro::Task<> loadScript(QPointer<KWinActiveWindow> self, QDBusConnection bus, QString owner,
                         std::function<QString(const QString& owner)> prepare,
                         std::function<void(bool)> done) {
    if (owner.isEmpty()) {
        owner = co_await kwinOwner(bus);
        if (!self) co_return;
    }
    const QString path = prepare(owner);
    if (path.isEmpty()) co_return;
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
    unload(std::chrono::milliseconds(
        kCallTimeoutMs));  // KWin's answer is not waited for: the next run unloads a stale script
    if (started_) bus_.unregisterObject(kObjectPath);
}

QString KWinActiveWindow::scriptText(const QString& service) {
    // Plasma 6 names windows "windows", Plasma 5 "clients". Values are
    // passed as text: numbers would reach D-Bus as doubles. Where the active
    // window is goes along (its frame, and how tall its decoration is), and
    // again when it moves: once a move by hand ends, not at every step.
    return QStringLiteral(
               "(function () {\n"
               "    var followed = null;\n"
               "    function frameOf(window) {\n"
               "        if (!window || !window.frameGeometry) return \"\";\n"
               "        var frame = window.frameGeometry;\n"
               "        var inside = window.clientGeometry;\n"
               "        var top = inside ? inside.y - frame.y : 0;\n"
               "        return [frame.x, frame.y, frame.width, frame.height, top].join(\",\");\n"
               "    }\n"
               "    function report(window) {\n"
               "        callDBus(\"%1\", \"%2\", \"org.pralo.Tandril.ActiveWindow\", "
               "\"activated\",\n"
               "                 window ? String(window.resourceClass) : \"\",\n"
               "                 window ? String(window.resourceName) : \"\",\n"
               "                 window ? String(window.pid) : \"0\", frameOf(window));\n"
               "    }\n"
               "    function moved() {\n"
               "        if (followed && !followed.move && !followed.resize) report(followed);\n"
               "    }\n"
               "    function movedByHand(window) {\n"
               "        if (!window || window === followed) report(followed);\n"
               "    }\n"
               "    function follow(window) {\n"
               "        if (followed && followed.frameGeometryChanged)\n"
               "            followed.frameGeometryChanged.disconnect(moved);\n"
               "        if (followed && followed.interactiveMoveResizeFinished)\n"
               "            followed.interactiveMoveResizeFinished.disconnect(movedByHand);\n"
               "        followed = window || null;\n"
               "        if (followed && followed.frameGeometryChanged)\n"
               "            followed.frameGeometryChanged.connect(moved);\n"
               "        if (followed && followed.interactiveMoveResizeFinished)\n"
               "            followed.interactiveMoveResizeFinished.connect(movedByHand);\n"
               "        report(followed);\n"
               "    }\n"
               "    if (workspace.windowActivated) {\n"
               "        workspace.windowActivated.connect(follow);\n"
               "        follow(workspace.activeWindow);\n"
               "    } else {\n"
               "        workspace.clientActivated.connect(follow);\n"
               "        if (workspace.clientFinishUserMovedResized)\n"
               "            workspace.clientFinishUserMovedResized.connect(movedByHand);\n"
               "        follow(workspace.activeClient);\n"
               "    }\n"
               "})();\n")
        .arg(service, kObjectPath);
}

std::optional<QRect> KWinActiveWindow::titleBarOfFrame(const QString& frame) {
    const QStringList values = frame.split(u',');
    if (values.size() != 5) return std::nullopt;
    int numbers[5] = {};
    for (int i = 0; i < 5; ++i) {
        bool ok = false;
        const double value = values[i].toDouble(&ok);
        if (!ok || !std::isfinite(value) || std::abs(value) > 1e6) return std::nullopt;
        numbers[i] = int(std::lround(value));
    }
    if (numbers[2] <= 0 || numbers[3] <= 0) return std::nullopt;
    return titleBarOf(QRect(numbers[0], numbers[1], numbers[2], numbers[3]), numbers[4]);
}

void KWinActiveWindow::start() {
    if (started_ || !bus_.isConnected()) return;
    started_ = true;
    if (!bus_.registerObject(kObjectPath, this, QDBusConnection::ExportScriptableSlots)) return;
    // While the bus is still there: at the process's very end it is gone.
    if (QCoreApplication* application = QCoreApplication::instance()) {
        connect(application, &QCoreApplication::aboutToQuit, this,
                [this] { unload(std::chrono::milliseconds(kCallTimeoutMs)); });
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
                ++loads_;
                if (!newOwner.isEmpty()) load(newOwner);
            });
    load();
}

void KWinActiveWindow::load(const QString& owner) {
    const quint64 load = ++loads_;
    QPointer<KWinActiveWindow> self(this);
    // Once KWin's owner is known: the file KWin reads the script from, or
    // nothing when this load is out of date or the file cannot be written.
    const auto prepare = [self, load](const QString& found) -> QString {
        if (!self || load != self->loads_ || found.isEmpty()) return {};
        self->kwinOwner_ = found;
        // A file in the user's own runtime folder (Qt checks that it is the
        // user's, 0700), which no other account can change before KWin
        // reads it.
        const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        if (runtime.isEmpty()) return {};
        QTemporaryFile file(runtime + QStringLiteral("/tandril-kwin-XXXXXX.js"));
        file.setAutoRemove(false);
        if (!file.open() || file.write(scriptText(self->bus_.baseService()).toUtf8()) < 0 ||
            !file.flush()) {
            log(QStringLiteral(
                "[Pralo] ERROR: Could not write the KWin script that tells terminals apart"));
            if (!file.fileName().isEmpty()) QFile::remove(file.fileName());
            return {};
        }
        file.close();
        if (!self->scriptPath_.isEmpty()) QFile::remove(self->scriptPath_);
        self->scriptPath_ = file.fileName();
        return self->scriptPath_;
    };
    loadScript(self, bus_, owner, prepare, [self, load](bool ok) {
        if (!self || load != self->loads_) return;
        self->loaded_ = ok;
        if (!ok) {
            log(QStringLiteral(
                "[Pralo] KWin did not run Tandril's script; terminals are told apart by the "
                "accessibility bus only"));
        }
    });
}

std::optional<QDBusPendingCall> KWinActiveWindow::unload(std::chrono::milliseconds limit) {
    std::optional<QDBusPendingCall> pending;
    // A load still under way gives up.
    ++loads_;
    if (loaded_) {
        pending = bus_.asyncCall(scriptingCall(QStringLiteral("unloadScript"), nameArgument()),
                                 int(limit.count()));
        loaded_ = false;
    }
    if (!scriptPath_.isEmpty()) QFile::remove(scriptPath_);
    scriptPath_.clear();
    watching_ = false;
    active_.reset();
    return pending;
}

QCoro::Task<> KWinActiveWindow::stop(std::chrono::milliseconds limit) {
    // KWin's answer, or the call's time-out, whichever comes first.
    if (std::optional<QDBusPendingCall> pending = unload(limit)) co_await *pending;
}

void KWinActiveWindow::activated(const QString& resourceClass, const QString& resourceName,
                                 const QString& pid, const QString& frame) {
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
        active_ = Window{resourceClass, resourceName, pid.toLongLong(), titleBarOfFrame(frame)};
    }
    emit activeWindowChanged();
}

// ---------------------------------------------------------------------------

WaylandActiveApplicationReader::WaylandActiveApplicationReader(KWinActiveWindow& kwin,
                                                               ActiveApplicationReader* xwayland,
                                                               ActiveApplicationReader& fallback)
    : kwin_(kwin), xwayland_(xwayland), fallback_(fallback) {}

std::optional<QRect> WaylandActiveApplicationReader::activeTitleBar() {
    if (!kwin_.isWatching()) return fallback_.activeTitleBar();
    const auto window = kwin_.activeWindow();
    return window ? window->titleBar : std::nullopt;
}

std::optional<ActiveApplication> WaylandActiveApplicationReader::kwinApplication() {
    const auto window = kwin_.activeWindow();
    if (!window) return std::nullopt;
    // As WM_CLASS on X11: the instance, then the class.
    ActiveApplication application =
        applications_.applicationOf(window->resourceName, window->resourceClass, window->pid);
    // KWin's script names a window by its process.
    if (window->pid > 0) application.window = QString::number(window->pid);
    return application;
}

std::optional<ActiveApplication> WaylandActiveApplicationReader::activeApplication() {
    if (kwin_.isWatching()) return kwinApplication();
    if (xwayland_) {
        if (auto application = xwayland_->activeApplication()) return application;
    }
    return fallback_.activeApplication();
}

QCoro::Task<std::optional<ActiveApplication>> WaylandActiveApplicationReader::readActiveApplication(
    std::chrono::milliseconds deadline) {
    if (kwin_.isWatching()) co_return kwinApplication();
    if (xwayland_) {
        // An X window is active only while no Wayland window is (the
        // compositor, X's window manager there, says none is otherwise).
        std::optional<ActiveApplication> application =
            co_await xwayland_->readActiveApplication(deadline);
        if (application) co_return application;
    }
    co_return fallback_.activeApplication();
}

}  // namespace pralo
