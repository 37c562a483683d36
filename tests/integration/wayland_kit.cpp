/*
 * Test helpers for a KDE Plasma Wayland session, reached over the session bus and through
 * command-line tools. Portal requests go through portalRequest, which spins the event loop until a
 * coroutine fills in the Response. RemoteKeyboard and PortalShortcuts build their RemoteDesktop
 * and GlobalShortcuts sessions from those responses and close them through closeSession. KWin is
 * queried and steered by short scripts that report back over D-Bus to a temporary object; the
 * clipboard, X windows and D-Bus traffic go through wl-paste, wl-copy, xdotool and dbus-monitor,
 * run with the session's environment. Nearly every wait polls through spinUntil, so the caller's
 * event loop keeps turning while it waits.
 */
#include "wayland_kit.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryFile>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include "platform/wayland/portal_request.h"

namespace pralo::test {

namespace {

// Callers pass the short name, such as "RemoteDesktop", and this adds the portal prefix.
QString portalInterface(const QString& name) {
    return QStringLiteral("org.freedesktop.portal.") + name;
}

// A shortcut as the GlobalShortcuts interface carries it: (sa{sv}).
struct ShortcutEntry {
    // The shortcut's id, which the portal later names in Activated and Deactivated.
    QString id;
    // Outgoing, this holds description and preferred_trigger; what comes back carries
    // trigger_description.
    QVariantMap properties;
};

// Writes the entry as a D-Bus struct, so a QList of them marshals as a(sa{sv}); it must stay field
// for field in step with operator>> below.
QDBusArgument& operator<<(QDBusArgument& argument, const ShortcutEntry& entry) {
    argument.beginStructure();
    argument << entry.id << entry.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, ShortcutEntry& entry) {
    argument.beginStructure();
    argument >> entry.id >> entry.properties;
    argument.endStructure();
    return argument;
}

}  // namespace

}  // namespace pralo::test

// Q_DECLARE_METATYPE must stand outside every namespace, which is why the namespaces are closed
// and then reopened around it.
Q_DECLARE_METATYPE(pralo::test::ShortcutEntry)

namespace pralo::test {

namespace {

// The function-local static runs its initializer once per process, so constructing many
// PortalShortcuts registers the types only once.
void registerShortcutTypes() {
    static const bool registered = [] {
        qDBusRegisterMetaType<ShortcutEntry>();
        qDBusRegisterMetaType<QList<ShortcutEntry>>();
        return true;
    }();
    (void)registered;
}

// The results map holds the list as a still-marshalled QDBusArgument; any other kind of value
// yields an empty list instead of an error.
QList<ShortcutEntry> shortcutEntries(const QVariant& value) {
    QList<ShortcutEntry> entries;
    if (value.canConvert<QDBusArgument>()) value.value<QDBusArgument>() >> entries;
    return entries;
}

// Pairs each returned id with the trigger the portal describes for it; an entry without
// trigger_description gets an empty string.
QList<PortalShortcuts::Bound> boundShortcuts(const QVariantMap& results) {
    QList<PortalShortcuts::Bound> bound;
    for (const ShortcutEntry& entry : shortcutEntries(results.value(QStringLiteral("shortcuts")))) {
        bound.append(
            {entry.id, entry.properties.value(QStringLiteral("trigger_description")).toString()});
    }
    return bound;
}

// Runs a portal session method that returns no request (NotifyKeyboardKeycode, ...).
bool callPortal(const QString& interface, const QString& method, const QVariantList& arguments,
                QString* error) {
    // Blocks for up to 10 s. Only an error reply counts as failure, and the reply's arguments are
    // never read.
    QDBusMessage call = QDBusMessage::createMethodCall(portal::kService, portal::kPath,
                                                       portalInterface(interface), method);
    call.setArguments(arguments);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 10000);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        if (error) *error = method + QStringLiteral(": ") + reply.errorMessage();
        return false;
    }
    return true;
}

void closeSession(const QDBusObjectPath& session) {
    // An empty path means no session was ever opened, so nothing is sent.
    if (session.path().isEmpty()) return;
    const QDBusMessage close = QDBusMessage::createMethodCall(
        portal::kService, session.path(), QStringLiteral("org.freedesktop.portal.Session"),
        QStringLiteral("Close"));
    // The reply is not checked, so closing a session that has already gone away still returns
    // normally.
    QDBusConnection::sessionBus().call(close, QDBus::Block, 5000);
}

// A session handle from a CreateSession response (a string in the 1.x
// portals, an object path in some).
QDBusObjectPath sessionHandle(const PortalResponse& response) {
    return QDBusObjectPath(
        portal::objectPath(response.results.value(QStringLiteral("session_handle"))));
}

// Runs a KWin script that reports through `callDBus` to an object of this
// process; what it reported, or nothing when no report came in time.
class ScriptReport : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.pralo.Test.KWinReport")
public:
    // Stays empty until the script calls done; the call is delivered only while the event loop
    // runs.
    std::optional<QString> report;

public slots:
    // Q_SCRIPTABLE together with ExportScriptableSlots at registration is what makes this slot
    // callable over D-Bus.
    Q_SCRIPTABLE void done(const QString& text) { report = text; }
};

