// The Meeting tab of the running program through the accessibility bus, as a
// screen reader or a switch device drives it: the mode and template chips by
// their toggle action, and a saved meeting opened from the history by its
// press action and by the Return key (see home_window_kit.h).
#include <iostream>

#include <QDir>
#include <QFile>
#include <QUrl>

#include "integration/end_to_end_fixture.h"
#include "integration/home_window_kit.h"
#include "meeting/meeting_file.h"

using namespace pralo;
using namespace pralo::test;

namespace {

class MeetingTabAccess : public EndToEnd {
protected:
    // A meeting file in the application's meetings folder, as a stop saves it.
    void saveMeeting(const QString& subject, const QDateTime& date) {
        MeetingRecord record;
        record.subject = subject;
        record.date = date;
        record.elapsedTime = 600;
        TranscriptSegment segment;
        segment.id = QUuid::createUuid();
        segment.text = QStringLiteral("Notes about ") + subject;
        segment.speaker = Speaker::numbered(0);
        record.segments << segment;
        const QString folder = home.filePath(".pralo/meetings");
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile file(folder + QLatin1Char('/') + meetingFileName(date));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(meetingFileContent(record).toUtf8());
    }

    // Starts the application and waits until its ready window has gone.
    void startAppAlone() {
        ASSERT_TRUE(startApp()) << appLog.toStdString();
        QElapsedTimer clock;
        clock.start();
        while (visibleAppWindows() == 0 && clock.elapsed() < 5000) spin(50);
        ASSERT_TRUE(waitForNoAppWindow(15000)) << describeAppWindows().toStdString();
    }

    // The first node under `root` that `match` accepts within 10 s, asked afresh.
    static std::optional<AccessibleNode> await(
        const AccessibleNode& root, const std::function<bool(const AccessibleNode&)>& match) {
        return waitForNode(
            root,
            [&](const AccessibleNode& node) {
                node.clearCache();
                return match(node);
            },
            10000);
    }
    static std::function<bool(const AccessibleNode&)> button(const QString& name) {
        return [name](const AccessibleNode& n) { return n.isButton() && n.name() == name; };
    }
    // A saved meeting's view, by its title: the view's heading.
    static std::function<bool(const AccessibleNode&)> isDetail(const QString& title) {
        return [title](const AccessibleNode& n) {
            return n.roleName() == "heading" && n.name() == title;
        };
    }

    // The chips that read as checked.
    static QStringList checkedChips(const AccessibleNode& window) {
        QStringList checked;
        for (const char* name : {"Transcription", "General", "1:1", "Standup", "Sprint Planning",
                                 "Sales Call", "Interview"}) {
            const auto chip = window.find(button(QString::fromLatin1(name)));
            if (!chip) {
                ADD_FAILURE() << "no chip " << name;
                continue;
            }
            chip->clearCache();
            if (chip->isChecked()) checked << QString::fromLatin1(name);
        }
        return checked;
    }

    // Keeps a picture of the application's home window for people to look at.
    void shootHomeWindow(const QString& name) {
        spin(300);
        const QStringList ids = visibleWindows(app.processId(), "Tandril");
        ASSERT_FALSE(ids.isEmpty()) << describeAppWindows().toStdString();
        saveShot(grabScreen(windowGeometry(ids.first())), QStringLiteral("meeting_tab"), name);
    }

    // "Budget review" and "Weekly Sync" saved, the application started and
    // its Meeting tab open in `window`.
    void startWithTwoMeetings(std::optional<AccessibleNode>& window) {
        ASSERT_NO_FATAL_FAILURE(
            saveMeeting("Budget review", QDateTime(QDate(2026, 3, 9), QTime(9, 0))));
        ASSERT_NO_FATAL_FAILURE(
            saveMeeting("Weekly Sync", QDateTime(QDate(2026, 3, 10), QTime(9, 0))));
        ASSERT_NO_FATAL_FAILURE(startAppAlone());
        window = openHomeTab(tray, app.processId(), "Meeting");
        ASSERT_TRUE(window.has_value());
    }

