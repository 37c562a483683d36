// The program's own StatusNotifier item against a stand-in watcher on a
// private bus, read as a panel reads it: it registers (again when the
// watcher restarts, as a panel's does), hands the panel the place of its
// clicks, and exports its menu over com.canonical.dbusmenu (separators,
// disabled entries, "_" kept as text, a new revision at every change).
#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QSignalSpy>

#include "platform/linux/status_notifier_item.h"
#include "platform/linux/status_notifier_watch.h"
#include "support/private_bus.h"
#include "support/spin.h"

namespace pralo {
namespace {

using test::spinUntil;

// A panel's watcher: it records the items that register.
class FakeWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
public:
    QStringList items;

public slots:
    Q_SCRIPTABLE void RegisterStatusNotifierItem(const QString& service) { items << service; }
};

// A watcher that says whether a panel hosts items, as a panel's does.
class HostWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
public:
    bool hostRegistered() const { return host; }
    bool host = true;
};

// The layout as a panel reads it: (id, properties) of the root's children.
QList<std::pair<int, QVariantMap>> layoutOf(QDBusConnection panel, const QString& item,
                                            uint* revision = nullptr) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        item, QStringLiteral("/MenuBar"), QStringLiteral("com.canonical.dbusmenu"), "GetLayout");
    call << 0 << -1 << QStringList();
    // The item answers on this thread: the call must not block it.
    QDBusPendingCall pending = panel.asyncCall(call);
    spinUntil([&] { return pending.isFinished(); });
    const QDBusMessage reply = pending.reply();
    QList<std::pair<int, QVariantMap>> entries;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2) return entries;
    if (revision) *revision = reply.arguments().at(0).toUInt();
    const QDBusArgument root = qvariant_cast<QDBusArgument>(reply.arguments().at(1));
    int id = 0;
    QVariantMap properties;
    root.beginStructure();
    root >> id >> properties;
    root.beginArray();
    while (!root.atEnd()) {
        QDBusVariant child;
        root >> child;
        const QDBusArgument entry = qvariant_cast<QDBusArgument>(child.variant());
        entry.beginStructure();
        entry >> id >> properties;
        entry.endStructure();
        entries.append({id, properties});
    }
    root.endArray();
    root.endStructure();
    return entries;
}

bool call(QDBusConnection panel, const QString& item, const QString& path, const QString& interface,
          const QString& method, const QVariantList& arguments) {
    QDBusMessage message = QDBusMessage::createMethodCall(item, path, interface, method);
    message.setArguments(arguments);
    QDBusPendingCall pending = panel.asyncCall(message);
    return spinUntil([&] { return pending.isFinished(); }) && !pending.isError();
}

class StatusNotifierItemTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus.started()) << "dbus-daemon is needed";
        ASSERT_TRUE(serveWatcher(bus.connection(QStringLiteral("panel"))));
    }

    bool serveWatcher(QDBusConnection connection) {
        panel = connection;
        return panel.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                                    QDBusConnection::ExportScriptableSlots) &&
               panel.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
    }

    test::PrivateBus bus{/*startsServices=*/false};
    QDBusConnection panel = QDBusConnection(QString());
    QDBusConnection app = bus.connection(QStringLiteral("app"));
    FakeWatcher watcher;
};

TEST_F(StatusNotifierItemTest, RegistersAndHandsThePanelThePlaceOfItsClicks) {
    EXPECT_TRUE(StatusNotifierItem::watcherPresent(app));
    StatusNotifierItem item(QStringLiteral("Tandril"), app);
    ASSERT_TRUE(item.show());
    ASSERT_TRUE(spinUntil([&] { return watcher.items == QStringList{item.serviceName()}; }));

    QSignalSpy activated(&item, &StatusNotifierItem::activated);
    QSignalSpy contextMenu(&item, &StatusNotifierItem::contextMenuRequested);
    const QString interface = QStringLiteral("org.kde.StatusNotifierItem");
    const QString path = QStringLiteral("/StatusNotifierItem");
    ASSERT_TRUE(call(panel, item.serviceName(), path, interface, "Activate", {1240, 12}));
    ASSERT_TRUE(call(panel, item.serviceName(), path, interface, "ContextMenu", {300, 40}));
    ASSERT_TRUE(call(panel, item.serviceName(), path, interface, "SecondaryActivate", {5, 5}));
    ASSERT_EQ(activated.size(), 1);
    EXPECT_EQ(activated.first().first().toPoint(), QPoint(1240, 12));
    ASSERT_EQ(contextMenu.size(), 1);
    EXPECT_EQ(contextMenu.first().first().toPoint(), QPoint(300, 40));

    // A panel that restarts brings a new watcher: the item registers again.
    watcher.items.clear();
    panel.unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher"));
    panel.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
    ASSERT_TRUE(serveWatcher(bus.connection(QStringLiteral("restarted-panel"))));
    EXPECT_TRUE(spinUntil([&] { return watcher.items == QStringList{item.serviceName()}; }));
}

