/*
 * Drives a separate headless GNOME session for integration tests. It builds the session's process
 * environment, keeps one named connection to the session's bus, and calls the kit's shell
 * extension on that bus through callKit for windows, keys, clicks, notifications, banners and
 * launch data. Other helpers run programs inside the session (gsettings, the accessibility helper)
 * and wait for them with spinUntil. The remote-desktop question is answered in a fixed order: wait
 * until the dialog holds still and shows its Share button, turn the switch on if it is not, wait
 * until Share turns blue, then click Share and wait for the window to go.
 */
#include "gnome_kit.h"

#include "wayland_kit.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

namespace pralo::test {

namespace {

const QString kKitService = QStringLiteral("org.tandril.TestKit");
const QString kKitPath = QStringLiteral("/org/tandril/TestKit");
const QString kKitInterface = QStringLiteral("org.tandril.TestKit");
const QString kMediaKeys = QStringLiteral("org.gnome.settings-daemon.plugins.media-keys");
// A relocatable schema: it is used as kCustomShortcut + ':' + path, one path per custom shortcut.
const QString kCustomShortcut =
    QStringLiteral("org.gnome.settings-daemon.plugins.media-keys.custom-keybinding");

// Each kit call blocks for up to 10 s. A failed or timed-out call comes back as an error message,
// which is why every caller checks for ReplyMessage before it reads arguments.
QDBusMessage callKit(const QString& method, const QVariantList& arguments = {}) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(kKitService, kKitPath, kKitInterface, method);
    call.setArguments(arguments);
    return gnomeBus().call(call, QDBus::Block, 10000);
}

// The target arguments that point pralo_gnome_a11y at the shell's own accessible tree, where the
// top bar's controls are found.
QStringList shellApp() {
    return {QStringLiteral("--app"), QStringLiteral("gnome-shell")};
}

}  // namespace

// True only when the Wayland socket path is set and that file exists, and the session's bus
// address and Xwayland display are both set. The XAUTHORITY and folder variables are not checked.
bool gnomeSessionUp() {
    const QString socket = qEnvironmentVariable("PRALO_GNOME_WAYLAND_DISPLAY");
    return !socket.isEmpty() && QFileInfo(socket).exists() &&
           !qEnvironmentVariableIsEmpty("PRALO_GNOME_BUS") &&
           !qEnvironmentVariableIsEmpty("PRALO_GNOME_X_DISPLAY");
}

// Each insert replaces what `base` already had under that name, so the session's values win over
// the caller's. A folder variable keeps its base value when its PRALO_GNOME_ counterpart is unset.
QProcessEnvironment gnomeSessionEnvironment(QProcessEnvironment base) {
    base.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                qEnvironmentVariable("PRALO_GNOME_BUS"));
    base.insert(QStringLiteral("WAYLAND_DISPLAY"),
                qEnvironmentVariable("PRALO_GNOME_WAYLAND_DISPLAY"));
    base.insert(QStringLiteral("DISPLAY"), qEnvironmentVariable("PRALO_GNOME_X_DISPLAY"));
    base.insert(QStringLiteral("XAUTHORITY"), qEnvironmentVariable("PRALO_GNOME_XAUTHORITY"));
    // The session's folders: its settings (dconf reads its database from
    // the user's configuration folder, and learns of changes in the runtime
    // folder), and the state folder where a program started by the session
    // (a custom shortcut's command) finds what another left there.
    for (const auto& [variable, session] :
         {std::pair{"XDG_CONFIG_HOME", "PRALO_GNOME_CONFIG_HOME"},
          std::pair{"XDG_STATE_HOME", "PRALO_GNOME_STATE_HOME"},
          std::pair{"XDG_RUNTIME_DIR", "PRALO_GNOME_RUNTIME_DIR"}}) {
        if (qEnvironmentVariableIsSet(session)) {
            base.insert(QString::fromLatin1(variable), qEnvironmentVariable(session));
        }
    }
    base.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    base.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
    base.remove(QStringLiteral("QT_QPA_PLATFORM"));
    return base;
}

