// A saved meeting's parts that are not transcribed yet: it says how many,
// with Try Again that puts their text into its file; and its Delete, to the
// desktop's trash or, where no trash can take it, only after the question in
// the tab's own look.
#include "review_test_kit.h"

#include <unistd.h>

#include <QAccessible>
#include <QTest>

#include "keyboard_kit.h"

#include "core/desktop_trash.h"
#include "meeting/meeting_file.h"
#include "ui/home/home_controls.h"
#include "ui/meeting_tab/meeting_question.h"
#include "ui/meeting_tab/meeting_tab.h"
#include "ui/meeting_tab/meeting_tab_style.h"
#include "ui/meeting_tab/missing_parts_row.h"
#include "ui/meeting_tab/past_meeting_detail_view.h"

namespace pralo::test {
namespace {

using namespace Qt::StringLiterals;

// ---------------------------------------------------------------------------
// A saved meeting

class SavedMeetingPartsTest : public MeetingScreensTest {
protected:
    SavedMeetingPartsTest() {
        MeetingModeController::Services services;
        services.transcribe = [this](QString) { return answer(); };
        controller().setServices(services);
    }
    // The speech service: no connection while `down`, else the part's words.
    QCoro::Task<TranscriptionResult> answer() {
        ++answered;
        if (down) co_return TranscriptionResult{std::nullopt, u"no connection"_s};
        co_return TranscriptionResult{u"The budget comes in March."_s, {}};
    }
    ~SavedMeetingPartsTest() override {
        tab.reset();
        controller().setServices({});
    }

    // A saved meeting of two segments whose part between them (at 0:17, by
    // the second speaker) is kept beside it; listed.
    PastMeeting savedWithAMissingPart(bool withPart = true) {
        MeetingRecord record;
        record.subject = u"Budget"_s;
        record.date = time.now();
        record.elapsedTime = 40;
        QList<TranscriptSegment> segments = sampleSegments().mid(0, 3);
        segments.removeAt(1);  // index 1 is missing
        record.segments = segments;
        const QString name = meetingFileName(record.date);
        writeAll(Paths::meetingsDir() + u'/' + name, meetingFileContent(record).toUtf8());
        if (withPart) {
            MeetingPart part;
            part.index = 1;
            part.timestamp = 17.0;
            part.speaker = Speaker::numbered(1);
            const QString parts =
                Paths::meetingsDir() + u'/' + MeetingFolder::partsFolderName(name);
            QDir().mkpath(parts);
            writeAll(parts + u'/' + MeetingFolder::partFileName(part), "RIFF");
        }
        runTask(controller().loadPastMeetings());
        EXPECT_EQ(controller().pastMeetings().size(), 1);
        return controller().pastMeetings().value(0);
    }

    // The Meeting tab showing `meeting`'s detail, in an active window.
    PastMeetingDetailView* openDetail(const PastMeeting& meeting) {
        tab = std::make_unique<MeetingTab>(
            controller(), [] {}, [] {}, MeetingTabScreens::standard());
        tab->resize(520, 560);
        QPalette palette = tab->palette();
        palette.setColor(QPalette::Window, HomePalette::bg());
        tab->setPalette(palette);
        tab->setAutoFillBackground(true);
        tab->show();
        tab->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(tab.get()));
        tab->state().setSelectedPastMeeting(meeting);
        QCoreApplication::processEvents();
        return detail();
    }
    PastMeetingDetailView* detail() const {
        return qobject_cast<PastMeetingDetailView*>(tab->screenWidget());
    }
    QString meetingFile() const { return meetingFileText(); }
    // What became of the meeting is told wherever the keyboard is: the tab's
    // notification shows it.
    void expectTold(const QString& message) {
        ASSERT_TRUE(waitUntil([&] { return tab->toast()->isShown(); }));
        EXPECT_EQ(tab->toast()->message(), message);
        QAccessibleInterface* told = QAccessible::queryAccessibleInterface(tab->toast());
        EXPECT_EQ(told->role(), QAccessible::Notification);
        EXPECT_EQ(told->text(QAccessible::Name), message);
    }

