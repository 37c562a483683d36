#pragma once

#include <QAbstractButton>
#include <QComboBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QSet>

#include "platform/audio_input.h"
#include "speech/local_transcriber.h"
#include "support/fake_audio_input.h"
#include "ui/home/home_controls.h"
#include "ui/home/home_view_model.h"
#include "ui/home/settings_controls.h"
#include "ui/home/settings_tab.h"
#include "ui_home/home_test_kit.h"

namespace pralo::test {

// A Settings tab over the real settings file in a private home, with the
// services it reaches recorded instead of run.
class SettingsTest : public HomeTest {
protected:
    SettingsTest() {
        AudioInput::setShared(&input);
        services.syncProfile = [this]() -> QCoro::Task<> {
            ++profileSyncs;
            co_return;
        };
        services.supportEmail = [this] { return supportEmail; };
        services.webSiteHost = [this] { return webSite; };
        services.openUrl = [this](const QUrl& url) {
            opened << url;
            return true;
        };
        services.chooseGlossaryFile = [this](QWidget*) { return chosenFile; };
        services.developerMode = [this] { return developer; };
        services.functionKeyAvailable = [this] { return fnKey; };
        services.sessionKeys = [this] { return sessionKeys; };
        services.refreshSessionKeys = [this] { ++sessionKeyRefreshes; };
    }
    ~SettingsTest() override {
        tab = nullptr;
        frame.reset();
        vm.reset();
        AudioInput::setShared(nullptr);
    }

    // The view model and the tab as the home window makes them when the tab
    // is selected; called again, it stands for a restart.
    SettingsTab* open() {
        tab = nullptr;
        frame.reset();
        vm.reset();
        vm = std::make_shared<HomeViewModel>([this] { return engineAvailable; }, transcriber);
        frame = pageFrame();
        tab = new SettingsTab(vm, services, frame.get());
        tab->resize(frame->size());
        frame->show();
        QCoreApplication::processEvents();
        return tab;
    }

    QJsonObject settingsFile() const {
        return QJsonDocument::fromJson(readAll(home.file(QStringLiteral(".pralo/config.json"))))
            .object();
    }

    // The keys whose values differ between two readings of the settings file.
    static QSet<QString> changedKeys(const QJsonObject& before, const QJsonObject& after) {
        QSet<QString> keys;
        for (auto it = after.begin(); it != after.end(); ++it) {
            if (before.value(it.key()) != it.value()) keys.insert(it.key());
        }
        for (auto it = before.begin(); it != before.end(); ++it) {
            if (!after.contains(it.key())) keys.insert(it.key());
        }
        return keys;
    }

    template <typename T = QWidget>
    T* find(const QString& name) const {
        return tab->findChild<T*>(name);
    }
    SettingRow* row(const QString& title) const { return find<SettingRow>("row" + title); }
    PickerRow* picker(const QString& title) const { return find<PickerRow>("row" + title); }

    // A user's choice in a picker: the entry with this value.
    static void choose(PickerRow* row, const QString& value) {
        ASSERT_TRUE(row);
        const int index = row->picker()->findData(value);
        ASSERT_GE(index, 0) << value.toStdString();
        row->picker()->setCurrentIndex(index);
        emit row->picker()->activated(index);
    }

    QString toastText() const { return tab->toastView()->message(); }
    bool toastShown() const { return tab->toastView()->isShown(); }

    // Whether a widget would be on screen when its card is scrolled into view.
    static bool shown(const QWidget* widget) {
        return widget && widget->isVisibleTo(widget->window());
    }

    static void shot(QWidget* widget, const QString& name) {
        // Layouts that grew settle over a few turns of the loop.
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        saveScreenshot(widget, QStringLiteral("home/settings"), name);
    }

    // The whole scrolled body, as one picture.
    void shotBody(const QString& name) {
        QWidget* body = tab->findChild<QWidget*>(QStringLiteral("settingsBody"));
        body->adjustSize();
        QCoreApplication::processEvents();
        shot(body, name);
    }

    FakeAudioInput input;
    SettingsServices services;
    SessionKeys sessionKeys;  // a held key, as on X11
    int sessionKeyRefreshes = 0;
    int profileSyncs = 0;
    QString supportEmail = QStringLiteral("support@tandril.example");
    QString webSite = QStringLiteral("tandril.example");
    QList<QUrl> opened;
    QString chosenFile;
    bool developer = false;
    bool fnKey = false;
    bool engineAvailable = true;
    LocalTranscriber* transcriber = nullptr;  // the shared one when null

    std::shared_ptr<HomeViewModel> vm;
    std::unique_ptr<QWidget> frame;
    SettingsTab* tab = nullptr;
};

}  // namespace pralo::test
