/*
 * Converts home tabs to their raw names and symbol names and back, and holds the selected tab for
 * the whole process. homeTabFromRawValue tries each tab of kAllHomeTabs in tab-bar order.
 * TabNavigation is built on first use and signals only real changes.
 */
#include "ui/home/home_tab.h"

#include <QCoreApplication>

namespace pralo {

QString homeTabRawValue(HomeTab tab) {
    switch (tab) {
        case HomeTab::Dashboard:
            return QStringLiteral("Dashboard");
        case HomeTab::Meeting:
            return QStringLiteral("Meeting");
        case HomeTab::History:
            return QStringLiteral("History");
        case HomeTab::Settings:
            return QStringLiteral("Settings");
    }
    // Only a value outside the enum gets here; the empty name matches no tab on the way back.
    return {};
}

std::optional<HomeTab> homeTabFromRawValue(const QString& rawValue) {
    // Exact comparison: "history" matches no tab and gives none.
    for (HomeTab tab : kAllHomeTabs) {
        if (homeTabRawValue(tab) == rawValue) return tab;
    }
    return std::nullopt;
}

QString homeTabSymbol(HomeTab tab) {
    switch (tab) {
        case HomeTab::Dashboard:
            return QStringLiteral("chart.bar.fill");
        case HomeTab::Meeting:
            return QStringLiteral("person.3.fill");
        case HomeTab::History:
            return QStringLiteral("clock.fill");
        case HomeTab::Settings:
            return QStringLiteral("gearshape.fill");
    }
    return QStringLiteral("chart.bar.fill");
}

TabNavigation& TabNavigation::shared() {
    // Lives for the process; made on the first use, which is the first opening
    // of the home window (or a request to open it on a tab).
    static TabNavigation* const instance = [] {
        auto* navigation = new TabNavigation();
        // Gives the object the application's thread even when it is first asked for elsewhere;
        // before an application exists it stays on the calling thread.
        if (QCoreApplication* app = QCoreApplication::instance())
            navigation->moveToThread(app->thread());
        return navigation;
    }();
    return *instance;
}

void TabNavigation::setSelectedTab(HomeTab tab) {
    // Selecting the current tab again returns here, so listeners are not told of a change that did
    // not happen.
    if (tab == selectedTab_) return;
    selectedTab_ = tab;
    emit selectedTabChanged(tab);
}

}  // namespace pralo
