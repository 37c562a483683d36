/*
 * Exports a tray item and its menu on a D-Bus connection under the StatusNotifierItem and dbusmenu
 * interfaces, and registers the item with the watcher service. The structs and their streaming
 * operators give the wire shapes of the protocol's compound values. registerTypes makes those
 * shapes known to the D-Bus type system once per process, before any adaptor is built.
 * StatusNotifierItem owns two plain QObjects, each carrying one adaptor; the adaptors read the
 * item's state on every property read or method call, and turn the panel's calls into the item's
 * signals. Nothing is visible to the panel until show succeeds; setIcon and setMenu emit the
 * signals that the adaptors forward as NewIcon and LayoutUpdated.
 */
#include "platform/linux/status_notifier_item.h"

#include <algorithm>

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QtEndian>

namespace pralo::sni {

// The protocol's types. An icon as pixels: width, height and ARGB32 in
// network byte order.
struct IconPixels {
    int width = 0;
    int height = 0;
    // Four bytes per pixel, packed row after row, so width * height * 4 bytes in all; pixelsOf
    // fills it.
    QByteArray argb;
};
using IconPixelsList = QList<IconPixels>;

// Streamed as icon name, pixel list, title and text, in that order; the item fills in only the
// title.
struct ToolTip {
    QString iconName;
    IconPixelsList pixels;
    QString title;
    QString text;
};

// One entry of the menu with its children, each child in a variant.
struct MenuLayoutItem {
    int id = 0;
    QVariantMap properties;
    // On the wire each child travels as a variant wrapping another MenuLayoutItem, so the type can
    // nest to any depth; GetLayout builds at most one level.
    QList<MenuLayoutItem> children;
};

// One id with its properties, the element of GetGroupProperties' answer.
struct MenuItemProperties {
    int id = 0;
    QVariantMap properties;
};
using MenuItemPropertiesList = QList<MenuItemProperties>;

// One entry of EventGroup: the target id, the event name, its payload and a timestamp, in the
// order the streaming operators use.
struct MenuEvent {
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};
using MenuEventList = QList<MenuEvent>;

}  // namespace pralo::sni

// These declarations let QVariant hold the structs, which the layout operator's
// QVariant::fromValue and the D-Bus registration below both rely on.
Q_DECLARE_METATYPE(pralo::sni::IconPixels)
Q_DECLARE_METATYPE(pralo::sni::ToolTip)
Q_DECLARE_METATYPE(pralo::sni::MenuLayoutItem)
Q_DECLARE_METATYPE(pralo::sni::MenuItemProperties)
Q_DECLARE_METATYPE(pralo::sni::MenuEvent)

