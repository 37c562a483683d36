#include "surfaces/menu_bar_controller.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>

#include "core/config.h"
#include "core/notification_center.h"
#include "core/service_urls.h"
#include "core/session_keys.h"
#include "core/stats_store.h"
#include "surfaces/status_icon.h"
#include "surfaces/style.h"
#include "surfaces/window_palette.h"

namespace pralo {

namespace {

// The menu in the windows' look rather than the toolkit's plain one: rows on
// the card colour in the windows' typeface, the row the keyboard or pointer
// is on in the accent, the figures in the secondary text colour.
void dressMenu(QMenu& menu) {
    menu.setPalette(WindowPalette::qtPalette());
    menu.setFont(styleFont(FontWeight::Regular, 13));
    const auto css = [](const QColor& color) { return color.name(QColor::HexArgb); };
    menu.setStyleSheet(
        QStringLiteral("QMenu { background: %1; color: %2; border: 1px solid %3; padding: 4px 0; }"
                       "QMenu::item { padding: 5px 18px; background: transparent; }"
                       "QMenu::item:selected { background: %4; color: %5; }"
                       "QMenu::item:disabled { color: %6; }"
                       "QMenu::separator { height: 1px; background: %3; margin: 4px 10px; }")
            .arg(css(WindowPalette::bgCard()), css(WindowPalette::textPrimary()),
                 css(withAlpha(WindowPalette::accent(), 0.15)), css(WindowPalette::accent()),
                 css(WindowPalette::accentText()), css(WindowPalette::textSecondary())));
}

}  // namespace

MenuBarController::MenuBarController(Sources sources, QObject* parent, Icon icon)
    : QObject(parent), sources_(std::move(sources)), statusItem_(new QSystemTrayIcon) {
    openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    buildMenu();
    setStatusIcon(StatusIdle);
    if (icon == Icon::QtTrayIcon) statusItem_->show();
    // Either click on the icon opens the menu, in the same place: the tray
    // is not given the menu, which it would open at the pointer on a right
    // click.
    connect(statusItem_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context) {
                    openMenu();
                }
            });
    // Bound to this object's lifetime: no rebuild once the controller is gone.
    NotificationCenter::shared().observe(QString::fromLatin1(Notifications::HotkeyChanged), this,
                                         [this](const QVariant&) { buildMenu(); });
}

MenuBarController::~MenuBarController() = default;

QString MenuBarController::supportEmail() {
    return deploymentSetting(DeploymentSetting::SupportEmail);
}

MenuStats menuStats(const TodayStats& today, const AllTimeStats& total) {
    return {today.words,
            today.sessions,
            today.avgWPM,
            today.timeSavedToday(),
            total.totalWords,
            total.totalSessions,
            total.timeSavedAllTime()};
}

MenuState MenuBarController::currentState() const {
    const Config& config = Config::shared();
    MenuState state;
    const SessionKeys keys = currentSessionKeys();
    // A command the desktop runs for the trigger toggles, whatever the setting.
    state.continuousMode = config.continuousMode || keys.toggles();
    state.hotkey = config.hotkey;
    state.desktopTrigger = sessionTriggerName(keys);
    state.triggerUnbound = triggerUnbound(keys);
    state.profession = config.profession;
    state.dictationMode = config.dictationMode;
    state.stats = sources_.stats ? sources_.stats() : menuStats(todayStats(), allTimeStats());
    if (sources_.inputDevice) state.input = sources_.inputDevice();
    if (sources_.meeting) state.meeting = sources_.meeting();
    state.version = QCoreApplication::applicationVersion();
    state.supportEmail = supportEmail();
    state.checksForUpdates = !ServiceUrls::base(Service::UpdateFeed).isEmpty();
    return state;
}

void MenuBarController::buildMenu() {
    rows_ = buildMenuModel(currentState());
    // An open menu is not pulled from under the user: it is replaced once it
    // closes (an item shown elsewhere follows the rows at once).
    if (menu_ && menu_->isVisible()) {
        menuStale_ = true;
    } else {
        replaceMenu();
    }
    emit menuBuilt();
}