std::optional<QString> runKWinScript(const QString& body, int timeoutMs = 5000) {
    // Each call gets its own path, for example /pralo/kwin_report_3. A report that arrives late
    // from an earlier script then goes to a path no longer registered and does not fill this
    // receiver.
    static int counter = 0;
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString objectPath = QStringLiteral("/pralo/kwin_report_%1").arg(++counter);
    ScriptReport receiver;
    // Without the object on the bus the script could not report back, so the call gives up before
    // it writes anything.
    if (!bus.registerObject(objectPath, &receiver, QDBusConnection::ExportScriptableSlots)) {
        return std::nullopt;
    }
    QTemporaryFile script;
    // The .js suffix comes from the template. The file lives until this function returns, which is
    // after unloadScript.
    script.setFileTemplate(QDir::tempPath() + QStringLiteral("/pralo-kwin-XXXXXX.js"));
    // Every body is prefixed with report(text), which calls done on this connection's unique name
    // at the per-call path.
    const QString report = QStringLiteral(
                               "function report(text) { callDBus(\"%1\", \"%2\", "
                               "\"org.pralo.Test.KWinReport\", \"done\", text); }\n")
                               .arg(bus.baseService(), objectPath);
    std::optional<QString> result;
    if (script.open() && script.write((report + body).toUtf8()) > 0 && script.flush()) {
        // The file's base name is unique to each call and names the plugin, both for loading it
        // and for unloading it later.
        const QString plugin = QFileInfo(script.fileName()).baseName();
        const auto scripting = [&](const QString& method, const QVariantList& arguments) {
            QDBusMessage call = QDBusMessage::createMethodCall(
                QStringLiteral("org.kde.KWin"), QStringLiteral("/Scripting"),
                QStringLiteral("org.kde.kwin.Scripting"), method);
            call.setArguments(arguments);
            return bus.call(call, QDBus::Block, 5000);
        };
        // start is sent only when loadScript gave a normal reply; the value that reply carries is
        // not used.
        if (scripting(QStringLiteral("loadScript"), {script.fileName(), plugin}).type() ==
            QDBusMessage::ReplyMessage) {
            scripting(QStringLiteral("start"), {});
            // spinUntil processes events, and that is how the script's incoming done call reaches
            // the receiver.
            if (spinUntil([&] { return receiver.report.has_value(); }, timeoutMs)) {
                result = receiver.report;
            }
            // Unloaded whether or not a report came, so the scripts of earlier calls do not pile
            // up in KWin.
            scripting(QStringLiteral("unloadScript"), {plugin});
        }
    }
    // Unregistered before the stack-allocated receiver is destroyed.
    bus.unregisterObject(objectPath);
    return result;
}

