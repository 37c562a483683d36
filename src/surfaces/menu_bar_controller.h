#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QUrl>

#include "surfaces/menu_model.h"

class QMenu;
class QSystemTrayIcon;

namespace pralo {

struct TodayStats;
struct AllTimeStats;

// The menu's statistics figures from the statistics store's records.
MenuStats menuStats(const TodayStats& today, const AllTimeStats& total);

// The tray item: its icon shows the dictation state and its menu is rebuilt
// from scratch (from a MenuState snapshot) whenever something it shows may have
// changed. Either click on the icon opens the menu in one place: where the
// panel says, else beside the icon. Lives on the main thread for the whole run.
class MenuBarController : public QObject {
    Q_OBJECT
public:
    // Who shows the icon: Qt's tray icon (an XEmbed tray), or an item of the
    // platform's own that follows menuBuilt and statusIconChanged.
    enum class Icon { QtTrayIcon, ShownElsewhere };

    // Where the menu's figures come from. Without a statistics source the
    // statistics store is read; a missing device or meeting source reads as no
    // microphone and no meeting.
    struct Sources {
        std::function<MenuStats()> stats;
        std::function<InputDeviceInfo()> inputDevice;
        std::function<MeetingStatus()> meeting;
    };

    explicit MenuBarController(Sources sources = {}, QObject* parent = nullptr,
                               Icon icon = Icon::QtTrayIcon);
    ~MenuBarController() override;

    QSystemTrayIcon* statusItem() const { return statusItem_.get(); }
    QMenu* menu() const { return menu_.get(); }
    // The rows of the latest build; an open menu shows them from its next opening.
    const QList<MenuRow>& menuModel() const { return rows_; }

    // Installed by the application; a missing callback makes its item do nothing.
    std::function<void()> onShowHistory;
    std::function<void()> onToggleMeeting;
    std::function<void()> onQuit;
    std::function<void()> onCheckForUpdates;
    // Opens the help e-mail link; defaults to the desktop's URL handler.
    std::function<void(const QUrl&)> openUrl;

    void buildMenu();
    // Opens the menu at `position` (where the panel placed the click), else
    // beside the icon, else at the pointer.
    void openMenu(std::optional<QPoint> position = std::nullopt);
    // Shows the image of a StatusIconState on the tray item.
    void setStatusIcon(int state);
    int statusIconState() const { return iconState_; }

    // The menu's actions.
    void showHistory();
    void toggleMeeting();
    void quit();
    void toggleDictationMode();
    void emailHelp();
    void checkForUpdates();
    void perform(MenuAction action);

    // The snapshot a build reads now (settings, statistics, device, meeting).
    MenuState currentState() const;

    // The deployment's support address (PRALO_SUPPORT_EMAIL).
    static QString supportEmail();

signals:
    void menuBuilt();
    void statusIconChanged(int state);

private:
    void replaceMenu();

    Sources sources_;
    std::unique_ptr<QSystemTrayIcon> statusItem_;
    std::unique_ptr<QMenu> menu_;
    QList<MenuRow> rows_;
    bool menuStale_ = false;  // rows_ changed while the menu was open
    int iconState_ = 0;
};

}  // namespace pralo
