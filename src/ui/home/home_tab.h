#pragma once

#include <array>
#include <optional>

#include <QObject>
#include <QString>

#include "core/app_parts.h"
#include "surfaces/style.h"

namespace pralo {

// The tabs in the order of the tab bar.
inline constexpr std::array<HomeTab, 4> kAllHomeTabs{HomeTab::Dashboard, HomeTab::Meeting,
                                                     HomeTab::History, HomeTab::Settings};

// The tab's raw value, which is also its title ("Dashboard", ...).
QString homeTabRawValue(HomeTab tab);
// The tab of exactly that raw value (case-sensitive); none for any other text.
std::optional<HomeTab> homeTabFromRawValue(const QString& rawValue);
QString homeTabSymbol(HomeTab tab);

// The selected tab of the home window. One instance for the process, so the
// selection outlives a closed window; it starts on the dashboard.
class TabNavigation : public QObject {
    Q_OBJECT
public:
    static TabNavigation& shared();

    HomeTab selectedTab() const { return selectedTab_; }
    // Announces only an actual change.
    void setSelectedTab(HomeTab tab);

signals:
    void selectedTabChanged(pralo::HomeTab tab);

private:
    TabNavigation() = default;
    HomeTab selectedTab_ = HomeTab::Dashboard;
};

}  // namespace pralo