// Runs a tool of the Wayland session to its end; its exit code (-1: it did
// not run, or did not end within `timeoutMs`).
int runInSession(const QString& program, const QStringList& arguments, QByteArray* output,
                 int timeoutMs = 10000) {
    // The tool inherits the Wayland session's variables, built on waylandSessionEnvironment's
    // default base.
    QProcess process;
    process.setProcessEnvironment(waylandSessionEnvironment());
    process.start(program, arguments);
    if (!process.waitForStarted(5000)) return -1;
    // Polls with the event loop running instead of blocking in waitForFinished. On timeout the
    // process is killed and reaped, and output is left untouched.
    if (!spinUntil([&] { return process.state() == QProcess::NotRunning; }, timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    if (output) *output = process.readAllStandardOutput();
    // A crash also gives -1, so callers that compare the result with 0 treat not starting, timing
    // out and crashing alike.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

}  // namespace

bool waylandSessionUp() {
    const QString socket = qEnvironmentVariable("PRALO_WAYLAND_DISPLAY");
    // Up only when the Wayland socket path exists and both the X display and the bus address are
    // set.
    return !socket.isEmpty() && QFileInfo(socket).exists() &&
           !qEnvironmentVariableIsEmpty("PRALO_WAYLAND_X_DISPLAY") &&
           !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS");
}

QProcessEnvironment waylandSessionEnvironment(QProcessEnvironment base) {
    base.insert(QStringLiteral("WAYLAND_DISPLAY"), qEnvironmentVariable("PRALO_WAYLAND_DISPLAY"));
    base.insert(QStringLiteral("DISPLAY"), qEnvironmentVariable("PRALO_WAYLAND_X_DISPLAY"));
    base.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    base.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"));
    // Dropped so that a Qt program picks its platform from WAYLAND_DISPLAY and XDG_SESSION_TYPE
    // instead of an inherited setting.
    base.remove(QStringLiteral("QT_QPA_PLATFORM"));
    return base;
}

std::optional<PortalResponse> portalRequest(const QString& interface, const QString& method,
                                            const QVariantList& arguments, QVariantMap options,
                                            QString* error, int timeoutMs) {
    // Shared with the request, which may still answer after we gave up.
    auto answer = std::make_shared<std::optional<portal::Response>>();
    // The coroutine writes through its own copy of the shared_ptr, so a response that arrives
    // after a timeout still has somewhere valid to go.
    auto run = [](std::shared_ptr<std::optional<portal::Response>> into, QString interface,
                  QString method, QVariantList arguments) -> QCoro::Task<> {
        *into = co_await portal::request(QDBusConnection::sessionBus(), std::move(interface),
                                         std::move(method), std::move(arguments));
    };
    // The options map is appended as the last argument. For example, SelectDevices gets [session,
    // {types: 1}].
    auto task = run(answer, portalInterface(interface), method, QVariantList(arguments) << options);
    // The coroutine moves forward only as events are processed, and this spinning processes them.
    if (!spinUntil([&] { return answer->has_value(); }, timeoutMs)) {
        if (error) *error = method + QStringLiteral(": no response");
        return std::nullopt;
    }
    const portal::Response& response = **answer;
    if (!response.error.isEmpty()) {
        if (error) *error = method + QStringLiteral(": ") + response.error;
        return std::nullopt;
    }
    // A nonzero code still returns the response; only the message is recorded, and callers check
    // code themselves.
    if (error && response.code != 0) {
        *error = method + QStringLiteral(": response %1").arg(response.code);
    }
    return PortalResponse{response.code, response.results};
}

// --- RemoteKeyboard ---------------------------------------------------------

RemoteKeyboard::~RemoteKeyboard() {
    // Keys still held are released before the session closes, so none stays pressed in the
    // compositor after the test.
    releaseAll();
    closeSession(session_);
}

// A repeat call on an open keyboard does nothing. Otherwise it runs CreateSession, then
// SelectDevices, then Start, and every step must answer with code 0.
bool RemoteKeyboard::open() {
    if (isOpen()) return true;
    const QString interface = QStringLiteral("RemoteDesktop");
    const auto created = portalRequest(
        interface, QStringLiteral("CreateSession"), {},
        {{QStringLiteral("session_handle_token"), portal::nextToken(QStringLiteral("keyboard"))}},
        &error_);
    // No session handle exists yet here, so there is nothing to close.
    if (!created || created->code != 0) return false;
    const QDBusObjectPath session = sessionHandle(*created);
    const auto selected =
        portalRequest(interface, QStringLiteral("SelectDevices"), {QVariant::fromValue(session)},
                      {{QStringLiteral("types"), uint(1)}}, &error_);  // 1: keyboard
    // Start is tried only when SelectDevices succeeded; its second argument is the empty
    // parent-window identifier.
    const auto started = selected && selected->code == 0
                             ? portalRequest(interface, QStringLiteral("Start"),
                                             {QVariant::fromValue(session), QString()}, {}, &error_)
                             : std::nullopt;
    // Any failure after CreateSession closes the half-built session, leaving error_ with the
    // step's message.
    if (!started || started->code != 0) {
        closeSession(session);
        return false;
    }
    // The granted devices form a bitmask: devices=3 passes this test, while devices=2 fails it.
    if (!(started->results.value(QStringLiteral("devices")).toUInt() & 1u)) {
        error_ = QStringLiteral("Start: no keyboard granted");
        closeSession(session);
        return false;
    }
    // session_ is assigned only here, so it stays empty on every failure path.
    session_ = session;
    return true;
}

bool RemoteKeyboard::reopen() {
    // Held keys are forgotten without being released, because the old session they were pressed in
    // is closed next.
    held_.clear();
    closeSession(session_);
    session_ = QDBusObjectPath();
    return open();
}

bool RemoteKeyboard::send(int key, bool pressed) {
    if (!isOpen()) {
        error_ = QStringLiteral("no session");
        return false;
    }
    // Sends the evdev keycode with state 1 for a press and 0 for a release, and an empty options
    // map.
    return callPortal(QStringLiteral("RemoteDesktop"), QStringLiteral("NotifyKeyboardKeycode"),
                      {QVariant::fromValue(session_), QVariantMap(), key, uint(pressed ? 1 : 0)},
                      &error_);
}

bool RemoteKeyboard::press(int key) {
    if (!send(key, true)) return false;
    // Removing before appending keeps held_ free of duplicates and ordered by last press. Pressing
    // 29, 42, then 29 again leaves [42, 29].
    held_.removeAll(key);
    held_.append(key);
    return true;
}

bool RemoteKeyboard::release(int key) {
    if (!send(key, false)) return false;
    // Removed only when the release was sent, so a failed release stays in held_ for releaseAll.
    held_.removeAll(key);
    return true;
}

bool RemoteKeyboard::tap(int key) {
    return press(key) && release(key);
}

bool RemoteKeyboard::chord(const QList<int>& keys) {
    // Presses every key in order, then releases them in reverse, with no pause between.
    return hold(keys, 0);
}

bool RemoteKeyboard::hold(const QList<int>& keys, int ms) {
    bool ok = true;
    // press runs before && ok, so every key is still tried after a failure. With keys {29, 47} the
    // order is press 29, press 47, release 47, release 29.
    for (int key : keys) ok = press(key) && ok;
    if (ms > 0) spin(ms);
    for (auto key = keys.crbegin(); key != keys.crend(); ++key) ok = release(*key) && ok;
    return ok;
}

bool RemoteKeyboard::releaseAll() {
    bool ok = true;
    while (!held_.isEmpty()) {
        // takeLast lets go in reverse press order. Keys leave held_ even when sending fails, so
        // held_ always ends empty.
        const int key = held_.takeLast();
        ok = send(key, false) && ok;
    }
    return ok;
}

// Queues one release per held key without waiting for any reply; the result says only whether the
// bus took each message.
bool RemoteKeyboard::releaseAllWithoutWaiting() {
    if (!isOpen()) {
        error_ = QStringLiteral("no session");
        return false;
    }
    bool sent = true;
    while (!held_.isEmpty()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            portal::kService, portal::kPath, portalInterface(QStringLiteral("RemoteDesktop")),
            QStringLiteral("NotifyKeyboardKeycode"));
        // The same call send makes, with state 0, but never blocking on the portal's answer.
        call.setArguments({QVariant::fromValue(session_), QVariantMap(), held_.takeLast(), 0u});
        sent = QDBusConnection::sessionBus().send(call) && sent;
    }
    return sent;
}

// --- clipboard ----------------------------------------------------------------

// KWin tells a new data-control client nothing while the clipboard is
// empty, and wl-paste waits for ever to hear what it holds: an answer that
// does not come within this counts as an empty clipboard.
constexpr int kEmptyClipboardMs = 3000;

std::optional<QByteArray> waylandClipboard(const QString& mime) {
    QByteArray content;
    // --no-newline keeps the bytes exactly as offered, so they compare equal to what set wrote. A
    // failed or timed-out wl-paste gives nullopt.
    if (runInSession(QStringLiteral("wl-paste"),
                     {QStringLiteral("--no-newline"), QStringLiteral("--type"), mime}, &content,
                     kEmptyClipboardMs) != 0) {
        return std::nullopt;
    }
    return content;
}

QStringList waylandClipboardTypes() {
    QByteArray types;
    if (runInSession(QStringLiteral("wl-paste"), {QStringLiteral("--list-types")}, &types,
                     kEmptyClipboardMs) != 0) {
        return {};
    }
    // wl-paste lists one MIME type per line; any failure or timeout gives an empty list.
    return QString::fromUtf8(types).split(u'\n', Qt::SkipEmptyParts);
}

WaylandClipboardOwner::~WaylandClipboardOwner() {
    clear();
}

bool WaylandClipboardOwner::set(const QByteArray& data, const QString& mime) {
    // Only one copier runs at a time: an earlier one is stopped first.
    clear();
    copier_ = std::make_unique<QProcess>();
    copier_->setProcessEnvironment(waylandSessionEnvironment());
    // The copier's stderr goes to the test's own; its stdout stays with the QProcess and is never
    // read.
    copier_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // In the foreground it serves the clipboard until it is replaced or
    // killed, and never outlives the test as a stray daemon.
    copier_->start(QStringLiteral("wl-copy"),
                   {QStringLiteral("--foreground"), QStringLiteral("--type"), mime});
    if (!copier_->waitForStarted(5000)) return false;
    copier_->write(data);
    // Closing stdin gives wl-copy its end of input, so it knows the whole content.
    copier_->closeWriteChannel();
    // Offered once another client reads it back.
    return spinUntil([&] { return waylandClipboard(mime) == data; }, 5000);
}

qint64 WaylandClipboardOwner::pid() const {
    // 0 when no copier runs.
    return copier_ ? copier_->processId() : 0;
}

void WaylandClipboardOwner::clear() {
    if (!copier_) return;
    // A stopped copier goes too.
    ::kill(pid_t(copier_->processId()), SIGCONT);
    // Killed and given up to 3 s to exit before the QProcess is destroyed.
    if (copier_->state() != QProcess::NotRunning) {
        copier_->kill();
        copier_->waitForFinished(3000);
    }
    copier_.reset();
}

// --- KWin windows ---------------------------------------------------------------

std::optional<QList<KWinWindow>> kwinWindows() {
    // Each client KWin lists becomes a JSON object holding its pid, caption, class, frame
    // geometry, whether it is active and whether it is a normal window; String() turns the class
    // into a plain JSON string.
    const std::optional<QString> report = runKWinScript(QStringLiteral(R"(
var windows = [];
var clients = workspace.clientList();
for (var i = 0; i < clients.length; ++i) {
    var c = clients[i];
    var g = c.frameGeometry;
    windows.push({pid: c.pid, caption: c.caption, resourceClass: String(c.resourceClass),
                  x: g.x, y: g.y, width: g.width, height: g.height,
                  active: c.active, normal: c.normalWindow});
}
report(JSON.stringify(windows));
)"));
    // nullopt only when no report came. Text that does not parse as a JSON array gives an empty
    // list.
    if (!report) return std::nullopt;
    QList<KWinWindow> windows;
    for (const QJsonValue& value : QJsonDocument::fromJson(report->toUtf8()).array()) {
        const QJsonObject o = value.toObject();
        // The fields are listed in KWinWindow's member order: pid, caption, resourceClass,
        // geometry, active, normal.
        windows.append({o.value(u"pid").toInteger(), o.value(u"caption").toString(),
                        o.value(u"resourceClass").toString(),
                        QRect(o.value(u"x").toInt(), o.value(u"y").toInt(),
                              o.value(u"width").toInt(), o.value(u"height").toInt()),
                        o.value(u"active").toBool(), o.value(u"normal").toBool()});
    }
    return windows;
}

QList<KWinWindow> kwinWindowsOf(qint64 pid) {
    QList<KWinWindow> mine;
    // A script that failed reads as no windows, so callers cannot tell a failure from a process
    // without windows.
    for (const KWinWindow& window : kwinWindows().value_or(QList<KWinWindow>())) {
        if (window.pid == pid) mine.append(window);
    }
    return mine;
}

QList<QRect> xwaylandWindowsOf(qint64 pid) {
    QByteArray ids;
    // Lists the ids of the process's visible X windows, one per line; the exit code is ignored, so
    // a failed search just gives no ids.
    runInSession(QStringLiteral("xdotool"),
                 {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                  QStringLiteral("--pid"), QString::number(pid)},
                 &ids);
    QList<QRect> windows;
    for (const QByteArray& id : ids.split('\n')) {
        if (id.trimmed().isEmpty()) continue;
        QByteArray shell;
        runInSession(QStringLiteral("xdotool"),
                     {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"),
                      QString::fromLatin1(id.trimmed())},
                     &shell);
        QRect rect;
        // getwindowgeometry --shell prints KEY=VALUE lines, and only X, Y, WIDTH and HEIGHT are
        // kept. For example, WIDTH=640 gives setWidth(640), while lines such as WINDOW= or SCREEN=
        // change nothing.
        for (const QByteArray& line : shell.split('\n')) {
            const QByteArray key = line.split('=').value(0);
            const int value = line.split('=').value(1).toInt();
            if (key == "X") rect.moveLeft(value);
            if (key == "Y") rect.moveTop(value);
            if (key == "WIDTH") rect.setWidth(value);
            if (key == "HEIGHT") rect.setHeight(value);
        }
        windows.append(rect);
    }
    return windows;
}

// Both phases share one timeout. The first repeats the script until a normal window of pid becomes
// the active client; the second waits until KWin reports that window as active.
bool activateWindowOf(qint64 pid, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    // The window may still be on its way to KWin: asked until it is there.
    const bool found = spinUntil(
        [&] {
            // The pid goes straight into the script text through %1, and only a normal window is
            // chosen.
            return runKWinScript(QStringLiteral(R"(
var clients = workspace.clientList();
var found = false;
for (var i = 0; i < clients.length && !found; ++i) {
    if (clients[i].pid == %1 && clients[i].normalWindow) {
        workspace.activeClient = clients[i];
        found = true;
    }
}
report(found ? "yes" : "no");
)")
                                     .arg(pid)) == QStringLiteral("yes");
        },
        timeoutMs);
    if (!found) return false;
    return spinUntil(
        [&] {
            for (const KWinWindow& window : kwinWindowsOf(pid)) {
                if (window.active) return true;
            }
            return false;
        },
        std::max<qint64>(0, timeoutMs - clock.elapsed()));
}

// --- screenshots and a terminal -------------------------------------------------

QImage kwinScreenshot(const QRect& area) {
    int fds[2];
    // The write end goes to KWin as a file descriptor, and the read end stays here.
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    QDBusMessage call;
    const QString path = QStringLiteral("/org/kde/KWin/ScreenShot2");
    const QString interface = QStringLiteral("org.kde.KWin.ScreenShot2");
    const QVariantMap options = {{QStringLiteral("native-resolution"), true}};
    // An empty area captures the whole workspace; otherwise exactly that rectangle.
    if (area.isEmpty()) {
        call = QDBusMessage::createMethodCall(QStringLiteral("org.kde.KWin"), path, interface,
                                              QStringLiteral("CaptureWorkspace"));
        call << options << QVariant::fromValue(QDBusUnixFileDescriptor(fds[1]));
    } else {
        call = QDBusMessage::createMethodCall(QStringLiteral("org.kde.KWin"), path, interface,
                                              QStringLiteral("CaptureArea"));
        call << area.x() << area.y() << uint(area.width()) << uint(area.height()) << options
             << QVariant::fromValue(QDBusUnixFileDescriptor(fds[1]));
    }
    // Asynchronous, so that this thread can drain the pipe while the reply is still pending.
    QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(call, 10000);
    ::close(fds[1]);
    // KWin answers with the image's size and writes the pixels from a
    // thread of its own (the call keeps a copy of the pipe's end, so no end
    // of file comes while it lives).
    QByteArray data;
    QVariantMap results;
    qsizetype expected = -1;
    QElapsedTimer clock;
    clock.start();
    // The loop runs until the expected byte count is known and reached, or for 10 s. Each pass
    // waits up to 10 ms for data, reads up to 64 KiB and processes events so the reply can arrive.
    while ((expected < 0 || data.size() < expected) && clock.elapsed() < 10000) {
        pollfd poller{fds[0], POLLIN, 0};
        if (::poll(&poller, 1, 10) > 0) {
            char buffer[65536];
            const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
            if (got > 0) data.append(buffer, got);
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        if (expected < 0 && pending.isFinished()) {
            // A failed call ends the loop, and the size check below then returns an empty image.
            if (pending.isError()) break;
            results = qdbus_cast<QVariantMap>(pending.reply().arguments().value(0));
            // The pixel count comes from the reply: a stride of 7680 bytes and a height of 1080
            // give 8294400 bytes to read.
            expected = qsizetype(results.value(QStringLiteral("stride")).toInt()) *
                       results.value(QStringLiteral("height")).toInt();
        }
    }
    ::close(fds[0]);
    const int width = results.value(QStringLiteral("width")).toInt();
    const int height = results.value(QStringLiteral("height")).toInt();
    const int stride = results.value(QStringLiteral("stride")).toInt();
    // The format number is taken directly as a QImage::Format value.
    const auto format =
        static_cast<QImage::Format>(results.value(QStringLiteral("format")).toInt());
    // A missing size, a failed call or a short read gives an empty image.
    if (width <= 0 || height <= 0 || expected <= 0 || data.size() < expected) return {};
    // QImage only wraps data's buffer; copy() makes the image own its pixels, so it outlives the
    // local QByteArray.
    return QImage(reinterpret_cast<const uchar*>(data.constData()), width, height, stride, format)
        .copy();
}

FootTerminal::~FootTerminal() {
    // Asks the terminal to end first, and kills it only when it has not exited within 3 s.
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(3000)) {
        process_.kill();
        process_.waitForFinished(3000);
    }
}

bool FootTerminal::start(int timeoutMs) {
    // Without a valid folder there is nowhere for the received file, so the terminal is not
    // started.
    if (!folder_.isValid()) return false;
    QProcessEnvironment environment = waylandSessionEnvironment();
    // Preloads the library PRALO_OUTPUT_SIZE_SHIM names into the terminal.
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(PRALO_OUTPUT_SIZE_SHIM));
    process_.setProcessEnvironment(environment);
    // The terminal's own output is discarded; what it receives goes to the file instead.
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.setStandardErrorFile(QProcess::nullDevice());
    // The file's name reaches the shell as its $0, never as code.
    process_.start(QStringLiteral("foot"), {QStringLiteral("sh"), QStringLiteral("-c"),
                                            QStringLiteral("stty raw -echo && exec cat > \"$0\""),
                                            folder_.filePath(QStringLiteral("received"))});
    // Ready only once one of foot's windows is active and cat's redirection has created the file,
    // which happens only after stty succeeded.
    if (!process_.waitForStarted(timeoutMs)) return false;
    return spinUntil(
        [&] {
            for (const KWinWindow& window : kwinWindowsOf(pid())) {
                if (window.active) return QFile::exists(folder_.filePath("received"));
            }
            return false;
        },
        timeoutMs);
}

QByteArray FootTerminal::received() const {
    QFile file(folder_.filePath(QStringLiteral("received")));
    // Empty when the file cannot be opened, for example before start.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool restartSessionService(QDBusConnection bus, const QString& name,
                           const QProcessEnvironment& environment, bool startAgain) {
    QDBusConnectionInterface* daemon = bus.interface();
    if (!daemon) return false;
    // Looks up the pid of the name's current owner; an invalid reply or pid 0 means there is
    // nothing to restart, and the call fails.
    const QDBusReply<uint> pid = daemon->servicePid(name);
    if (!pid.isValid() || pid.value() == 0) return false;
    // What the bus gives the program it starts next.
    qDBusRegisterMetaType<QMap<QString, QString>>();
    QMap<QString, QString> activation;
    for (const QString& variable : environment.keys())
        activation.insert(variable, environment.value(variable));
    QDBusMessage update = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("UpdateActivationEnvironment"));
    update << QVariant::fromValue(activation);
    // The bus's activation environment is updated before the kill, so the next instance the bus
    // starts gets these variables.
    if (bus.call(update, QDBus::Block, 5000).type() != QDBusMessage::ReplyMessage) return false;
    if (::kill(static_cast<pid_t>(pid.value()), SIGTERM) != 0) return false;
    // Waits up to 10 s for the name to leave the bus, so the wait for it to return cannot see the
    // old owner.
    if (!spinUntil([&] { return !daemon->isServiceRegistered(name).value(); }, 10000)) return false;
    if (!startAgain) return true;
    // Answered once it owns its name (or already did, started by a call).
    daemon->startService(name);
    return spinUntil([&] { return daemon->isServiceRegistered(name).value(); }, 15000);
}