namespace pralo::sni {

// In each operator pair the order of the fields is the wire order: the writer and the reader must
// stay in step, or the D-Bus signature no longer matches.
QDBusArgument& operator<<(QDBusArgument& argument, const IconPixels& icon) {
    argument.beginStructure();
    argument << icon.width << icon.height << icon.argb;
    argument.endStructure();
    return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, IconPixels& icon) {
    argument.beginStructure();
    argument >> icon.width >> icon.height >> icon.argb;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const ToolTip& tip) {
    argument.beginStructure();
    argument << tip.iconName << tip.pixels << tip.title << tip.text;
    argument.endStructure();
    return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, ToolTip& tip) {
    argument.beginStructure();
    argument >> tip.iconName >> tip.pixels >> tip.title >> tip.text;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const MenuLayoutItem& item) {
    argument.beginStructure();
    argument << item.id << item.properties;
    // The element type is declared up front, so an empty child list still carries a typed array of
    // variants.
    argument.beginArray(QMetaType::fromType<QDBusVariant>());
    for (const MenuLayoutItem& child : item.children) {
        // Each child is wrapped in a variant; marshalling that variant leads back into this
        // operator for the child.
        argument << QDBusVariant(QVariant::fromValue(child));
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, MenuLayoutItem& item) {
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        // qdbus_cast unpacks the variant's argument through this same operator, so grandchildren
        // are read recursively.
        item.children.append(qdbus_cast<MenuLayoutItem>(child.variant()));
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const MenuItemProperties& item) {
    argument.beginStructure();
    argument << item.id << item.properties;
    argument.endStructure();
    return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, MenuItemProperties& item) {
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const MenuEvent& event) {
    argument.beginStructure();
    argument << event.id << event.eventId << event.data << event.timestamp;
    argument.endStructure();
    return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, MenuEvent& event) {
    argument.beginStructure();
    argument >> event.id >> event.eventId >> event.data >> event.timestamp;
    argument.endStructure();
    return argument;
}

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kItemPath = QStringLiteral("/StatusNotifierItem");
// The item's Menu property returns kMenuPath, so the menu must be exported at exactly this path.
const QString kMenuPath = QStringLiteral("/MenuBar");

void registerTypes() {
    // A function-local static runs the lambda only once, on the first call, however many items are
    // built.
    static const bool registered = [] {
        qDBusRegisterMetaType<IconPixels>();
        qDBusRegisterMetaType<IconPixelsList>();
        qDBusRegisterMetaType<ToolTip>();
        qDBusRegisterMetaType<MenuLayoutItem>();
        qDBusRegisterMetaType<MenuItemProperties>();
        qDBusRegisterMetaType<MenuItemPropertiesList>();
        qDBusRegisterMetaType<MenuEvent>();
        qDBusRegisterMetaType<MenuEventList>();
        // QList<int> carries the id lists of GetGroupProperties, EventGroup and AboutToShowGroup.
        qDBusRegisterMetaType<QList<int>>();
        return true;
    }();
    Q_UNUSED(registered);
}

// The icon at the sizes panels commonly draw, none larger than 64 pixels
// (the bus carries every one).
IconPixelsList pixelsOf(const QIcon& icon) {
    IconPixelsList list;
    // A null icon gives an empty list, so the panel receives no pixmap.
    if (icon.isNull()) return list;
    QList<QSize> sizes;
    for (const QSize& size : icon.availableSizes()) {
        // Sizes above 64 are dropped; for example, available sizes 16, 32 and 256 keep 16 and 32.
        if (std::max(size.width(), size.height()) <= 64) sizes.append(size);
    }
    // has reports whether any kept size has its longer side within from..to, both ends included.
    const auto has = [&sizes](int from, int to) {
        return std::any_of(sizes.begin(), sizes.end(), [&](const QSize& size) {
            const int side = std::max(size.width(), size.height());
            return side >= from && side <= to;
        });
    };
    // A 22x22 is added when no small size is kept, and a 64x64 when no medium one is. With 16 and
    // 32 kept, nothing is added; an icon that lists no sizes gets both.
    if (!has(1, 22)) sizes.append(QSize(22, 22));
    if (!has(23, 64)) sizes.append(QSize(64, 64));
    for (const QSize& size : sizes) {
        // A device pixel ratio of 1.0 asks for exactly that many pixels. The pixmap can still come
        // back smaller than asked, which is why the image's own width and height are used below.
        const QImage image =
            icon.pixmap(size, 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
        // A size the icon cannot render is skipped rather than sent as an empty entry.
        if (image.isNull()) continue;
        IconPixels pixels{image.width(), image.height(), QByteArray()};
        // Casting the first factor to qsizetype keeps the whole product out of int arithmetic.
        pixels.argb.resize(qsizetype(image.width()) * image.height() * 4);
        auto* out = reinterpret_cast<quint32*>(pixels.argb.data());
        for (int y = 0; y < image.height(); ++y) {
            const auto* row = reinterpret_cast<const quint32*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                // qToBigEndian stores each native 32-bit ARGB word with alpha in the first byte,
                // the network order the protocol asks for. The index y * width + x packs rows
                // tight, with no padding.
                qToBigEndian(row[x], out + qsizetype(y) * image.width() + x);
            }
        }
        list.append(pixels);
    }
    return list;
}

// org.kde.StatusNotifierItem.
class ItemAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconThemePath READ none)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QString IconName READ iconName)
    Q_PROPERTY(pralo::sni::IconPixelsList IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ none)
    Q_PROPERTY(pralo::sni::IconPixelsList OverlayIconPixmap READ noPixels)
    Q_PROPERTY(QString AttentionIconName READ none)
    Q_PROPERTY(pralo::sni::IconPixelsList AttentionIconPixmap READ noPixels)
    Q_PROPERTY(QString AttentionMovieName READ none)
    Q_PROPERTY(pralo::sni::ToolTip ToolTip READ toolTip)