    int answered = 0;
    bool down = false;
    std::unique_ptr<MeetingTab> tab;
};

// The saved meeting says what is missing; Try Again sends it, and once its
// text is in the file the meeting is shown anew, the line in its place.
TEST_F(SavedMeetingPartsTest, TryAgainOnASavedMeetingPutsThePartIntoItsFile) {
    const PastMeeting meeting = savedWithAMissingPart();
    EXPECT_EQ(meeting.missingParts, 1);
    PastMeetingDetailView* view = openDetail(meeting);
    ASSERT_TRUE(view);
    MissingPartsRow* row = view->missingPartsRow();
    ASSERT_TRUE(row->isVisibleTo(view));
    EXPECT_EQ(row->message()->text(), MissingPartsRow::messageFor(1));
    screenshot(tab.get(), u"saved_meeting_part_missing"_s);

    // Still no connection: the part stays, and so does the view.
    down = true;
    row->retryButton()->click();
    ASSERT_TRUE(waitUntil([&] { return answered == 1 && !row->isRetrying(); }));
    EXPECT_EQ(detail(), view);
    EXPECT_TRUE(row->isVisibleTo(view));

    down = false;
    ASSERT_TRUE(tabTo(tab.get(), row->retryButton()));
    pressKey(tab.get(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return detail() && detail() != view; }));
    view = detail();
    EXPECT_FALSE(view->missingPartsRow()->isVisibleTo(view));
    EXPECT_EQ(view->meeting().missingParts, 0);
    const QList<PastMeetingSegment> lines = view->meeting().segments();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[1].timestamp, u"0:17"_s);
    EXPECT_EQ(lines[1].speakerLabel, u"Speaker 2"_s);
    EXPECT_EQ(lines[1].text, u"The budget comes in March."_s);
    EXPECT_TRUE(meetingFile().contains(u"segments: 3\n"_s));
    EXPECT_FALSE(QFileInfo::exists(Paths::meetingsDir() + u'/' +
                                   MeetingFolder::partsFolderName(meeting.id)));
    screenshot(tab.get(), u"saved_meeting_part_came"_s);
}

// Delete moves the meeting (with its kept audio) to the desktop's trash and
// leaves its view.
TEST_F(SavedMeetingPartsTest, DeleteMovesTheMeetingToTheTrash) {
    const PastMeeting meeting = savedWithAMissingPart();
    openDetail(meeting);
    child<FlatButton>(detail(), "deleteButton")->click();
    ASSERT_TRUE(waitUntil([&] { return !tab->state().selectedPastMeeting().has_value(); }));
    const QString trash = DesktopTrash::homeFolder();
    EXPECT_TRUE(QFileInfo::exists(trash + u"/files/"_s + meeting.id));
    EXPECT_TRUE(
        QFileInfo::exists(trash + u"/files/"_s + MeetingFolder::partsFolderName(meeting.id)));
    EXPECT_TRUE(QFileInfo::exists(trash + u"/info/"_s + meeting.id + u".trashinfo"_s));
    EXPECT_TRUE(controller().pastMeetings().isEmpty());
    EXPECT_FALSE(DeleteMeetingQuestion::openOver(detail())) << "nothing asked";
    expectTold(u"Meeting moved to the Trash"_s);
}

// Where no trash can take it, Delete asks first, in the tab's look: Keep (the
// default, and Escape) keeps it; Delete, reached by Tab, removes it for good.
TEST_F(SavedMeetingPartsTest, WhereNoTrashCanTakeItDeleteAsksFirst) {
    const QString trash = DesktopTrash::homeFolder();
    QDir().mkpath(QFileInfo(trash).absolutePath());
    ASSERT_EQ(::symlink("/nonexistent-trash", QFile::encodeName(trash).constData()), 0);
    const PastMeeting meeting = savedWithAMissingPart();
    PastMeetingDetailView* view = openDetail(meeting);
    FlatButton* remove = child<FlatButton>(view, "deleteButton");

    remove->click();
    DeleteMeetingQuestion* question = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (question = DeleteMeetingQuestion::openOver(view)); }));
    EXPECT_EQ(question->questionLabel()->text(), u"Delete this meeting for good?"_s);
    EXPECT_EQ(question->detailLabel()->text(), DeleteMeetingQuestion::detail());
    EXPECT_EQ(question->loseButton()->text(), u"Delete"_s);
    EXPECT_EQ(question->keepButton()->text(), u"Keep"_s);
    EXPECT_EQ(focusedWidget(), question->keepButton()) << "Keep is the default";
    QAccessibleInterface* alert = QAccessible::queryAccessibleInterface(question);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->role(), QAccessible::AlertMessage);
    EXPECT_EQ(alert->text(QAccessible::Name), DeleteMeetingQuestion::question());
    screenshot(tab.get(), u"delete_meeting_question"_s);

    pressKey(tab.get(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !DeleteMeetingQuestion::openOver(view); }));
    EXPECT_TRUE(QFileInfo::exists(Paths::meetingsDir() + u'/' + meeting.id));
    EXPECT_EQ(detail(), view) << "still on show";

    remove->click();
    ASSERT_TRUE(waitUntil([&] { return (question = DeleteMeetingQuestion::openOver(view)); }));
    pressKey(tab.get(), Qt::Key_Tab);
    EXPECT_EQ(focusedWidget(), question->loseButton());
    pressKey(tab.get(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !tab->state().selectedPastMeeting().has_value(); }));
    ASSERT_TRUE(waitUntil([&] { return controller().pastMeetings().isEmpty(); }));
    EXPECT_TRUE(
        QDir(Paths::meetingsDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty())
        << "the meeting and its kept audio are gone";
    expectTold(u"Meeting deleted"_s);
}

}  // namespace
}  // namespace pralo::test
