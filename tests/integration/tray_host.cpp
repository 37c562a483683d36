/*
 * Stands in for the tray's status-notifier watcher on the session bus, so a program's tray icon
 * registers its service name here. The host records those names and can then act like a tray. It
 * reads the icon's menu through the dbusmenu GetLayout call on /MenuBar, clicks entries through
 * Event, calls Activate or ContextMenu, and reads item properties, including the icon pixmaps. The
 * constructor claims the watcher path and name, and withdraw() or the destructor gives them back.
 * Every outgoing call blocks for at most 5 s.
 */
#include "integration/tray_host.h"

#include <algorithm>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDateTime>
#include <QElapsedTimer>

#include "support/spin.h"

namespace pralo::test {

namespace {

// Watcher well-known name and object path that status-notifier items look for; the exported slots
// below answer their registration calls.
const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kMenuInterface = QStringLiteral("com.canonical.dbusmenu");
const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");

// The layout node (ia{sv}av) of com.canonical.dbusmenu, children flattened.
void readNode(const QDBusArgument& argument, QList<std::pair<int, QVariantMap>>& out) {
    // Each node is appended before its children, so out is in pre-order with the root first.
    // Example: root 0 with children 1 and 2, where 1 holds 3, gives 0, 1, 3, 2. Each child arrives
    // as a variant that wraps another node structure, hence the cast back to QDBusArgument.
    int id = 0;
    QVariantMap properties;
    argument.beginStructure();
    argument >> id >> properties;
    out.append({id, properties});
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        readNode(qvariant_cast<QDBusArgument>(child.variant()), out);
    }
    argument.endArray();
    argument.endStructure();
}

}  // namespace

TrayHost::TrayHost() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    // up_ is true only when both the object path and the service name were registered.
    up_ = bus.registerObject(kWatcherPath, this,
                             QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                                 QDBusConnection::ExportAllProperties) &&
          bus.registerService(kWatcherService);
}

TrayHost::~TrayHost() {
    withdraw();
}

void TrayHost::withdraw() {
    // Only undoes a full registration, and clears up_, so the destructor after an explicit
    // withdraw() does nothing.
    if (!up_) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterService(kWatcherService);
    bus.unregisterObject(kWatcherPath);
    up_ = false;
}

void TrayHost::RegisterStatusNotifierItem(const QString& service) {
    // A name registered twice is stored once, but the signal is emitted on every call.
    if (!items_.contains(service)) items_ << service;
    emit StatusNotifierItemRegistered(service);
}

void TrayHost::RegisterStatusNotifierHost(const QString&) {
    emit StatusNotifierHostRegistered();
}

std::optional<QString> TrayHost::waitForItem(int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    // The item of a program that has ended (a test that restarts it) is not
    // the one asked for: its bus name has no owner any more.
    const auto dropGone = [this] {
        QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
        if (!bus) return;
        // Names whose owner left the bus are dropped on every pass, so a restarted program's old
        // item never counts as found.
        items_.removeIf([bus](const QString& item) { return !bus->isServiceRegistered(item); });
    };
    dropGone();
    while (items_.isEmpty() && clock.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        dropGone();
    }
    if (items_.isEmpty()) return std::nullopt;
    // The most recently registered live item.
    return items_.last();
}