public:
    // The adaptor is a child of object and holds the item by reference. It reads the item afresh
    // on every property read.
    ItemAdaptor(QObject* object, StatusNotifierItem& item)
        : QDBusAbstractAdaptor(object), item_(item) {
        // Only icon changes are announced by this file; it never emits the other New* signals.
        connect(&item, &StatusNotifierItem::iconChanged, this, &ItemAdaptor::NewIcon);
    }

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return QCoreApplication::applicationName(); }
    QString title() const { return item_.title(); }
    QString status() const { return QStringLiteral("Active"); }
    // No window is associated with the item, so the id is 0.
    int windowId() const { return 0; }
    // Returns an empty string for each of the name properties that are not used: IconThemePath,
    // OverlayIconName, AttentionIconName and AttentionMovieName.
    QString none() const { return {}; }
    QDBusObjectPath menu() const { return QDBusObjectPath(kMenuPath); }
    // False tells panels to send Activate on a click rather than open the menu themselves.
    bool itemIsMenu() const { return false; }
    // An icon that does not come from the theme has an empty name; the pixmap property then
    // carries its pixels.
    QString iconName() const { return item_.icon().name(); }
    // The icon is rasterised again on every read, since pixelsOf keeps no cache.
    IconPixelsList iconPixmap() const { return pixelsOf(item_.icon()); }
    IconPixelsList noPixels() const { return {}; }
    // A tooltip with no icon of its own and no body text: the title alone.
    ToolTip toolTip() const { return {QString(), {}, item_.title(), QString()}; }

public slots:
    // The panel's coordinates are passed on unchanged, through the item's own signal.
    void Activate(int x, int y) { emit item_.activated(QPoint(x, y)); }
    void ContextMenu(int x, int y) { emit item_.contextMenuRequested(QPoint(x, y)); }
    // The middle button and the wheel mean nothing here.
    void SecondaryActivate(int, int) {}
    void Scroll(int, const QString&) {}

signals:
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString& status);

private:
    // The adaptor's object is a child of the item, so this reference never outlives it.
    StatusNotifierItem& item_;
};

// com.canonical.dbusmenu: the item's menu, one level deep, entry i under id
// i + 1 below the root (id 0).
class MenuAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)
public:
    MenuAdaptor(QObject* object, StatusNotifierItem& item)
        : QDBusAbstractAdaptor(object), item_(item) {
        // Each change of the menu carries a new revision with parent 0, which tells the panel to
        // reload the whole layout.
        connect(&item, &StatusNotifierItem::menuChanged, this,
                [this](uint revision) { emit LayoutUpdated(revision, 0); });
    }

    uint version() const { return 3; }
    // Follows the application's layout direction at the moment of each read.
    QString textDirection() const {
        return QGuiApplication::isRightToLeft() ? QStringLiteral("rtl") : QStringLiteral("ltr");
    }
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

