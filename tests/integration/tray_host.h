#pragma once

#include <functional>
#include <optional>

#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace pralo::test {

// The desktop's tray host as the freedesktop StatusNotifier protocol has it:
// it owns org.kde.StatusNotifierWatcher on the session bus, so a Qt tray icon
// registers itself there and exports its menu over D-Bus (com.canonical.dbusmenu).
// Items of that menu can then be read and clicked like a panel does. Must be
// up before the application starts.
class TrayHost : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

public:
    TrayHost();
    ~TrayHost() override;

    // Whether the session bus gave us the watcher's name.
    bool isUp() const { return up_; }
    // Gives the name up: the desktop shows no tray from now on.
    void withdraw();
    // The services of the items registered so far.
    QStringList items() const { return items_; }

    // Waits for an item of a program still running to register; its D-Bus
    // service.
    std::optional<QString> waitForItem(int timeoutMs);
    // The same for the item of the process `pid` (other programs, such as the
    // desktop portal during a remote-desktop session, have items of their own).
    std::optional<QString> waitForItemOf(qint64 pid, int timeoutMs);
    // The labels of the item's menu entries, in order, as the menu has them
    // now (empty while the item has not exported its menu yet).
    QStringList menuLabels(const QString& item);
    // Reads the menu until `ready` accepts its labels, for up to `timeoutMs`;
    // the labels read last (for a failure's message).
    QStringList waitForMenu(const QString& item,
                            const std::function<bool(const QStringList&)>& ready,
                            int timeoutMs = 10000);
    // Whether the menu offers `label` within `timeoutMs`.
    bool waitForMenuEntry(const QString& item, const QString& label, int timeoutMs = 10000);
    // Clicks the entry with this label once the menu offers it; false when it
    // does not within `timeoutMs`, or the click was not taken.
    bool clickMenuEntry(const QString& item, const QString& label, int timeoutMs = 10000);
    // Activates the item as a panel does on a left click at (x, y) of the
    // screen (org.kde.StatusNotifierItem.Activate); false when the call failed.
    bool activate(const QString& item, int x, int y);
    // Asks the item for its own menu at (x, y), as a panel that shows no menu
    // of its own does on a right click (ContextMenu).
    bool contextMenu(const QString& item, int x, int y);
    // A property of the item (org.kde.StatusNotifierItem), as a panel reads it.
    QVariant itemProperty(const QString& item, const QString& name);
    // The item's IconPixmap: the images it offers, one per size.
    QList<QImage> iconPixmaps(const QString& item);

    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

public slots:
    void RegisterStatusNotifierItem(const QString& service);
    void RegisterStatusNotifierHost(const QString& service);

signals:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierItemUnregistered(const QString& service);
    void StatusNotifierHostRegistered();

private:
    struct Entry {
        int id;
        QVariantMap properties;
    };
    QList<Entry> menuEntries(const QString& item);

    bool up_ = false;
    QStringList items_;
};

}  // namespace pralo::test
