#pragma once

// Around the set-up steps: a key source and a microphone driven by the test,
// the transcriber and the voice profile replaced by scripted answers, and a
// count of the pauses and resumes the steps ask of the global listener.
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include "core/notification_center.h"
#include "platform/audio_input.h"
#include "support/fake_audio_input.h"
#include "support/fake_platform.h"
#include "ui/onboarding/onboarding_services.h"
#include "ui_onboarding/onboarding_test_kit.h"

namespace pralo::test {

class SetupStepsTest : public OnboardingTest {
protected:
    SetupStepsTest() {
        KeyEventSource::setShared(&keys);
        AudioInput::setShared(&microphone);
        savedServices = OnboardingServices::shared();
        OnboardingServices& services = OnboardingServices::shared();
        services.transcribe = [this](QString file) { return scriptedTranscription(file); };
        services.createProfile = [this](QString file) -> std::optional<VoiceProfileData> {
            profileSources << file;
            profileFileExisted = QFileInfo::exists(file);
            return profileAnswer;
        };
        services.microphoneReady = [this] { return micReady; };
        services.accessibilityReady = [this] { return accessibilityReady; };
        services.sessionKeys = [this] { return sessionKeys; };
        services.findProgram = [this](const QString& program) {
            return installed.contains(program) ? QStringLiteral("/usr/bin/") + program : QString();
        };
        services.startProgram = [this](const QString& program, const QStringList& arguments) {
            if (!programsStart) return false;
            started << (QStringList{program} + arguments).join(u' ');
            return true;
        };
        for (const char* name : {Notifications::HotkeyPause, Notifications::HotkeyResume,
                                 Notifications::MicModeChanged}) {
            const QString key = QString::fromLatin1(name);
            NotificationCenter::shared().observe(key, &observer,
                                                 [this, key](const QVariant&) { posted << key; });
        }
        profileAnswer = VoiceProfileData{};
        profileAnswer->gender = QStringLiteral("male");
        profileAnswer->pitchMedian = 118.7;
    }
    ~SetupStepsTest() override {
        OnboardingServices::shared() = savedServices;
        AudioInput::setShared(nullptr);
        KeyEventSource::setShared(nullptr);
    }

    QCoro::Task<std::optional<QString>> scriptedTranscription(QString file) {
        transcribed << file;
        if (holdAnswers) co_await TimeService::shared().sleep(std::chrono::seconds(1));
        co_return answer;
    }

    int count(const char* name) const { return int(posted.count(QString::fromLatin1(name))); }
    int pauses() const { return count(Notifications::HotkeyPause); }
    int resumes() const { return count(Notifications::HotkeyResume); }

    // A root view at `step`, shown, active and settled.
    std::unique_ptr<OnboardingView> openAt(qint64 step, bool voiceProfileOnly = false) {
        auto view = open({{}, {}, step, voiceProfileOnly, true});
        activate(view.get());
        settle(view.get());
        return view;
    }
    static void activate(QWidget* window) {
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window));
    }

    // The trigger key (left Control by default) goes down or up.
    void pressKey() { keys.flagsChanged(ModifierFlag::Control, VirtualKey::LeftControl); }
    void releaseKey() { keys.flagsChanged(0, VirtualKey::LeftControl); }

    FakeKeyEventSource keys;
    FakeAudioInput microphone;
    OnboardingServices savedServices;
    QObject observer;
    QStringList posted;
    std::optional<QString> answer = QStringLiteral("hello there");
    bool holdAnswers = false;
    QStringList transcribed;
    std::optional<VoiceProfileData> profileAnswer;
    QStringList profileSources;
    bool profileFileExisted = false;
    bool micReady = true;
    bool accessibilityReady = true;
    // GNOME without a shortcut portal: the desktop runs the toggle command on
    // `chord` (empty: no shortcut runs it yet).
    static SessionKeys gnomeCommandRoad(const QString& chord = QStringLiteral("Ctrl+Alt+Space")) {
        SessionKeys keys;
        keys.trigger = SessionKeys::Trigger::Command;
        keys.desktop = SessionKeys::Desktop::Gnome;
        keys.dictateKeys = chord;
        return keys;
    }

    SessionKeys sessionKeys;  // a held key, as on X11
    QStringList installed;
    bool programsStart = true;
    QStringList started;
};

}  // namespace pralo::test
