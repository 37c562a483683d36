#pragma once

#include <gtest/gtest.h>

#include <time.h>

#include <ostream>

#include <QClipboard>
#include <QGuiApplication>
#include <QWidget>

#include "core/config.h"
#include "core/stats_store.h"
#include "core/stats_sync.h"
#include "support/manual_time_service.h"
#include "support/memory_secret_store.h"
#include "support/scoped_env.h"
#include "support/screenshots.h"
#include "support/temp_home.h"
#include "ui/home/home_style.h"
#include "ui/home/home_tab.h"

inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace pralo::test {

// A private ~/.pralo with the real settings and statistics store, an
// in-memory keychain, no backend, UTC and virtual time (2026-03-14 09:30 UTC),
// the dashboard selected and no server figures.
class HomeTest : public ::testing::Test {
protected:
    HomeTest() : savedTz_(qgetenv("TZ")), hadTz_(qEnvironmentVariableIsSet("TZ")) {
        qputenv("TZ", "UTC");
        tzset();
        Config::shared() = Config();
        Config::shared().load();
        TabNavigation::shared().setSelectedTab(HomeTab::Dashboard);
        clearServerStats();
        QGuiApplication::clipboard()->clear();
    }
    ~HomeTest() override {
        clearServerStats();
        TabNavigation::shared().setSelectedTab(HomeTab::Dashboard);
        if (hadTz_)
            qputenv("TZ", savedTz_);
        else
            qunsetenv("TZ");
        tzset();
    }

    // Writes <build>/screenshots/home/<name>.png for a person to look at.
    static void screenshot(QWidget* widget, const QString& name) {
        saveScreenshot(widget, QStringLiteral("home"), name);
    }

    // A surface of a page's size in the window's background, as the home view
    // hosts its pages.
    static std::unique_ptr<QWidget> pageFrame() {
        auto frame = std::make_unique<QWidget>();
        frame->resize(520, 489);
        QPalette palette = frame->palette();
        palette.setColor(QPalette::Window, HomePalette::bg());
        frame->setPalette(palette);
        frame->setAutoFillBackground(true);
        return frame;
    }

    static QString clipboardText() { return QGuiApplication::clipboard()->text(); }

    TempHome home;
    MemorySecretStore secrets;
    ScopedSecretStore secretScope{&secrets};
    ScopedEnv backendUrl{"PRALO_BACKEND_URL", std::nullopt};
    ManualTimeService time{QDateTime(QDate(2026, 3, 14), QTime(9, 30), Qt::UTC)};

private:
    QByteArray savedTz_;
    bool hadTz_;
};

}  // namespace pralo::test
