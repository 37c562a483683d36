#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include <QAbstractAnimation>
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QTest>
#include <QWidget>

#include "core/config.h"
#include "core/paths.h"
#include "support/fake_backend.h"
#include "support/fake_browser.h"
#include "support/fake_google.h"
#include "support/manual_time_service.h"
#include "support/memory_secret_store.h"
#include "support/run_task.h"
#include "support/screenshots.h"
#include "support/temp_home.h"
#include "ui/onboarding/onboarding_services.h"
#include "ui/onboarding/onboarding_state.h"
#include "ui/onboarding/onboarding_steps.h"
#include "ui/onboarding/onboarding_view.h"
#include "ui/onboarding/onboarding_window.h"

inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QRect& rect, std::ostream* os) {
    *os << rect.x() << "," << rect.y() << " " << rect.width() << "x" << rect.height();
}

namespace pralo::test {

// Screenshots for people to look at: <build>/screenshots/onboarding/<name>.png.
inline QImage screenshot(QWidget* widget, const QString& name) {
    return saveScreenshot(widget, QStringLiteral("onboarding"), name);
}

// Runs every finite animation under `root` to its end (repeating ones, like
// a breathing glow or turning spinner, run on), so a screenshot shows the
// settled screen.
inline void finishAnimations(QObject* root) {
    for (int round = 0; round < 10; ++round) {
        bool any = false;
        for (QAbstractAnimation* animation : root->findChildren<QAbstractAnimation*>()) {
            if (animation->state() != QAbstractAnimation::Running) continue;
            if (animation->loopCount() < 0 || animation->parent() == nullptr) continue;
            if (qobject_cast<QAbstractAnimation*>(animation->parent())) continue;  // in a group
            any = true;
            animation->setCurrentTime(animation->totalDuration());
        }
        QCoreApplication::sendPostedEvents();
        if (!any) return;
    }
}

// Pixel colour (premultiplication undone).
inline QColor pixelAt(const QImage& image, int x, int y) {
    return image.convertToFormat(QImage::Format_ARGB32).pixelColor(x, y);
}
inline bool near(const QColor& a, const QColor& b, int tolerance = 3) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

template <typename T = QWidget>
T* child(QObject* root, const QString& name) {
    T* found = root->findChild<T*>(name);
    EXPECT_NE(found, nullptr) << "no " << name.toStdString();
    return found;
}

inline void click(QObject* root, const QString& name) {
    auto* button = child<QAbstractButton>(root, name);
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isVisible()) << name.toStdString() << " is hidden";
    QTest::mouseClick(button, Qt::LeftButton);
    QCoreApplication::sendPostedEvents();
}

// Whether the widget of that name would show with `root`.
inline bool shown(QWidget* root, const QString& name) {
    QWidget* widget = root->findChild<QWidget*>(name);
    return widget && widget->isVisibleTo(root);
}

inline QString labelText(QObject* root, const QString& name) {
    auto* label = root->findChild<QLabel*>(name);
    return label ? label->text() : QStringLiteral("<missing %1>").arg(name);
}

// The type of the step view on screen ("MicModeStep"), "(none)" without one.
inline QString stepViewType(OnboardingView& view) {
    return view.stepView() ? view.stepView()->objectName() : QStringLiteral("(none)");
}

// Everything an onboarding test needs around it: a private home (settings,
// marker, log), an in-memory keychain, virtual time, a loopback backend,
// loopback Google endpoints and a browser stand-in; the settings start from
// the defaults and the run has reported no step yet.
class OnboardingTest : public ::testing::Test {
protected:
    OnboardingTest() {
        qputenv("PRALO_BACKEND_URL", backend.baseUrl().toUtf8());
        google.exportEnvironment();
        Config::shared() = Config();
        forgetOnboardingReportedStepsForTesting();
        QCoreApplication::setApplicationVersion(QString());
        OnboardingServices::shared().trayAvailable = [this] { return trayShown; };
    }
    ~OnboardingTest() override {
        // A window left open would stand in for the next test's window.
        delete OnboardingWindowController::openWindow();
        // The step reports and the profile go out in the background; they
        // end here, so none of them reaches the next test's backend.
        spinUntil([] { return onboardingRequestsInFlight() == 0; });
        for (const char* name : {"PRALO_BACKEND_URL", "PRALO_GOOGLE_AUTH_URL",
                                 "PRALO_GOOGLE_TOKEN_URL", "PRALO_GOOGLE_USERINFO_URL",
                                 "PRALO_GOOGLE_CLIENT_ID", "PRALO_GOOGLE_CLIENT_SECRET"}) {
            qunsetenv(name);
        }
        OnboardingServices::shared().trayAvailable = savedTrayCheck;
    }

    // Spins the real event loop (virtual time stays put) until `done`.
    static bool spinUntil(const std::function<bool()>& done, int guardMs = 15000) {
        return detail::spin(done, nullptr, {}, std::chrono::milliseconds(guardMs));
    }

    // A root view opened with these options, shown and settled.
    std::unique_ptr<OnboardingView> open(OnboardingLaunchOptions options) {
        if (!options.onFinish) options.onFinish = [this] { ++finishes; };
        if (!options.onLogin) {
            options.onLogin = [this](const QString& email, const QString& name) {
                logins << email + "|" + name;
            };
        }
        auto view = std::make_unique<OnboardingView>(std::move(options));
        view->show();
        QCoreApplication::sendPostedEvents();
        return view;
    }

    // Lets a step change reach the screen.
    static void settle(QWidget* root) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents();
        finishAnimations(root);
    }

    QStringList sentEvents() const {
        QStringList names;
        for (const QJsonObject& event : backend.events()) names << event["event_type"].toString();
        return names;
    }
    bool waitForEvents(int count) {
        return spinUntil([&] { return int(backend.events().size()) >= count; });
    }

    QJsonObject configFile() const {
        return QJsonDocument::fromJson(readAll(Paths::configFile())).object();
    }
    QString logged() const { return QString::fromUtf8(readAll(Paths::logFile())); }
    std::optional<QString> keychainItem(const QString& account) const {
        const auto value = secrets.item(QStringLiteral("com.pralo.voicetotext"), account);
        if (!value) return std::nullopt;
        return QString::fromUtf8(*value);
    }

    TempHome home;
    MemorySecretStore secrets;
    ScopedSecretStore installed{&secrets};
    ManualTimeService time;
    FakeBackend backend;
    FakeGoogle google{"0123456789-ui.apps.example", "GOCSPX-ui-secret"};
    FakeBrowser browser;
    int finishes = 0;
    QStringList logins;
    // Whether the desktop shows a tray for Tandril's icon.
    bool trayShown = true;
    std::function<bool()> savedTrayCheck = OnboardingServices::shared().trayAvailable;
};

}  // namespace pralo::test
