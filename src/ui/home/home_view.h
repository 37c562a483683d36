#pragma once

#include <array>
#include <functional>
#include <memory>

#include <QAbstractButton>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include "core/app_parts.h"
#include "surfaces/painted_button.h"
#include "surfaces/retired_widgets.h"
#include "ui/home/home_tab_pages.h"

class QVariantAnimation;
class QLabel;
class QVBoxLayout;

namespace pralo {

class HomeTrayMenuBar;
class HomeViewModel;

// One button of the tab bar: the tab's symbol and title on an accent rounded
// rectangle while selected, plain otherwise; the change fades over 0.15 s.
class HomeTabButton : public PaintedButton {
    Q_OBJECT
public:
    static constexpr int kFadeMs = 150;

    HomeTabButton(HomeTab tab, QWidget* parent = nullptr);

    HomeTab tab() const { return tab_; }
    // Shows the button selected or not, fading when `animated`.
    void setSelected(bool selected, bool animated);
    // 0 plain, 1 selected; in between while fading.
    double selection() const { return selection_; }
    QColor labelColor() const;
    // Draws the ring when the button has the focus: the keyboard brought it.
    void showKeyboardFocus();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

signals:
    // Left or Right was pressed: the tab before (-1) or after (1) is wanted.
    void stepRequested(int step);

private:
    HomeTab tab_;
    double selection_ = 0;
    QVariantAnimation* fade_;
    QPixmap plainIcon_;
    QPixmap selectedIcon_;
};

// The segmented bar across the top of the home window.
class HomeTabBar : public QWidget {
    Q_OBJECT
public:
    explicit HomeTabBar(QWidget* parent = nullptr);
    HomeTabButton* button(HomeTab tab) const { return buttons_[static_cast<size_t>(tab)]; }

signals:
    void tabClicked(pralo::HomeTab tab);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::array<HomeTabButton*, 4> buttons_{};
};

// The root view of the home window: the tab bar and, below it, the page of the
// tab selected in TabNavigation::shared(). It owns the window's view model.
// The page of a tab is built when the tab becomes the selected one and thrown
// away when another is selected.
class HomeView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSwitchMs = 150;

    HomeView(HomeTabPages pages, HomeServices services, std::function<void()> onStartMeeting,
             std::function<void()> onStopMeeting, QWidget* parent = nullptr);
    ~HomeView() override;

    HomeViewModel& viewModel() const { return *viewModel_; }
    HomeTabBar* tabBar() const { return tabBar_; }
    // The selected tab's page.
    QWidget* page() const { return page_; }
    HomeTab pageTab() const { return pageTab_; }
    // Whether the window offers, at its foot, what the tray menu offers and
    // no tab has (while the desktop shows no tray). Made on first use.
    void setTrayMenuShown(bool shown);
    // A line above the page while the launch waits for the keyring.
    void setWaitingForKeyring(bool waiting);
    QLabel* keyringNotice() const { return keyringNotice_; }
    HomeTrayMenuBar* trayMenuBar() const { return trayMenu_; }

protected:
    // Tab goes through the window as it reads: the tab bar, a notice that
    // came by itself, the page, then the foot, whichever was made first.
    bool focusNextPrevChild(bool next) override;

private:
    void showTab(HomeTab tab, bool animated);

    HomeTabPages pages_;
    HomeServices services_;
    std::shared_ptr<HomeViewModel> viewModel_;
    HomeTabContext context_;
    HomeTabBar* tabBar_;
    QWidget* content_;
    QVBoxLayout* contentLayout_;
    QVBoxLayout* column_ = nullptr;
    QWidget* notices_ = nullptr;
    QLabel* keyringNotice_ = nullptr;
    QPointer<QWidget> page_;
    HomeTrayMenuBar* trayMenu_ = nullptr;
    RetiredWidgets retired_;
    HomeTab pageTab_ = HomeTab::Dashboard;
    bool clickPending_ = false;
};

}  // namespace pralo