TEST_F(StatusNotifierItemTest, ItsMenuIsExportedAsThePanelShowsItAndItsChoicesComeBack) {
    StatusNotifierItem item(QStringLiteral("Tandril"), app);
    ASSERT_TRUE(item.show());
    item.setMenu({{QStringLiteral("Hold [Left Control] to dictate"), false, false},
                  {QString(), true, true},
                  {QStringLiteral("Open my_notes"), true, false},
                  {QStringLiteral("Quit Tandril"), true, false}});
    uint revision = 0;
    const auto entries = layoutOf(panel, item.serviceName(), &revision);
    ASSERT_EQ(entries.size(), 4);
    EXPECT_EQ(entries[0].first, 1);
    EXPECT_EQ(entries[0].second.value("label").toString(), "Hold [Left Control] to dictate");
    EXPECT_FALSE(entries[0].second.value("enabled").toBool());
    EXPECT_EQ(entries[1].second.value("type").toString(), "separator");
    EXPECT_EQ(entries[2].second.value("label").toString(), "Open my__notes")
        << "a single \"_\" would mark an access key";
    EXPECT_TRUE(entries[3].second.value("enabled").toBool());

    QSignalSpy chosen(&item, &StatusNotifierItem::menuEntryChosen);
    const QString menu = QStringLiteral("/MenuBar");
    const QString interface = QStringLiteral("com.canonical.dbusmenu");
    const QVariant data = QVariant::fromValue(QDBusVariant(0));
    for (int id : {1, 2, 4}) {
        ASSERT_TRUE(call(panel, item.serviceName(), menu, interface, "Event",
                         {id, QStringLiteral("clicked"), data, uint(0)}));
    }
    EXPECT_EQ(chosen.size(), 1) << "a disabled entry and a separator choose nothing";
    EXPECT_EQ(chosen.first().first().toInt(), 3);

    // A change of the menu is a new revision, announced.
    QSignalSpy updated(&item, &StatusNotifierItem::menuChanged);
    item.setMenu({{QStringLiteral("Quit Tandril"), true, false}});
    uint next = 0;
    EXPECT_EQ(layoutOf(panel, item.serviceName(), &next).size(), 1);
    EXPECT_GT(next, revision);
    EXPECT_EQ(updated.size(), 1);
    item.setMenu({{QStringLiteral("Quit Tandril"), true, false}});
    EXPECT_EQ(updated.size(), 1) << "the same menu is no change";
}

// Whether the desktop shows a tray is known once the bus has answered: with
// no watcher at all (GNOME without its extension) the answer is "none", and
// it is news, although nothing changed from before it came; a watcher whose
// host registers later is followed.
TEST(StatusNotifierWatch, TheFirstAnswerIsNewsWhateverItSays) {
    test::PrivateBus bus{/*startsServices=*/false};
    ASSERT_TRUE(bus.started()) << "dbus-daemon is needed";
    StatusNotifierWatch watch(bus.connection(QStringLiteral("app")));
    QSignalSpy changed(&watch, &StatusNotifierWatch::changed);
    EXPECT_FALSE(watch.answered()) << "nothing is known before the bus answers";
    ASSERT_TRUE(spinUntil([&] { return watch.answered(); }));
    EXPECT_FALSE(watch.hasHost());
    EXPECT_EQ(changed.size(), 1);

    QDBusConnection panel = bus.connection(QStringLiteral("panel"));
    HostWatcher host;
    host.host = false;  // the panel's watcher is up, its host not yet
    ASSERT_TRUE(panel.registerObject(QStringLiteral("/StatusNotifierWatcher"), &host,
                                     QDBusConnection::ExportAllProperties));
    ASSERT_TRUE(panel.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));
    host.host = true;
    ASSERT_TRUE(panel.send(QDBusMessage::createSignal(
        QStringLiteral("/StatusNotifierWatcher"), QStringLiteral("org.kde.StatusNotifierWatcher"),
        QStringLiteral("StatusNotifierHostRegistered"))));
    EXPECT_TRUE(spinUntil([&] { return watch.hasHost(); }));
    EXPECT_EQ(changed.size(), 2) << "the same answer again (the watcher came) is no news";
}

}  // namespace
}  // namespace pralo

#include "test_status_notifier_item.moc"