std::optional<QString> TrayHost::waitForItemOf(qint64 pid, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (true) {
        if (const std::optional<QString> item =
                waitForItem(static_cast<int>(std::max<qint64>(0, timeoutMs - clock.elapsed())))) {
            QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
            for (const QString& candidate : std::as_const(items_)) {
                if (bus && bus->servicePid(candidate).value() == pid) return candidate;
            }
        }
        // No matching item yet: keep polling until the overall timeout passes.
        if (clock.elapsed() >= timeoutMs) return std::nullopt;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

QList<TrayHost::Entry> TrayHost::menuEntries(const QString& item) {
    QDBusMessage call = QDBusMessage::createMethodCall(item, QStringLiteral("/MenuBar"),
                                                       kMenuInterface, QStringLiteral("GetLayout"));
    // Parent id 0 is the root, depth -1 asks for all levels, and an empty list asks for all
    // properties. The reply carries a revision first and the layout second, hence at(1).
    call << 0 << -1 << QStringList();
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
    QList<Entry> entries;
    // An error or short reply gives an empty list, which waitForMenu treats as not ready yet.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2) return entries;
    QList<std::pair<int, QVariantMap>> nodes;
    readNode(qvariant_cast<QDBusArgument>(reply.arguments().at(1)), nodes);
    for (const auto& [id, properties] : nodes) entries.append({id, properties});
    return entries;
}

QStringList TrayHost::menuLabels(const QString& item) {
    QStringList labels;
    for (const Entry& entry : menuEntries(item)) {
        const QString label = entry.properties.value(QStringLiteral("label")).toString();
        // Entries without a label, such as separators, are left out.
        if (!label.isEmpty()) labels << label;
    }
    return labels;
}

QStringList TrayHost::waitForMenu(const QString& item,
                                  const std::function<bool(const QStringList&)>& ready,
                                  int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const QStringList labels = menuLabels(item);
        // Returns the last labels read even on timeout, so callers check the result themselves.
        if (ready(labels) || clock.elapsed() >= timeoutMs) return labels;
        spin(50);
    }
}

bool TrayHost::waitForMenuEntry(const QString& item, const QString& label, int timeoutMs) {
    return waitForMenu(
               item, [&](const QStringList& labels) { return labels.contains(label); }, timeoutMs)
        .contains(label);
}

bool TrayHost::clickMenuEntry(const QString& item, const QString& label, int timeoutMs) {
    // The menu is exported, and rebuilt, a moment after the icon registers.
    if (!waitForMenuEntry(item, label, timeoutMs)) return false;
    // The layout is read again to find the entry's id. The first entry with the label is clicked,
    // and false is returned if it is gone by now.
    for (const Entry& entry : menuEntries(item)) {
        if (entry.properties.value(QStringLiteral("label")).toString() != label) continue;
        QDBusMessage event = QDBusMessage::createMethodCall(
            item, QStringLiteral("/MenuBar"), kMenuInterface, QStringLiteral("Event"));
        // Event arguments: entry id, event type, a variant payload and a timestamp in seconds.
        event << entry.id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0))
              << static_cast<uint>(QDateTime::currentSecsSinceEpoch());
        const QDBusMessage reply = QDBusConnection::sessionBus().call(event, QDBus::Block, 5000);
        return reply.type() == QDBusMessage::ReplyMessage;
    }
    return false;
}

namespace {

// Calls an item method with a screen position; true only on a method reply, false on an error
// reply or timeout.
bool callAt(const QString& item, const QString& method, int x, int y) {
    QDBusMessage call = QDBusMessage::createMethodCall(item, QStringLiteral("/StatusNotifierItem"),
                                                       kItemInterface, method);
    call << x << y;
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

}  // namespace

bool TrayHost::activate(const QString& item, int x, int y) {
    return callAt(item, QStringLiteral("Activate"), x, y);
}

bool TrayHost::contextMenu(const QString& item, int x, int y) {
    return callAt(item, QStringLiteral("ContextMenu"), x, y);
}

QVariant TrayHost::itemProperty(const QString& item, const QString& name) {
    QDBusMessage get = QDBusMessage::createMethodCall(
        item, QStringLiteral("/StatusNotifierItem"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << kItemInterface << name;
    const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 5000);
    // Failure gives an invalid QVariant. On success the Get reply wraps the value in a variant,
    // which is unwrapped here.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return qvariant_cast<QDBusVariant>(reply.arguments().at(0)).variant();
}

QList<QImage> TrayHost::iconPixmaps(const QString& item) {
    // a(iiay): width, height and ARGB32 pixels in network byte order.
    QList<QImage> images;
    const QVariant value = itemProperty(item, QStringLiteral("IconPixmap"));
    // A missing or non-structured property yields no images.
    if (!value.canConvert<QDBusArgument>()) return images;
    const QDBusArgument argument = qvariant_cast<QDBusArgument>(value);
    argument.beginArray();
    while (!argument.atEnd()) {
        int width = 0, height = 0;
        QByteArray pixels;
        argument.beginStructure();
        argument >> width >> height >> pixels;
        argument.endStructure();
        // Malformed entries are skipped: a 16×16 image needs exactly 1024 bytes, and any other
        // length or a non-positive size drops it.
        if (width <= 0 || height <= 0 || pixels.size() != qsizetype(width) * height * 4) continue;
        QImage image(width, height, QImage::Format_ARGB32);
        const auto* bytes = reinterpret_cast<const uchar*>(pixels.constData());
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const uchar* p = bytes + 4 * (qsizetype(y) * width + x);
                // Bytes arrive as A, R, G, B, so they are reordered into qRgba's red, green, blue,
                // alpha arguments.
                image.setPixel(x, y, qRgba(p[1], p[2], p[3], p[0]));
            }
        }
        images << image;
    }
    argument.endArray();
    return images;
}

}  // namespace pralo::test