// The connection is kept under a fixed name. Once it is connected, later calls get that same
// connection back instead of opening another.
QDBusConnection gnomeBus() {
    static const QString name = QStringLiteral("pralo-test-gnome");
    QDBusConnection bus(name);
    if (bus.isConnected()) return bus;
    return QDBusConnection::connectToBus(qEnvironmentVariable("PRALO_GNOME_BUS"), name);
}

int runInGnome(const QString& program, const QStringList& arguments, QString* output, int timeoutMs,
               const QProcessEnvironment& extra) {
    QProcess process;
    // Starts from the session's environment; `extra` then overrides it entry by entry.
    QProcessEnvironment environment = gnomeSessionEnvironment();
    environment.insert(extra);
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, arguments);
    // -1 covers three cases: the program did not start within 5 s, it outlived `timeoutMs` (it is
    // then killed and reaped), or it crashed. A normal exit returns the program's own code.
    if (!process.waitForStarted(5000)) return -1;
    if (!spinUntil([&] { return process.state() == QProcess::NotRunning; }, timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    // Standard output is read only after the program has ended. Standard error is kept on its own
    // channel and never read.
    if (output) *output = QString::fromUtf8(process.readAllStandardOutput());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QString gnomeLaunchToken(const QString& program) {
    const QDBusMessage reply = callKit(QStringLiteral("LaunchToken"), {program});
    // An empty string stands for any failure, including a reply that carries no arguments.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return reply.arguments().first().toString();
}

std::optional<QStringList> gnomeStartupSequences() {
    const QDBusMessage reply = callKit(QStringLiteral("StartupSequences"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return std::nullopt;
    }
    return reply.arguments().first().toStringList();
}

std::optional<std::vector<GnomeWindow>> gnomeWindows() {
    const QDBusMessage reply = callKit(QStringLiteral("Windows"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    std::vector<GnomeWindow> windows;
    // The reply is an array of structures whose fields are read in the order the extension sends
    // them: title, WM class, client type, focused, hidden, x, y, width, height. Reading them in
    // another order would shift every field.
    const QDBusArgument list = reply.arguments().first().value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        GnomeWindow window;
        QString clientType;
        int x = 0, y = 0, width = 0, height = 0;
        list.beginStructure();
        list >> window.title >> window.wmClass >> clientType >> window.focused >> window.hidden >>
            x >> y >> width >> height;
        list.endStructure();
        // Any client type other than "x11" counts as a Wayland client.
        window.x11 = clientType == QStringLiteral("x11");
        window.frame = QRect(x, y, width, height);
        // The shell's own 1×1 X window, off screen, is no window a person sees.
        if (window.wmClass == QStringLiteral("Gnome-shell")) continue;
        windows.push_back(window);
    }
    list.endArray();
    return windows;
}

std::optional<GnomeWindow> gnomeWindow(const QString& title) {
    const auto windows = gnomeWindows();
    if (!windows) return std::nullopt;
    // Windows come bottom to top, so walking from the end returns the topmost window when several
    // share a title.
    for (auto it = windows->rbegin(); it != windows->rend(); ++it)
        if (it->title == title) return *it;
    return std::nullopt;
}

std::optional<GnomeWindow> waitForGnomeWindow(const QString& title, int timeoutMs) {
    std::optional<GnomeWindow> found;
    spinUntil(
        [&] {
            found = gnomeWindow(title);
            // A hidden window counts as not found, so the wait goes on. On timeout the last try
            // decides, which leaves nothing when the window was absent or hidden.
            if (found && found->hidden) found.reset();
            return found.has_value();
        },
        timeoutMs);
    return found;
}

bool gnomeStackedAbove(const QString& upper, const QString& lower) {
    const auto windows = gnomeWindows();
    if (!windows) return false;
    // With duplicate titles, each index ends at the last (topmost) match. For example, in [A, B,
    // A] A's index is 2 and B's is 1, so A counts as above B.
    int upperAt = -1, lowerAt = -1;
    for (int i = 0; i < int(windows->size()); ++i) {
        if ((*windows)[i].title == upper) upperAt = i;
        if ((*windows)[i].title == lower) lowerAt = i;
    }
    return upperAt >= 0 && lowerAt >= 0 && upperAt > lowerAt;
}

bool activateGnomeWindow(const QString& title, int timeoutMs) {
    const QDBusMessage reply = callKit(QStringLiteral("Activate"), {title});
    // The extension's first answer must be true before the focus is awaited. The wait then reads
    // the topmost window with that title until it is focused.
    if (reply.type() != QDBusMessage::ReplyMessage || !reply.arguments().value(0).toBool())
        return false;
    return spinUntil(
        [&] {
            const auto window = gnomeWindow(title);
            return window && window->focused;
        },
        timeoutMs);
}

bool gnomeClick(QPoint point) {
    // Success means only that the extension replied; no value in the reply is read.
    return callKit(QStringLiteral("Click"), {point.x(), point.y()}).type() ==
           QDBusMessage::ReplyMessage;
}

GnomeKeyboard::~GnomeKeyboard() {
    releaseAll();
}

bool GnomeKeyboard::press(int key) {
    const bool sent =
        callKit(QStringLiteral("Key"), {uint(key), true}).type() == QDBusMessage::ReplyMessage;
    // Only keys the extension accepted are recorded, so releaseAll sends no release for a press
    // that failed.
    if (sent) held_.append(key);
    return sent;
}

bool GnomeKeyboard::release(int key) {
    // The key leaves held_ before the release is sent, so a failed release is not retried by
    // releaseAll or the destructor. A key pressed twice has every copy removed, yet only one
    // release event goes out.
    held_.removeAll(key);
    return callKit(QStringLiteral("Key"), {uint(key), false}).type() == QDBusMessage::ReplyMessage;
}

bool GnomeKeyboard::tap(int key) {
    return chord({key});
}

bool GnomeKeyboard::chord(const QList<int>& keys) {
    return hold(keys, 0);
}

bool GnomeKeyboard::hold(const QList<int>& keys, int ms) {
    bool sent = true;
    // press is evaluated before `sent`, so every key is pressed even after one has failed, and the
    // result is false if any press failed.
    for (int key : keys) sent = press(key) && sent;
    // The shell reads each event on its own turn; keys sent back to back can
    // reach a client as a plain key before its modifier.
    spin(ms > 0 ? ms : 20);
    // Keys are released in reverse, so for {Ctrl, C} C goes up before Ctrl.
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) sent = release(*it) && sent;
    // The short spin gives the shell its turn to deliver the releases before the next call sends
    // anything.
    spin(20);
    return sent;
}

bool GnomeKeyboard::releaseAll() {
    bool sent = true;
    while (!held_.isEmpty()) sent = release(held_.last()) && sent;
    return sent;
}

QImage gnomeScreenshot() {
    // The shell takes screenshots only for the desktop's own screenshot tool.
    QDBusConnection bus = gnomeBus();
    bus.registerService(QStringLiteral("org.gnome.Screenshot"));
    // The folder and the PNG in it are deleted when the function returns, after QImage has loaded
    // the file.
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("screen.png"));
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.gnome.Shell.Screenshot"), QStringLiteral("/org/gnome/Shell/Screenshot"),
        QStringLiteral("org.gnome.Shell.Screenshot"), QStringLiteral("Screenshot"));
    // The shell's Screenshot arguments: no cursor, no flash, then the file to write. The first
    // reply argument reports success.
    call.setArguments({false, false, file});
    const QDBusMessage reply = bus.call(call, QDBus::Block, 15000);
    if (reply.type() != QDBusMessage::ReplyMessage || !reply.arguments().value(0).toBool())
        return {};
    return QImage(file);
}

std::optional<std::vector<GnomeNotification>> gnomeNotifications() {
    const QDBusMessage reply = callKit(QStringLiteral("Notifications"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    std::vector<GnomeNotification> notifications;
    const QDBusArgument list = reply.arguments().first().value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        GnomeNotification notification;
        list.beginStructure();
        // Each structure carries source, title and body, in that order.
        list >> notification.source >> notification.title >> notification.body;
        list.endStructure();
        notifications.push_back(notification);
    }
    list.endArray();
    return notifications;
}

bool clearGnomeNotifications() {
    return callKit(QStringLiteral("ClearNotifications")).type() == QDBusMessage::ReplyMessage;
}

std::optional<GnomeBanner> gnomeBanner() {
    const QDBusMessage reply = callKit(QStringLiteral("Banner"));
    // Fewer than four arguments means no usable answer. The frame is read only when all four of
    // its numbers (arguments 4 to 7) came; otherwise it stays an empty QRect.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 4)
        return std::nullopt;
    const QVariantList answer = reply.arguments();
    GnomeBanner banner{answer[0].toString(), answer[1].toString(), answer[2].toBool(),
                       answer[3].toBool(), QRect()};
    if (answer.size() >= 8) {
        banner.frame =
            QRect(answer[4].toInt(), answer[5].toInt(), answer[6].toInt(), answer[7].toInt());
    }
    // A banner with both texts empty stands for no banner on screen.
    if (banner.title.isEmpty() && banner.body.isEmpty()) return std::nullopt;
    return banner;
}

int gnomeAccessibility(const QStringList& target, const QStringList& command, QString* output,
                       int waitMs) {
    QStringList arguments = target;
    arguments << QStringLiteral("--wait") << QString::number(waitMs) << command;
    // The process timeout is the helper's own wait plus 20 s, so the helper is not killed while it
    // waits for its target. For example, waitMs 5000 gives 25000.
    return runInGnome(QStringLiteral(PRALO_GNOME_A11Y), arguments, output, waitMs + 20000);
}

GnomeHeardEvents::GnomeHeardEvents(qint64 pid, const QStringList& kinds, int forMs) {
    process_.setProcessEnvironment(gnomeSessionEnvironment());
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    // The command line is --pid PID listen DURATION KIND...; the listener starts at once, and its
    // output is parsed only when read() runs.
    process_.start(QStringLiteral(PRALO_GNOME_A11Y),
                   QStringList{QStringLiteral("--pid"), QString::number(pid),
                               QStringLiteral("listen"), QString::number(forMs)} +
                       kinds);
}

GnomeHeardEvents::~GnomeHeardEvents() {
    if (process_.state() == QProcess::NotRunning) return;
    // Asks the listener to end first, and kills it only if it has not finished within 3 s.
    process_.terminate();
    if (!process_.waitForFinished(3000)) {
        process_.kill();
        process_.waitForFinished(3000);
    }
}

void GnomeHeardEvents::read() {
    pending_ += process_.readAllStandardOutput();
    qsizetype end = 0;
    // Bytes after the last newline stay in pending_ until a later read completes the line, so an
    // event split across two reads is parsed once, whole.
    while ((end = pending_.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(pending_.left(end));
        pending_.remove(0, end + 1);
        if (line == QStringLiteral("listening")) {
            listening_ = true;
            continue;
        }
        const QStringList columns = line.split(u'\t');
        // Lines with fewer than four tab-separated columns are skipped, and a fifth column is
        // optional (empty when absent). For example,
        // "object:state-changed:showing\tnotification\tDone\t1" gives role notification, name
        // Done, detail 1 and an empty told.
        if (columns.size() < 4) continue;
        events_.push_back(
            {columns[0], columns[1], columns[2], columns[3].toInt(), columns.value(4)});
    }
}

bool GnomeHeardEvents::listening(int timeoutMs) {
    return spinUntil(
               [this] {
                   read();
                   // The wait also ends when the listener exits, but only a "listening" line makes
                   // the result true.
                   return listening_ || process_.state() == QProcess::NotRunning;
               },
               timeoutMs) &&
           listening_;
}

const std::vector<GnomeHeardEvents::Event>& GnomeHeardEvents::events() {
    read();
    return events_;
}

std::vector<GnomeHeardEvents::Event> GnomeHeardEvents::of(const QString& kind,
                                                          const QString& role) {
    std::vector<Event> found;
    // Goes through events(), so output not yet read is parsed before the filter runs.
    for (const Event& event : events()) {
        if (event.kind == kind && event.role == role) found.push_back(event);
    }
    return found;
}

std::optional<GnomeWindow> waitForRemoteDesktopQuestion(int timeoutMs) {
    return waitForGnomeWindow(QStringLiteral("Remote desktop"), timeoutMs);
}

namespace {

// The same title that waitForRemoteDesktopQuestion waits for.
const QString kQuestionTitle = QStringLiteral("Remote desktop");

// Where GNOME 43 draws the question's controls in its 500 x 300 dialog, from
// its top left corner.
const QPoint kCancelAt(47, 22);
const QPoint kShareAt(454, 22);
const QPoint kSwitchAt(430, 73);
// Points of the Share button and of the switch's track that no label covers.
const QList<QPoint> kShareFace = {{425, 12}, {480, 12}, {425, 32}, {480, 32}};
const QList<QPoint> kSwitchTrack = {{412, 73}};

// The question once mutter has placed it: a dialog asked over a window of
// another program is mapped where it falls and moved over that window a
// moment later, so its frame is read only once it has held still.
std::optional<GnomeWindow> placedQuestion(int timeoutMs = 5000) {
    std::optional<GnomeWindow> last;
    QElapsedTimer still;
    const bool placed = spinUntil(
        [&] {
            const auto now = gnomeWindow(kQuestionTitle);
            if (!now || now->hidden) {
                last.reset();
                return false;
            }
            // The frame must stay equal for 500 ms. Each new or changed frame restarts the timer,
            // and a missing or hidden window clears it. For example, a window mapped at (0,0) and
            // moved to (400,300) 200 ms later counts as placed 500 ms after the move.
            if (!last || last->frame != now->frame) {
                last = now;
                still.start();
                return false;
            }
            return still.elapsed() >= 500;
        },
        timeoutMs);
    return placed ? last : std::nullopt;
}

// GNOME's accent blue as the screen shows it on a control that is on: a
// switch turned on, a suggested button that takes clicks (disabled, the same
// button is a pale blue).
bool accentBlue(const QImage& screen, const QPoint& corner, const QList<QPoint>& points) {
    if (screen.isNull()) return false;
    for (const QPoint& point : points) {
        const QColor colour = screen.pixelColor(corner + point);
        // Every point must pass three tests: red at most 110, blue at least 180, and blue above
        // red by at least 100. For example, (40,120,220) passes, while a pale (150,190,240) fails
        // on red. A null screenshot never passes.
        if (colour.red() > 110 || colour.blue() < 180 || colour.blue() - colour.red() < 100)
            return false;
    }
    return true;
}

}  // namespace

std::optional<GnomeWindow> questionTakingInput() {
    const auto question = placedQuestion();
    if (!question) return std::nullopt;
    // Drawn and taking input: the Share button shows, in either of its colours.
    const QPoint corner = question->frame.topLeft();
    if (!spinUntil(
            [&] {
                const QImage screen = gnomeScreenshot();
                // Only the blue channel of one Share point is checked against 180. Both of the
                // button's colours meet this, so it shows the button is drawn, not that it takes
                // clicks.
                return !screen.isNull() &&
                       screen.pixelColor(corner + kShareFace.first()).blue() > 180;
            },
            5000)) {
        return std::nullopt;
    }
    return question;
}

bool answerRemoteDesktopQuestion(bool share) {
    // Answered with the seat's pointer, as a person answers it: the question
    // asked over an X11 window of a program is an Xwayland window, which is
    // not on the accessibility bus.
    const auto question = questionTakingInput();
    if (!question) return false;
    const QPoint corner = question->frame.topLeft();
    // Waits up to 5 s until no window with the question's title remains.
    const auto gone = [] { return spinUntil([] { return !gnomeWindow(kQuestionTitle); }, 5000); };
    if (!share) return gnomeClick(corner + kCancelAt) && gone();
    // The switch is clicked only when its track is not already blue, so a switch that is already
    // on gets no click that would turn it off.
    if (!accentBlue(gnomeScreenshot(), corner, kSwitchTrack) && !gnomeClick(corner + kSwitchAt))
        return false;
    // Share takes a click only once the switch is on.
    if (!spinUntil([&] { return accentBlue(gnomeScreenshot(), corner, kShareFace); }, 5000))
        return false;
    // The corner was read once, so these clicks assume the dialog has not moved since
    // placedQuestion saw it hold still.
    return gnomeClick(corner + kShareAt) && gone();
}

bool stopSharingFromTopBar() {
    QString box;
    if (gnomeAccessibility(shellApp(),
                           {QStringLiteral("find"), QStringLiteral("Stop Screen Sharing"),
                            QStringLiteral("push button")},
                           &box, 5000) != 0) {
        return false;
    }
    // The helper's output is expected as four whitespace-separated integers: x, y, width and
    // height. For example, "100 0 30 20" gives a click at (114, 9), QRect's centre. A non-zero
    // exit, including -1, returns false before this point.
    const QStringList parts = box.split(u' ', Qt::SkipEmptyParts);
    if (parts.size() != 4) return false;
    const QRect area(parts[0].toInt(), parts[1].toInt(), parts[2].toInt(), parts[3].toInt());
    return gnomeClick(area.center());
}

bool restartGnomePortalBackEnd() {
    const QProcessEnvironment session = gnomeSessionEnvironment();
    QProcessEnvironment activation;
    for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY", "XAUTHORITY", "XDG_SESSION_TYPE",
                             "XDG_CURRENT_DESKTOP", "XDG_RUNTIME_DIR"}) {
        // Only these six variables, valued from the session's environment, are handed on for the
        // back end's start.
        activation.insert(QString::fromLatin1(name), session.value(QString::fromLatin1(name)));
    }
    return restartSessionService(
        gnomeBus(), QStringLiteral("org.freedesktop.impl.portal.desktop.gnome"), activation, true);
}

std::optional<QString> gnomeSetting(const QString& schema, const QString& key) {
    QString value;
    if (runInGnome(QStringLiteral("gsettings"), {QStringLiteral("get"), schema, key}, &value) != 0)
        return std::nullopt;
    // trimmed() drops the newline that ends gsettings' output; the value stays in the text form
    // gsettings prints.
    return value.trimmed();
}

bool setGnomeSetting(const QString& schema, const QString& key, const QString& value) {
    return runInGnome(QStringLiteral("gsettings"), {QStringLiteral("set"), schema, key, value}) ==
           0;
}

bool clearGnomeCustomShortcuts() {
    const auto list = gnomeSetting(kMediaKeys, QStringLiteral("custom-keybindings"));
    if (!list) return false;
    // "['/org/.../custom0/', ...]" or "@as []".
    for (QString path : list->split(u',', Qt::SkipEmptyParts)) {
        path = path.trimmed();
        path.remove(u'[').remove(u']').remove(u'\'');
        if (path.startsWith(QStringLiteral("@as"))) continue;
        if (path.isEmpty()) continue;
        for (const QString& key :
             {QStringLiteral("name"), QStringLiteral("command"), QStringLiteral("binding")}) {
            // Each key of a path is reset on its own, and these results are not checked. Only the
            // reset of the list decides the return value.
            runInGnome(QStringLiteral("gsettings"),
                       {QStringLiteral("reset"), kCustomShortcut + u':' + path, key});
        }
    }
    return runInGnome(QStringLiteral("gsettings"), {QStringLiteral("reset"), kMediaKeys,
                                                    QStringLiteral("custom-keybindings")}) == 0;
}

bool playThenStop(const QString& wav, const std::function<void()>& stop,
                  const std::function<bool()>& stopped) {
    const QStringList arguments = {QStringLiteral("-d"), QStringLiteral("mic"), wav};
    // The first playing runs to its end before stop() is called, and its exit code alone decides
    // the result.
    const bool played = QProcess::execute(QStringLiteral("paplay"), arguments) == 0;
    QProcess speaking;
    // A second playing runs while stop() runs and is restarted whenever it ends, until stopped()
    // holds. With no stopped given, the first check returns at once, so playing stops as soon as
    // stop() has returned.
    speaking.start(QStringLiteral("paplay"), arguments);
    stop();
    spinUntil(
        [&] {
            if (!stopped || stopped()) return true;
            if (speaking.state() == QProcess::NotRunning) {
                speaking.start(QStringLiteral("paplay"), arguments);
            }
            return false;
        },
        15000);
    // Whatever is still playing is killed and reaped before returning.
    speaking.kill();
    speaking.waitForFinished(3000);
    return played;
}

}  // namespace pralo::test
