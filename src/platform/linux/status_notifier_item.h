#pragma once

#include <memory>

#include <QDBusConnection>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QString>

class QDBusServiceWatcher;

namespace pralo {

// An item in the desktop's StatusNotifier tray (the freedesktop protocol of
// KDE, of most panels and of GNOME's AppIndicator extension), with its menu
// exported over D-Bus (com.canonical.dbusmenu) for the panel to show as its
// own. The panel's clicks arrive with the place it gives for them (a
// StatusNotifier icon has no geometry of its own to open a menu at), which
// Qt's tray icon drops. Main thread.
class StatusNotifierItem : public QObject {
    Q_OBJECT
public:
    struct MenuEntry {
        QString label;
        bool enabled = true;
        bool separator = false;
        bool operator==(const MenuEntry&) const = default;
    };

    // `title` names the item to the panel (its tooltip and its entry in
    // the panel's list of hidden items).
    explicit StatusNotifierItem(const QString& title,
                                QDBusConnection bus = QDBusConnection::sessionBus());
    ~StatusNotifierItem() override;

    // Whether the desktop has a StatusNotifier watcher to show items.
    static bool watcherPresent(const QDBusConnection& bus = QDBusConnection::sessionBus());

    // Puts the item on the bus and tells the watcher (again whenever the
    // watcher restarts, as a panel does when it restarts). False when the
    // bus did not take the item.
    bool show();

    void setIcon(const QIcon& icon);
    void setMenu(const QList<MenuEntry>& entries);
    // A notification from the item (through the desktop's notification
    // service), as a tray icon's message.
    void showMessage(const QString& title, const QString& text);

    // What the panel shows (for tests and the adaptors).
    const QIcon& icon() const { return icon_; }
    const QString& title() const { return title_; }
    const QList<MenuEntry>& menu() const { return menu_; }
    uint menuRevision() const { return revision_; }
    QString serviceName() const { return service_; }

signals:
    // A click on the item (Activate), at the place the panel gives.
    void activated(QPoint position);
    // A request for the item's own menu (ContextMenu), where the panel
    // shows none of its own.
    void contextMenuRequested(QPoint position);
    // The panel's menu: the entry at `index` of setMenu's list was chosen.
    void menuEntryChosen(int index);

    // For the adaptors.
    void iconChanged();
    void menuChanged(uint revision);

private:
    void registerWithWatcher();

    QDBusConnection bus_;
    QString title_;
    QString service_;
    QIcon icon_;
    QList<MenuEntry> menu_;
    uint revision_ = 1;
    bool shown_ = false;
    QDBusServiceWatcher* watcher_ = nullptr;
    QObject* itemObject_ = nullptr;
    QObject* menuObject_ = nullptr;
};

}  // namespace pralo