void MenuBarController::replaceMenu() {
    menuStale_ = false;
    auto menu = std::make_unique<QMenu>();
    dressMenu(*menu);
    for (const MenuRow& row : rows_) {
        if (row.separator) {
            menu->addSeparator();
            continue;
        }
        // "&" would otherwise mark a keyboard accelerator (device names have them).
        QAction* action = menu->addAction(QString(row.text).replace(u'&', QStringLiteral("&&")));
        action->setEnabled(row.enabled);
        if (row.action != MenuAction::None) {
            const MenuAction which = row.action;
            connect(action, &QAction::triggered, this, [this, which] { perform(which); });
        }
    }
    // Hidden is not yet closed: the chosen row's action comes after this.
    connect(menu.get(), &QMenu::aboutToHide, this, [this] {
        if (!menuStale_) return;
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (menuStale_ && !(menu_ && menu_->isVisible())) replaceMenu();
            },
            Qt::QueuedConnection);
    });
    // The old menu may be the one whose action is running right now.
    if (menu_) menu_.release()->deleteLater();
    menu_ = std::move(menu);
}

void MenuBarController::openMenu(std::optional<QPoint> position) {
    if (!menu_ || menu_->isVisible()) return;
    if (position) {
        // The panel's own place for it (a StatusNotifier icon has no geometry).
        menu_->popup(*position);
        return;
    }
    const QRect icon = statusItem_->geometry();
    if (icon.isEmpty()) {
        // A tray that tells neither: at the pointer, the best guess left.
        menu_->popup(QCursor::pos());
        return;
    }
    // Beside the icon, clear of the panel: under it on a panel at the top of
    // the screen, over it on one at the bottom.
    const QScreen* screen = QGuiApplication::screenAt(icon.center());
    const QRect area = screen ? screen->geometry() : QRect();
    const int height = menu_->sizeHint().height();
    const bool below = area.isEmpty() || icon.bottom() + height < area.bottom();
    menu_->popup(below ? icon.bottomLeft() + QPoint(0, 1) : icon.topLeft() - QPoint(0, height));
}

void MenuBarController::setStatusIcon(int state) {
    iconState_ = state;
    statusItem_->setIcon(statusTrayIcon(state));
    emit statusIconChanged(state);
}

void MenuBarController::showHistory() {
    if (onShowHistory) onShowHistory();
}

void MenuBarController::toggleMeeting() {
    if (onToggleMeeting) onToggleMeeting();
}

void MenuBarController::quit() {
    if (onQuit) onQuit();
}

void MenuBarController::checkForUpdates() {
    if (onCheckForUpdates) onCheckForUpdates();
}

void MenuBarController::toggleDictationMode() {
    Config& config = Config::shared();
    config.dictationMode = config.dictationMode == QStringLiteral("work")
                               ? QStringLiteral("personal")
                               : QStringLiteral("work");
    config.save();
    buildMenu();
}

void MenuBarController::emailHelp() {
    const QString address = supportEmail().trimmed();
    if (address.isEmpty()) return;
    const QUrl url(helpMailUrl(address), QUrl::StrictMode);
    if (url.isValid() && openUrl) openUrl(url);
}

void MenuBarController::perform(MenuAction action) {
    switch (action) {
        case MenuAction::None:
            break;
        case MenuAction::ToggleDictationMode:
            toggleDictationMode();
            break;
        case MenuAction::ShowHistory:
            showHistory();
            break;
        case MenuAction::ToggleMeeting:
            toggleMeeting();
            break;
        case MenuAction::CheckForUpdates:
            checkForUpdates();
            break;
        case MenuAction::EmailHelp:
            emailHelp();
            break;
        case MenuAction::Quit:
            quit();
            break;
    }
}

}  // namespace pralo