    // Gives the keyboard to the application's home window (there is no
    // window manager to do it).
    void focusHomeWindow() {
        const QStringList ids = visibleWindows(app.processId(), "Tandril");
        ASSERT_FALSE(ids.isEmpty()) << describeAppWindows().toStdString();
        ASSERT_EQ(run("xdotool", {"windowfocus", "--sync", ids.first()}), 0);
        spin(200);
    }
};

TEST_F(MeetingTabAccess, ChipsToggleThroughTheBusAndSavedMeetingsOpenByPressAndReturn) {
    std::optional<AccessibleNode> window;
    ASSERT_NO_FATAL_FAILURE(startWithTwoMeetings(window));

    // The chips: a toggle through the bus chooses, and one chip reads checked.
    const auto standup = await(*window, button("Standup"));
    ASSERT_TRUE(standup.has_value()) << "no Standup chip on the start panel";
    // One choice among the chips: read as radio buttons, not as check boxes.
    for (const char* name : {"Transcription", "General", "Standup"}) {
        const auto chip = window->find(button(QString::fromLatin1(name)));
        ASSERT_TRUE(chip.has_value()) << name;
        EXPECT_EQ(chip->roleName(), "radio button") << name;
    }
    ASSERT_EQ(checkedChips(*window), QStringList{"General"});
    // The choices are one named group.
    const auto group = window->find([](const AccessibleNode& n) {
        return n.roleName() == "panel" && n.name() == "Meeting template";
    });
    ASSERT_TRUE(group.has_value()) << "the chips are no named group";
    EXPECT_TRUE(group->find(button("Standup")).has_value());
    EXPECT_TRUE(group->find(button("Transcription")).has_value());
    // Past the row's edge, the chips it has no room for show by its cue.
    EXPECT_TRUE(await(*window, button("Scroll Right")).has_value());
    ASSERT_NO_FATAL_FAILURE(shootHomeWindow(QStringLiteral("start_panel_home_window")));
    ASSERT_TRUE(standup->actions().contains("Toggle"))
        << standup->actions().join(", ").toStdString();
    ASSERT_TRUE(standup->doAction("Toggle"));
    EXPECT_TRUE(await(*window, [](const AccessibleNode& n) {
                    return n.name() == "Standup" && n.isButton() && n.isChecked();
                }).has_value());
    EXPECT_EQ(checkedChips(*window), QStringList{"Standup"});
    // Toggling the chosen chip again changes nothing.
    ASSERT_TRUE(standup->doAction("Toggle"));
    spin(300);
    EXPECT_EQ(checkedChips(*window), QStringList{"Standup"});
    // The mode follows the chips: the start button says what it starts.
    ASSERT_TRUE(window->find(button("Transcription"))->doAction("Toggle"));
    EXPECT_TRUE(await(*window, button("Start Transcription")).has_value());
    EXPECT_EQ(checkedChips(*window), QStringList{"Transcription"});
    ASSERT_TRUE(window->find(button("Interview"))->doAction("Toggle"));
    EXPECT_TRUE(await(*window, button("Start Meeting")).has_value());
    EXPECT_EQ(checkedChips(*window), QStringList{"Interview"});
    ASSERT_NO_FATAL_FAILURE(shootHomeWindow(QStringLiteral("start_panel_home_window_interview")));

    // The history: a saved meeting opens by its press action.
    const auto viewAll = await(*window, button("View All"));
    ASSERT_TRUE(viewAll.has_value());
    ASSERT_TRUE(viewAll->doAction("Press"));
    auto row = await(*window, [](const AccessibleNode& n) {
        return n.roleName() == "list item" && n.name() == "Weekly Sync";
    });
    ASSERT_TRUE(row.has_value()) << "no history row named by its meeting";
    EXPECT_TRUE(row->actions().contains("Press")) << row->actions().join(", ").toStdString();
    ASSERT_TRUE(row->doAction("Press"));
    ASSERT_TRUE(await(*window, isDetail("Weekly Sync")).has_value()) << "the meeting did not open";
    ASSERT_TRUE(await(*window, button("Delete")).has_value());

    // Back in the history, the other one opens from the keyboard.
    ASSERT_TRUE(await(*window, button("Back"))->doAction("Press"));
    row = await(*window, [](const AccessibleNode& n) {
        return n.roleName() == "list item" && n.name() == "Budget review";
    });
    ASSERT_TRUE(row.has_value());
    ASSERT_NO_FATAL_FAILURE(focusHomeWindow());
    ASSERT_TRUE(row->doAction("SetFocus")) << row->actions().join(", ").toStdString();
    EXPECT_TRUE(await(*window, [](const AccessibleNode& n) {
                    return n.roleName() == "list item" && n.name() == "Budget review" &&
                           n.isFocused();
                }).has_value());
    ASSERT_EQ(run("xdotool", {"key", "Return"}), 0);
    EXPECT_TRUE(await(*window, isDetail("Budget review")).has_value())
        << "Return did not open the meeting\n"
        << appLog.toStdString();
    // From the keyboard, the meeting comes with the focus on its title.
    EXPECT_TRUE(await(*window, [](const AccessibleNode& n) {
                    return n.roleName() == "heading" && n.name() == "Budget review" &&
                           n.isFocused();
                }).has_value());
}

// Back from a saved meeting's view, from the keyboard: the history comes in
// one change with the keyboard on the meeting's own row, and the focus goes
// nowhere else on the way (nothing that is gone, no heading of a screen that
// does not stay).
TEST_F(MeetingTabAccess, BackFromAMeetingPutsTheKeyboardOnItsRowInTheHistory) {
    std::optional<AccessibleNode> window;
    ASSERT_NO_FATAL_FAILURE(startWithTwoMeetings(window));
    const auto viewAll = await(*window, button("View All"));
    ASSERT_TRUE(viewAll && viewAll->doAction("Press"));
    const auto isRow = [](const QString& subject) {
        return [subject](const AccessibleNode& n) {
            return n.roleName() == "list item" && n.name() == subject;
        };
    };
    const auto row = await(*window, isRow("Budget review"));
    ASSERT_TRUE(row.has_value());
    ASSERT_NO_FATAL_FAILURE(focusHomeWindow());
    ASSERT_TRUE(row->doAction("SetFocus"));
    ASSERT_TRUE(await(*window, [](const AccessibleNode& n) {
                    return n.roleName() == "list item" && n.name() == "Budget review" &&
                           n.isFocused();
                }).has_value());
    ASSERT_EQ(run("xdotool", {"key", "Return"}), 0);
    ASSERT_TRUE(await(*window, [](const AccessibleNode& n) {
                    return isDetail("Budget review")(n) && n.isFocused();
                }).has_value());
    const auto focusedNow = [&]() -> QString {
        const auto now = window->find([](const AccessibleNode& n) {
            n.clearCache();
            return n.isFocused() && n.isShowing();
        });
        return now ? now->roleName() + ": " + now->name() : QStringLiteral("(none)");
    };
    bool onBack = false;
    for (int press = 0; press < 30 && !onBack; ++press) {
        ASSERT_EQ(run("xdotool", {"key", "Tab"}), 0);
        spin(150);
        onBack = focusedNow() == "push button: Back";
    }
    ASSERT_TRUE(onBack) << "Tab reaches Back";

    HeardEvents heard(app.processId(), {"object:state-changed:focused"});
    ASSERT_EQ(run("xdotool", {"key", "Return"}), 0);
    EXPECT_TRUE(await(*window,
                      [](const AccessibleNode& n) {
                          return n.roleName() == "list item" && n.name() == "Budget review" &&
                                 n.isFocused();
                      })
                    .has_value())
        << focusedNow().toStdString();
    spin(500);
    QStringList focused;
    for (const HeardEvents::Event& e : heard.events())
        if (e.detail == 1) focused << e.role + ": " + e.name;
    std::cout << "   Back from the meeting: " << focused.join(" > ").toStdString() << "\n";
    // Into the list as into any list: the list, then its row, each once.
    EXPECT_EQ(focused, (QStringList{"list: Meeting History", "list item: Budget review"}));
    ASSERT_NO_FATAL_FAILURE(shootHomeWindow(QStringLiteral("history_back_from_meeting")));
}

// One Down in the Meeting History says the next row once: one focus event,
// on that row (not the row again, nor the list).
TEST_F(MeetingTabAccess, ADownInMeetingHistoryIsOneFocusEvent) {
    std::optional<AccessibleNode> window;
    ASSERT_NO_FATAL_FAILURE(startWithTwoMeetings(window));
    const auto viewAll = await(*window, button("View All"));
    ASSERT_TRUE(viewAll && viewAll->doAction("Press"));
    const auto isFocusedRow = [](const QString& subject) {
        return [subject](const AccessibleNode& n) {
            return n.roleName() == "list item" && n.name() == subject && n.isFocused();
        };
    };
    const auto first = await(*window, [](const AccessibleNode& n) {
        return n.roleName() == "list item" && n.name() == "Weekly Sync";
    });
    ASSERT_TRUE(first.has_value()) << "the newest meeting comes first";
    ASSERT_NO_FATAL_FAILURE(focusHomeWindow());
    ASSERT_TRUE(first->doAction("SetFocus"));
    ASSERT_TRUE(await(*window, isFocusedRow("Weekly Sync")).has_value());
    spin(500);

    HeardEvents heard(app.processId(), {"object:state-changed:focused", "focus:"});
    spin(200);
    ASSERT_EQ(run("xdotool", {"key", "Down"}), 0);
    EXPECT_TRUE(await(*window, isFocusedRow("Budget review")).has_value());
    spin(700);
    QStringList focused;
    int focusEvents = 0;
    for (const HeardEvents::Event& e : heard.events()) {
        if (e.kind == "object:state-changed:focused" && e.detail == 1)
            focused << e.role + ": " + e.name;
        if (e.kind == "focus:") ++focusEvents;
    }
    std::cout << "   One Down: " << focused.join(" > ").toStdString() << "\n";
    EXPECT_EQ(focused, QStringList{"list item: Budget review"});
    EXPECT_EQ(focusEvents, 1);
    ASSERT_NO_FATAL_FAILURE(shootHomeWindow(QStringLiteral("history_one_down")));
}

// Delete in a saved meeting's view moves its file (and the audio kept for
// its missing parts) to the desktop's trash, as the file manager does, with
// what the file manager needs to put them back; where no trash can take it,
// the view asks first (an alert with Delete and Keep).
TEST_F(MeetingTabAccess, ADeletedMeetingIsInTheTrashOrGoneOnlyOnceTheUserAgreed) {
    const QDateTime trashed(QDate(2026, 3, 9), QTime(9, 0));
    const QDateTime asked(QDate(2026, 3, 10), QTime(9, 0));
    ASSERT_NO_FATAL_FAILURE(saveMeeting("Budget review", trashed));
    ASSERT_NO_FATAL_FAILURE(saveMeeting("Weekly Sync", asked));
    const QString meetings = home.filePath(".pralo/meetings");
    const QString parts = meetings + u'/' + QStringLiteral("meeting_2026-03-09_09-00-00.parts");
    ASSERT_TRUE(QDir().mkpath(parts));
    QFile part(parts + QStringLiteral("/part-0001-at-4000ms-speaker-0.wav"));
    ASSERT_TRUE(part.open(QIODevice::WriteOnly));
    part.write("RIFF");
    part.close();
    // The speech service does not take the kept part that the start sends
    // again: it stays until the meeting goes.
    groq.on("POST", "/openai/v1/audio/transcriptions", FakeReply::text(400, "Bad Request"));
    ASSERT_NO_FATAL_FAILURE(startAppAlone());
    const auto window = openHomeTab(tray, app.processId(), "Meeting");
    ASSERT_TRUE(window.has_value());
    const auto open = [&](const QString& subject) {
        // From the start panel (the first time) or the history (after a delete).
        if (const auto viewAll = window->find(button("View All"))) viewAll->doAction("Press");
        const auto row = await(*window, [&](const AccessibleNode& n) {
            return n.roleName() == "list item" && n.name() == subject;
        });
        ASSERT_TRUE(row.has_value()) << subject.toStdString();
        ASSERT_TRUE(row->doAction("Press"));
        ASSERT_TRUE(await(*window, isDetail(subject)).has_value()) << subject.toStdString();
    };

    // What became of a deleted meeting is told, wherever the keyboard is.
    HeardEvents told(app.processId(), {"object:state-changed:showing"});
    const auto toldOnce = [&](const QString& message) {
        return spinUntil(
            [&] {
                for (const HeardEvents::Event& e :
                     told.of("object:state-changed:showing", "notification"))
                    if (e.detail == 1 && e.name == message) return true;
                return false;
            },
            5000);
    };
    ASSERT_NO_FATAL_FAILURE(open("Budget review"));
    const auto missing = await(*window, [](const AccessibleNode& n) {
        return n.name().startsWith("1 part of this meeting is not transcribed yet");
    });
    EXPECT_TRUE(missing.has_value()) << "the kept part is told";
    ASSERT_TRUE(await(*window, button("Delete"))->doAction("Press"));
    const QString trash = home.filePath(".local/share/Trash");
    const QString name = meetingFileName(trashed);
    ASSERT_TRUE(spinUntil([&] { return QFile::exists(trash + "/files/" + name); }, 10000))
        << appLog.toStdString();
    EXPECT_TRUE(spinUntil(
        [&] {
            return QFile::exists(trash +
                                 "/files/meeting_2026-03-09_09-00-00.parts/"
                                 "part-0001-at-4000ms-speaker-0.wav");
        },
        5000));
    EXPECT_FALSE(QFile::exists(meetings + u'/' + name));
    QFile info(trash + "/info/" + name + ".trashinfo");
    ASSERT_TRUE(info.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(info.readAll());
    EXPECT_TRUE(text.startsWith("[Trash Info]\nPath=")) << text.toStdString();
    EXPECT_EQ(QUrl::fromPercentEncoding(text.section('\n', 1, 1).mid(5).toUtf8()),
              meetings + u'/' + name);
    EXPECT_TRUE(text.section('\n', 2, 2).startsWith("DeletionDate=")) << text.toStdString();
    EXPECT_TRUE(waitForLog("[Pralo] Meeting moved to the Trash: " + name, 5000));
    EXPECT_TRUE(toldOnce(QStringLiteral("Meeting moved to the Trash")));

    // No trash can take the next one: asked first, and removed only on Delete.
    ASSERT_TRUE(QDir(trash).removeRecursively());
    QFile blocker(trash);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));  // a file where the trash folder goes
    blocker.close();
    ASSERT_NO_FATAL_FAILURE(open("Weekly Sync"));
    ASSERT_TRUE(await(*window, button("Delete"))->doAction("Press"));
    const auto question = await(*window, [](const AccessibleNode& n) {
        return n.roleName() == "alert" && n.name() == "Delete this meeting for good?";
    });
    ASSERT_TRUE(question.has_value()) << "no question asked\n" << appLog.toStdString();
    EXPECT_TRUE(QFile::exists(meetings + u'/' + meetingFileName(asked)));
    ASSERT_TRUE(question->find(button("Keep")).has_value());
    const auto confirm = question->find(button("Delete"));
    ASSERT_TRUE(confirm.has_value());
    ASSERT_TRUE(confirm->doAction("Press"));
    EXPECT_TRUE(
        spinUntil([&] { return !QFile::exists(meetings + u'/' + meetingFileName(asked)); }, 10000));
    EXPECT_TRUE(toldOnce(QStringLiteral("Meeting deleted")));
}

}  // namespace