public slots:
    // Returns the node for parentId with its properties and the current revision; layout is the
    // reply's second value. Only the root gets children, and then every entry, for any depth other
    // than 0. For example, three entries and depth -1 give root 0 with children 1, 2 and 3.
    uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                   pralo::sni::MenuLayoutItem& layout) {
        // Any parentId is accepted; an id that is not in the menu gets an empty property map and
        // no children.
        layout = MenuLayoutItem{parentId, properties(parentId, propertyNames), {}};
        if (parentId == 0 && recursionDepth != 0) {
            for (int id = 1; id <= item_.menu().size(); ++id) {
                layout.children.append({id, properties(id, propertyNames), {}});
            }
        }
        return item_.menuRevision();
    }

    pralo::sni::MenuItemPropertiesList GetGroupProperties(const QList<int>& ids,
                                                          const QStringList& propertyNames) {
        MenuItemPropertiesList list;
        for (int id : ids) {
            // Ids outside 0..menu size are left out of the answer instead of failing the call.
            if (exists(id)) list.append({id, properties(id, propertyNames)});
        }
        return list;
    }

    QDBusVariant GetProperty(int id, const QString& name) {
        // properties has already filtered down to name, so value() is an invalid QVariant when the
        // entry lacks that property or the id is unknown.
        return QDBusVariant(properties(id, {name}).value(name));
    }

    void Event(int id, const QString& eventId, const QDBusVariant&, uint) {
        // Only "clicked" on an existing entry acts; separators and disabled entries are ignored.
        // Id 2 is reported as index 1 of setMenu's list.
        if (eventId == u"clicked" && id >= 1 && id <= item_.menu().size()) {
            const StatusNotifierItem::MenuEntry& entry = item_.menu().at(id - 1);
            if (!entry.separator && entry.enabled) emit item_.menuEntryChosen(id - 1);
        }
    }

    QList<int> EventGroup(const pralo::sni::MenuEventList& events) {
        QList<int> unknown;
        for (const MenuEvent& event : events) {
            // Unknown ids are returned to the caller. Root events (id 0) pass exists, but Event
            // ignores them.
            if (!exists(event.id)) {
                unknown.append(event.id);
                continue;
            }
            Event(event.id, event.eventId, event.data, event.timestamp);
        }
        return unknown;
    }

    // The menu is always up to date: nothing to fetch before it shows.
    bool AboutToShow(int) { return false; }
    // No id ever needs an update. Every id that is not in the menu is reported in idErrors.
    QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors) {
        for (int id : ids) {
            if (!exists(id)) idErrors.append(id);
        }
        return {};
    }

signals:
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

private:
    // Id 0 is the root and 1..size are the entries; with three entries, ids 0 to 3 exist and 4
    // does not.
    bool exists(int id) const { return id >= 0 && id <= item_.menu().size(); }

    // Builds every property of the id, then keeps only those named in wanted; an empty wanted list
    // returns them all.
    QVariantMap properties(int id, const QStringList& wanted) const {
        QVariantMap all;
        if (id == 0) {
            all.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
        } else if (id >= 1 && id <= item_.menu().size()) {
            const StatusNotifierItem::MenuEntry& entry = item_.menu().at(id - 1);
            if (entry.separator) {
                all.insert(QStringLiteral("type"), QStringLiteral("separator"));
            } else {
                // "_" marks an access key in this protocol.
                all.insert(QStringLiteral("label"),
                           QString(entry.label).replace(u'_', QStringLiteral("__")));
                all.insert(QStringLiteral("enabled"), entry.enabled);
            }
            // Every entry, separators included, is marked visible; the root carries only
            // children-display.
            all.insert(QStringLiteral("visible"), true);
        }
        if (wanted.isEmpty()) return all;
        QVariantMap some;
        for (const QString& name : wanted) {
            if (all.contains(name)) some.insert(name, all.value(name));
        }
        return some;
    }

    StatusNotifierItem& item_;
};

}  // namespace

}  // namespace pralo::sni

