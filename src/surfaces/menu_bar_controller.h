#pragma once

#include <functional>
#include <memory>

#include <QList>
#include <QObject>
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
// changed. Lives on the main thread for the whole run.
class MenuBarController : public QObject {
    Q_OBJECT
public:
    // Where the menu's figures come from. Without a statistics source the
    // statistics store is read; a missing device or meeting source reads as no
    // microphone and no meeting.
    struct Sources {
        std::function<MenuStats()> stats;
        std::function<InputDeviceInfo()> inputDevice;
        std::function<MeetingStatus()> meeting;
    };

    explicit MenuBarController(Sources sources = {}, QObject* parent = nullptr);
    ~MenuBarController() override;

    QSystemTrayIcon* statusItem() const { return statusItem_.get(); }
    QMenu* menu() const { return menu_.get(); }
    // The rows of the current menu, as built.
    const QList<MenuRow>& menuModel() const { return rows_; }

    // Installed by the application; a missing callback makes its item do nothing.
    std::function<void()> onShowHistory;
    std::function<void()> onToggleMeeting;
    std::function<void()> onQuit;
    std::function<void()> onCheckForUpdates;
    // Opens the help e-mail link; defaults to the desktop's URL handler.
    std::function<void(const QUrl&)> openUrl;

    void buildMenu();
    // Opens the menu at the icon (a left click on it).
    void openMenu();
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

private:
    Sources sources_;
    std::unique_ptr<QSystemTrayIcon> statusItem_;
    std::unique_ptr<QMenu> menu_;
    QList<MenuRow> rows_;
    int iconState_ = 0;
};

}  // namespace pralo
