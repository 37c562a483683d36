/*
 * Supplies the home window's default services and its built-in tab pages. standard() sets
 * syncStats, supportEmail, version and, when the update feed has a base address, checkForUpdates;
 * every other entry stays empty. builtIn() registers Dashboard, History and Settings, and leaves
 * Meeting unset. Factories sit in a four-slot array indexed by the tab's enum value, and make()
 * falls back to a bare widget for an empty slot.
 */
#include "ui/home/home_tab_pages.h"

#include <QCoreApplication>
#include <QWidget>

#include "backend/auto_updater.h"
#include "backend/backend_client.h"
#include "core/service_urls.h"
#include "ui/home/dashboard_tab.h"
#include "ui/home/history_tab.h"
#include "ui/home/settings_tab.h"

namespace pralo {

HomeServices HomeServices::standard() {
    HomeServices services;
    services.syncStats = []() -> QCoro::Task<> {
        QCoro::Task<BackendAnswer> sync = BackendClient::shared().syncStats();
        // The backend's answer is dropped; only its completion matters to the caller.
        co_await std::move(sync);
    };
    services.supportEmail = [] { return deploymentSetting(DeploymentSetting::SupportEmail); };
    services.version = [] { return QCoreApplication::applicationVersion(); };
    // A build without an update feed offers no check that cannot succeed.
    if (!ServiceUrls::base(Service::UpdateFeed).isEmpty()) {
        services.checkForUpdates = []() -> QCoro::Task<QString> {
            // The updater opens the download page of a newer version itself.
            const AutoUpdater::CheckResult result =
                co_await AutoUpdater::shared().checkForUpdates();
            co_return result.message();
        };
    }
    return services;
}

HomeTabPages HomeTabPages::builtIn() {
    HomeTabPages pages;
    pages.set(HomeTab::Dashboard, [](const HomeTabContext& context, QWidget* parent) {
        // Dereferences context.services, so this page needs a non-null services pointer.
        return new DashboardTab(*context.services, parent);
    });
    pages.set(HomeTab::History,
              [](const HomeTabContext&, QWidget* parent) { return new HistoryTab(parent); });
    pages.set(HomeTab::Settings, [](const HomeTabContext& context, QWidget* parent) {
        auto* tab = new SettingsTab(context.viewModel, SettingsServices::standard(), parent);
        // Connects only when both the services and the callback are there, so a missing callback
        // leaves the request unanswered.
        if (context.services && context.services->openVoiceProfileSetup) {
            QObject::connect(tab, &SettingsTab::voiceProfileRerunRequested, tab,
                             context.services->openVoiceProfileSetup);
        }
        return tab;
    });
    return pages;
}

void HomeTabPages::set(HomeTab tab, HomeTabPageFactory factory) {
    // Replaces any earlier factory; setting an empty function makes has() false again.
    factories_[static_cast<size_t>(tab)] = std::move(factory);
}

bool HomeTabPages::has(HomeTab tab) const {
    return static_cast<bool>(factories_[static_cast<size_t>(tab)]);
}

QWidget* HomeTabPages::make(HomeTab tab, const HomeTabContext& context, QWidget* parent) const {
    if (const HomeTabPageFactory& factory = factories_[static_cast<size_t>(tab)]) {
        return factory(context, parent);
    }
    // An unregistered tab still gets a page, parented like any other.
    return new QWidget(parent);
}

}  // namespace pralo