namespace {

// The Wayland session's variables, as the session's bus gives them to what it starts.
QProcessEnvironment activationEnvironment(const QStringList& extra = {}) {
    // Only these four session variables go in, plus each extra NAME=value.
    const QProcessEnvironment session = waylandSessionEnvironment();
    QProcessEnvironment activation;
    for (const char* name :
         {"WAYLAND_DISPLAY", "DISPLAY", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP"})
        activation.insert(QString::fromLatin1(name), session.value(QString::fromLatin1(name)));
    for (const QString& assignment : extra)
        activation.insert(assignment.section(u'=', 0, 0), assignment.section(u'=', 1));
    return activation;
}

}  // namespace

bool stopDesktopPortal() {
    // Not started again: the portal stays down until a call makes the bus start it with the
    // updated environment.
    return restartSessionService(QDBusConnection::sessionBus(), portal::kService,
                                 activationEnvironment(), false);
}

bool restartPortalBackEnd() {
    // KDE's back end draws its dialogs on the compositor's own display.
    return restartSessionService(
        QDBusConnection::sessionBus(), QStringLiteral("org.freedesktop.impl.portal.desktop.kde"),
        activationEnvironment({QStringLiteral("QT_QPA_PLATFORM=wayland")}), true);
}

// --- GlobalShortcuts ------------------------------------------------------------

bool forgetPortalShortcuts(const QString& token) {
    // KDE's portal registers a session's shortcuts as a kglobalaccel
    // component named after its token.
    QDBusConnection bus = QDBusConnection::sessionBus();
    // First asks the token's component which shortcut names it has.
    const QString service = QStringLiteral("org.kde.kglobalaccel");
    const QDBusMessage names =
        bus.call(QDBusMessage::createMethodCall(service, QStringLiteral("/component/") + token,
                                                QStringLiteral("org.kde.kglobalaccel.Component"),
                                                QStringLiteral("shortcutNames")),
                 QDBus::Block, 5000);
    if (names.type() != QDBusMessage::ReplyMessage) {
        // An unknown object means no component exists for this token, which counts as nothing to
        // forget. Any other error fails.
        return names.errorName() == u"org.freedesktop.DBus.Error.UnknownObject";
    }
    bool forgotten = true;
    for (const QString& name : names.arguments().value(0).toStringList()) {
        QDBusMessage unregister = QDBusMessage::createMethodCall(
            service, QStringLiteral("/kglobalaccel"), QStringLiteral("org.kde.KGlobalAccel"),
            QStringLiteral("unregister"));
        unregister.setArguments({token, name});
        const QDBusMessage reply = bus.call(unregister, QDBus::Block, 5000);
        // Every name is still unregistered after a failure, because bus.call runs before this
        // line. The result is true only when each reply said true.
        forgotten = forgotten && reply.type() == QDBusMessage::ReplyMessage &&
                    reply.arguments().value(0).toBool();
    }
    return forgotten;
}

PortalShortcuts::PortalShortcuts() {
    // The types are registered before bind marshals any entry.
    registerShortcutTypes();
    clock_.start();
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString interface = portalInterface(QStringLiteral("GlobalShortcuts"));
    // Connected for every session before any bind, so signals from the first session are caught;
    // the slots keep only those of session_.
    bus.connect(portal::kService, portal::kPath, interface, QStringLiteral("Activated"), this,
                SLOT(onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    bus.connect(portal::kService, portal::kPath, interface, QStringLiteral("Deactivated"), this,
                SLOT(onDeactivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
}

PortalShortcuts::~PortalShortcuts() {
    close();
}

std::optional<QList<PortalShortcuts::Bound>> PortalShortcuts::bind(
    const QString& token, const QList<Shortcut>& shortcuts) {
    // Any earlier session is closed, so at most one is open.
    close();
    QList<ShortcutEntry> entries;
    for (const Shortcut& shortcut : shortcuts) {
        // Each shortcut is sent with its description and preferred trigger.
        entries.append({shortcut.id,
                        {{QStringLiteral("description"), shortcut.description},
                         {QStringLiteral("preferred_trigger"), shortcut.preferredTrigger}}});
    }
    const QString interface = QStringLiteral("GlobalShortcuts");
    // The token is also the session handle token, and forgetPortalShortcuts looks up KWin's
    // component by this token.
    const auto created =
        portalRequest(interface, QStringLiteral("CreateSession"), {},
                      {{QStringLiteral("session_handle_token"), token},
                       {QStringLiteral("shortcuts"), QVariant::fromValue(entries)}},
                      &error_);
    // A failure here leaves session_ as it was after close(), which is empty.
    if (!created || created->code != 0) return std::nullopt;
    session_ = sessionHandle(*created);
    // The empty string is the parent-window identifier.
    const auto bound = portalRequest(
        interface, QStringLiteral("BindShortcuts"),
        {QVariant::fromValue(session_), QVariant::fromValue(entries), QString()}, {}, &error_);
    // session_ stays set when binding fails, so close() or the destructor still ends the session.
    if (!bound || bound->code != 0) return std::nullopt;
    return boundShortcuts(bound->results);
}

std::optional<QList<PortalShortcuts::Bound>> PortalShortcuts::list() {
    // Lists the shortcuts as the portal has them bound for the current session.
    const auto listed =
        portalRequest(QStringLiteral("GlobalShortcuts"), QStringLiteral("ListShortcuts"),
                      {QVariant::fromValue(session_)}, {}, &error_);
    if (!listed || listed->code != 0) return std::nullopt;
    return boundShortcuts(listed->results);
}

void PortalShortcuts::close() {
    // closeSession skips an empty path, so calling close twice is harmless.
    closeSession(session_);
    session_ = QDBusObjectPath();
}

// Counts one id and one direction since construction; two presses and releases of one shortcut
// give count(id, true) == 2.
int PortalShortcuts::count(const QString& id, bool activated) const {
    int n = 0;
    for (const Event& event : events_) {
        if (event.id == id && event.activated == activated) ++n;
    }
    return n;
}

void PortalShortcuts::onActivated(const QDBusObjectPath& session, const QString& id, qulonglong,
                                  const QVariantMap&) {
    // Time is in milliseconds since construction. close and bind do not clear events_, so counts
    // span sessions.
    if (session == session_) events_.append({id, true, clock_.elapsed()});
}

void PortalShortcuts::onDeactivated(const QDBusObjectPath& session, const QString& id, qulonglong,
                                    const QVariantMap&) {
    if (session == session_) events_.append({id, false, clock_.elapsed()});
}

// --- BusMonitor ---------------------------------------------------------------

BusMonitor::~BusMonitor() {
    // Killed outright, then given up to 3 s to exit.
    if (monitor_.state() == QProcess::NotRunning) return;
    monitor_.kill();
    monitor_.waitForFinished(3000);
}

bool BusMonitor::start(const QString& address, const QStringList& rules) {
    // Line by line as the monitor prints, not in a pipe's blocks.
    QStringList bus = {QStringLiteral("--session")};
    // An empty address means the session bus; otherwise the given bus address.
    if (!address.isEmpty()) bus = {QStringLiteral("--address"), address};
    // stdbuf -oL makes dbus-monitor's output line-buffered.
    monitor_.start(QStringLiteral("stdbuf"),
                   QStringList{QStringLiteral("-oL"), QStringLiteral("dbus-monitor")} + bus + rules);
    if (!monitor_.waitForStarted(5000)) return false;
    // Its own name goes once it has become a monitor.
    QByteArray seen;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 5000) {
        monitor_.waitForReadyRead(50);
        // Output read while waiting is consumed here, so read() later returns only what came after
        // start.
        seen += monitor_.readAllStandardOutput();
        if (seen.contains("member=NameLost")) return true;
        if (monitor_.state() == QProcess::NotRunning) return false;
    }
    return false;
}

QByteArray BusMonitor::read() {
    // Returns only what arrived since the last read or start.
    return monitor_.readAllStandardOutput();
}

// --- PortalKeyWatch ----------------------------------------------------------

bool PortalKeyWatch::start(const QString& address) {
    // The match rule takes NotifyKeyboardKeycode calls on any interface, so calls to the portal,
    // to its back end and to mutter are all recorded.
    return monitor_.start(address,
                          {QStringLiteral("type='method_call',member='NotifyKeyboardKeycode'")});
}

qint64 PortalKeyWatch::nowUs() {
    // Wall-clock microseconds since the epoch, the same unit as atUs.
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

const QList<PortalKeyWatch::Key>& PortalKeyWatch::keys() {
    // Complete calls are parsed and appended; keys_ only grows, so indices stay valid between
    // calls.
    pending_ += monitor_.read();
    parse();
    return keys_;
}

// Searches from index from, so keys seen earlier are skipped, and gives the first match's atUs;
// nullopt on timeout. Taking from as keys().size() just before pressing looks only at new keys.
std::optional<qint64> PortalKeyWatch::waitFor(qsizetype from,
                                              const std::function<bool(const Key&)>& matches,
                                              int timeoutMs) {
    std::optional<qint64> at;
    spinUntil(
        [&] {
            const QList<Key>& seen = keys();
            for (qsizetype i = from; i < seen.size() && !at; ++i) {
                if (matches(seen[i])) at = seen[i].atUs;
            }
            return at.has_value();
        },
        timeoutMs);
    return at;
}

void PortalKeyWatch::parse() {
    // One call: a header line, then its arguments, each on a line of its own
    // ("   object path ...", "   array [", "   ]", "   int32 29", "   uint32 1"
    // to the portal or its back end; "   uint32 29", "   boolean true" to
    // mutter's session).
    while (true) {
        // Each early return leaves pending_ as it is, so a call still arriving is parsed once its
        // last line is in.
        const qsizetype start = pending_.indexOf("method call time=");
        if (start < 0) return;
        const qsizetype headerEnd = pending_.indexOf('\n', start);
        if (headerEnd < 0) return;
        const QByteArray header = pending_.mid(start, headerEnd - start);
        const bool toMutter = header.contains("interface=org.gnome.Mutter.RemoteDesktop.Session");
        // A call ends with its press state: a uint32 for portal calls, a boolean for mutter.
        const qsizetype last = pending_.indexOf(toMutter ? "boolean " : "uint32 ", headerEnd);
        if (last < 0) return;
        const qsizetype end = pending_.indexOf('\n', last);
        if (end < 0) return;
        const QByteArray call = pending_.mid(start, end - start);
        // Drops everything up to the end of this call, including any text before its header.
        pending_.remove(0, end + 1);
        Key key;
        const qsizetype timeAt = header.indexOf("time=") + 5;
        const QByteArray time = header.mid(timeAt, header.indexOf(' ', timeAt) - timeAt);
        const QList<QByteArray> parts = time.split('.');
        // time=12.5 splits into "12" and "5"; padding gives "500000", so atUs = 12*1000000 +
        // 500000 = 12500000.
        key.atUs = parts.value(0).toLongLong() * 1000000 +
                   parts.value(1).leftJustified(6, '0').toLongLong();
        key.toBackEnd = header.contains("interface=org.freedesktop.impl.portal.RemoteDesktop");
        key.toMutter = toMutter;
        if (toMutter) {
            // For mutter, the session is the header's path=, up to the next ';'.
            const qsizetype pathAt = header.indexOf("path=") + 5;
            key.session =
                QString::fromUtf8(header.mid(pathAt, header.indexOf(';', pathAt) - pathAt));
        }
        // Each argument line after the header: an object path gives the session without its
        // quotes, int32 gives the code, mutter's uint32 gives the code, any other uint32 means
        // pressed when it is 1, and a boolean means pressed when it is true.
        for (const QByteArray& raw : call.split('\n').mid(1)) {
            const QByteArray line = raw.trimmed();
            if (line.startsWith("object path ")) {
                key.session = QString::fromUtf8(line.mid(12)).remove(u'"');
            } else if (line.startsWith("int32 ")) {
                key.code = line.mid(6).toInt();
            } else if (line.startsWith("uint32 ") && toMutter) {
                key.code = line.mid(7).toInt();
            } else if (line.startsWith("uint32 ")) {
                key.pressed = line.mid(7).toUInt() == 1;
            } else if (line.startsWith("boolean ")) {
                key.pressed = line.mid(8) == "true";
            }
        }
        keys_.append(key);
    }
}

}  // namespace pralo::test

#include "wayland_kit.moc"