namespace pralo {

StatusNotifierItem::StatusNotifierItem(const QString& title, QDBusConnection bus)
    : bus_(std::move(bus)), title_(title) {
    sni::registerTypes();
    static int instances = 0;
    // The pid and a counter within the process keep names apart: the second item of process 1234
    // takes the name ending in -1234-2.
    service_ = QStringLiteral("org.kde.StatusNotifierItem-%1-%2")
                   .arg(QCoreApplication::applicationPid())
                   .arg(++instances);
    // Each adaptor needs an object of its own, because the two are exported at different paths.
    // Both objects are children of the item and are destroyed with it.
    itemObject_ = new QObject(this);
    new sni::ItemAdaptor(itemObject_, *this);
    menuObject_ = new QObject(this);
    new sni::MenuAdaptor(menuObject_, *this);
}

StatusNotifierItem::~StatusNotifierItem() {
    // The bus holds nothing of the item unless show succeeded, so there is nothing to remove.
    if (!shown_) return;
    bus_.unregisterObject(sni::kItemPath);
    bus_.unregisterObject(sni::kMenuPath);
    bus_.unregisterService(service_);
}

// Asks the bus daemon synchronously. The answer is false when the connection has no daemon
// interface or the call fails, since value() of a failed reply is false.
bool StatusNotifierItem::watcherPresent(const QDBusConnection& bus) {
    QDBusConnectionInterface* daemon = bus.interface();
    return daemon && daemon->isServiceRegistered(sni::kWatcherService).value();
}

bool StatusNotifierItem::show() {
    // A second call returns true at once, without registering anything again.
    if (shown_) return true;
    // The objects are put on the bus before the name is claimed, so anything that reaches the item
    // through its name finds both paths already there.
    if (!bus_.registerObject(sni::kItemPath, itemObject_, QDBusConnection::ExportAdaptors) ||
        !bus_.registerObject(sni::kMenuPath, menuObject_, QDBusConnection::ExportAdaptors) ||
        !bus_.registerService(service_)) {
        // Whatever did succeed is removed, and shown_ stays false, so a later show starts over.
        bus_.unregisterObject(sni::kItemPath);
        bus_.unregisterObject(sni::kMenuPath);
        return false;
    }
    shown_ = true;
    // A panel that restarts brings a new watcher, which knows no items.
    watcher_ = new QDBusServiceWatcher(sni::kWatcherService, bus_,
                                       QDBusServiceWatcher::WatchForRegistration, this);
    // serviceRegistered fires each time a watcher takes the name, and each time the registration
    // is sent again.
    connect(watcher_, &QDBusServiceWatcher::serviceRegistered, this,
            &StatusNotifierItem::registerWithWatcher);
    // A watcher that is already running is told now. The call does not wait, and its answer is
    // dropped.
    registerWithWatcher();
    return true;
}

void StatusNotifierItem::registerWithWatcher() {
    QDBusMessage call = QDBusMessage::createMethodCall(
        sni::kWatcherService, QStringLiteral("/StatusNotifierWatcher"), sni::kWatcherService,
        QStringLiteral("RegisterStatusNotifierItem"));
    // The item identifies itself by its unique service name.
    call << service_;
    bus_.asyncCall(call);
}

void StatusNotifierItem::setIcon(const QIcon& icon) {
    icon_ = icon;
    emit iconChanged();
}

void StatusNotifierItem::setMenu(const QList<MenuEntry>& entries) {
    // An identical list neither bumps the revision nor signals the panel.
    if (entries == menu_) return;
    menu_ = entries;
    // Pre-increment: revision_ starts at 1, so the first change sends 2.
    emit menuChanged(++revision_);
}

void StatusNotifierItem::showMessage(const QString& title, const QString& text) {
    QDBusMessage notify = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // Notify's arguments in order: application name (the item's title), replaces-id 0 for a new
    // notification, icon name, summary, body, no actions, no hints, and timeout -1 for the
    // server's default.
    notify << title_ << uint(0) << icon_.name() << title << text << QStringList() << QVariantMap()
           << -1;
    // The id of the new notification is not read back.
    bus_.asyncCall(notify);
}

}  // namespace pralo

#include "status_notifier_item.moc"
