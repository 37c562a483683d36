#pragma once

// The Meeting tab on a real meeting controller: a fake microphone, a scripted
// speech service and virtual time (from the meeting tests), the application
// delegate driving the controller through the meeting engine as the home
// window's start and stop do, and a pill and tray menu that record what they
// were told.

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTextEdit>

#include "core/app_delegate.h"
#include "meeting/meeting_engine.h"
#include "meeting/meeting_fixture.h"
#include "support/screenshots.h"
#include "surfaces/menu_model.h"
#include "ui/meeting_tab/meeting_tab.h"
#include "ui/meeting_tab/meeting_tab_style.h"

namespace pralo::test {

// The delegate's recorder; meetings use the controller's own microphone recorder.
class TabDictationRecorder : public DictationRecorder {
public:
    void setOnReady(std::function<void()>) override {}
    void setOnSilence(std::function<void(double)>) override {}
    bool hasEngine() const override { return true; }
    void setupEngine() override {}
    void installDeviceListener() override {}
    bool isExternalInput() override { return false; }
    bool startRecording() override { return true; }
    QStringList stopRecording() override { return {}; }
    float speechRatio() const override { return 1; }
};

// The pill: whether it shows the meeting and the last time it was given.
class TabPill : public DictationPill {
public:
    bool showsMeeting = false;
    double lastTime = -1;
    void setOnCancel(std::function<void()>) override {}
    void showRecording(bool, const QString&) override { showsMeeting = false; }
    void showWarmingUp(bool, const QString&) override {}
    void showTarget(bool, const QString&) override {}
    void showCommandMode() override {}
    void showProcessing() override {}
    void showTranscriptionProgress(int, int) override {}
    void showAIResult(const QString&) override {}
    void showPasteByHand(const QString&) override {}
    void showMeeting() override { showsMeeting = true; }
    void updateMeetingTime(double seconds) override { lastTime = seconds; }
    void hide() override { showsMeeting = false; }
};

// The tray menu: each build reads the meeting's status as the application's
// tray does and keeps the meeting line it would show.
class TabMenu : public StatusMenu {
public:
    std::function<MeetingStatus()> meeting;
    QString meetingLine;
    int icon = 0;
    void setCallbacks(std::function<void()>, std::function<void()>,
                      std::function<void()>) override {}
    void setStatusIcon(int state) override { icon = state; }
    void buildMenu() override {
        MenuState state;
        if (meeting) state.meeting = meeting();
        meetingLine.clear();
        for (const MenuRow& row : buildMenuModel(state)) {
            if (row.text.startsWith(QStringLiteral("Meeting: "))) meetingLine = row.text;
        }
    }
};

class MeetingTabTest : public MeetingTest {
protected:
    void SetUp() override {
        MeetingTest::SetUp();
        QGuiApplication::clipboard()->clear();
        AppParts parts;
        parts.makeMenu = [this] {
            auto m = std::make_unique<TabMenu>();
            m->meeting = [this] {
                MeetingStatus status;
                status.isActive = engine.phase() == MeetingPhase::recording;
                status.formattedElapsedTime = controller->formattedElapsedTime();
                status.segmentCount = controller->segments().size();
                return status;
            };
            menu = m.get();
            return m;
        };
        parts.makeRecorder = [] { return std::make_unique<TabDictationRecorder>(); };
        parts.makePill = [this] {
            auto p = std::make_unique<TabPill>();
            pill = p.get();
            return p;
        };
        parts.meeting = &engine;
        parts.desktop.isAccessibilityTrusted = [] { return true; };
        delegate = std::make_unique<AppDelegate>(std::move(parts));
        delegate->setupApp();
        time.runDue();
        ASSERT_TRUE(delegate->isReady());
    }
    void TearDown() override {
        tab.reset();
        delegate.reset();
        MeetingTest::TearDown();
    }

    // The tab as the home window hosts it: start and stop go to the delegate.
    MeetingTab* makeTab(MeetingTabScreens screens = {}) {
        tab = std::make_unique<MeetingTab>(
            *controller, [this] { delegate->startMeeting(); }, [this] { delegate->stopMeeting(); },
            std::move(screens));
        // In the window's background, as the home view hosts its pages.
        QPalette palette = tab->palette();
        palette.setColor(QPalette::Window, HomePalette::bg());
        tab->setPalette(palette);
        tab->setAutoFillBackground(true);
        tab->resize(520, 480);
        tab->show();
        QCoreApplication::processEvents();
        return tab.get();
    }

    // Speaks loudly for `seconds`, then is quiet until the chunk is cut and
    // its text has arrived.
    void speak(double seconds) {
        const qsizetype before = controller->segments().size();
        feed(seconds, 0.05f);
        feed(1.2, 0.0f);
        ASSERT_TRUE(drive([&] {
            return controller->segments().size() > before && controller->pendingChunks() == 0;
        })) << "no segment arrived";
        QCoreApplication::processEvents();
    }
    // Presses the stop button's callback chain and waits until the stop has saved.
    void stopFromTab(QAbstractButton* stop) {
        stop->click();
        ASSERT_TRUE(drive([&] { return !engine.isActive(); })) << "the stop did not finish";
        QCoreApplication::processEvents();
    }

    // A segment as the engine makes them.
    static TranscriptSegment segment(int index, int speaker, const QString& text,
                                     double timestamp = 0) {
        TranscriptSegment s;
        s.id = QUuid::createUuid();
        s.index = index;
        s.timestamp = timestamp;
        s.text = text;
        s.speaker = Speaker::numbered(speaker);
        return s;
    }
    // A saved meeting as the list shows it.
    static PastMeeting saved(const QString& id, const QString& subject, const QString& content = {},
                             const QString& duration = QStringLiteral("12:30"), int segments = 4,
                             int speakers = 2) {
        PastMeeting meeting;
        meeting.id = id;
        meeting.subject = subject;
        meeting.displayDate = QStringLiteral("Mar 14, 2026 at 9:30 AM");
        meeting.duration = duration;
        meeting.segmentCount = segments;
        meeting.speakerCount = speakers;
        meeting.setContent(content);
        meeting.mode = MeetingMode::meeting;
        return meeting;
    }
    // Gives the controller these saved meetings (newest first).
    void setSavedMeetings(const QList<PastMeeting>& meetings) {
        archive.meetings = meetings;
        controller->setArchive(&archive);
        ASSERT_TRUE(drive([&] { return controller->pastMeetings().size() == meetings.size(); }));
        QCoreApplication::processEvents();
    }

    static void screenshot(QWidget* widget, const QString& name) {
        saveScreenshot(widget, QStringLiteral("meeting_tab"), name);
    }

    template <typename T>
    T* screenAs() const {
        return qobject_cast<T*>(tab->screenWidget());
    }

    ControllerMeetingEngine engine{[this](DictationRecorder&) { return recorder.get(); },
                                   [this]() -> MeetingModeController& { return *controller; }};
    RecordingArchive archive;
    std::unique_ptr<AppDelegate> delegate;
    std::unique_ptr<MeetingTab> tab;
    TabMenu* menu = nullptr;
    TabPill* pill = nullptr;
};

}  // namespace pralo::test
