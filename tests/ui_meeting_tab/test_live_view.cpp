// The live view: header, speaker chips and renaming, the transcript with
// bookmarks, the notes, the transcription text, Copy All and auto-scroll.
#include "meeting_tab_kit.h"

#include <QAbstractAnimation>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QListView>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextEdit>

#include "support/layout_activity.h"
#include "ui/meeting_tab/live_view.h"
#include "ui/meeting_tab/live_waveform.h"
#include "ui/meeting_tab/meeting_tab_style.h"

namespace pralo::test {
namespace {

using namespace std::chrono_literals;

// A fixture adding a running meeting to MeetingTabTest. Call startLive before setSegments or the
// scroll waits. Within one test, call endLive before the next startLive, because endLive stops the
// engine and drops the tab.
class LiveViewTest : public MeetingTabTest {
protected:
    // A running meeting in `mode` with the tab on its live view.
    LiveView* startLive(MeetingMode mode) {
        // The mode is set before the tab is built, so the live view is created in that mode.
        controller->setMeetingMode(mode);
        makeTab();
        delegate->startMeeting();
        // Posted events are handled so the tab has switched to its live screen before screenAs
        // looks for it.
        QCoreApplication::processEvents();
        return screenAs<LiveView>();
    }
    // Puts these segments in place of the run's (what the engine appends).
    void setSegments(const QList<TranscriptSegment>& segments) {
        // This replaces the controller's whole list, so callers pass every segment to be shown,
        // not just the new one. The event pass lets the model and labels catch up before the
        // checks.
        controller->setSegments(segments);
        QCoreApplication::processEvents();
    }
    // Stops the run and closes the tab, for the next case of a test.
    void endLive() {
        delegate->stopMeeting();
        // An ASSERT inside a void helper only leaves endLive, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop the test.
        ASSERT_TRUE(drive([&] { return !engine.isActive(); }));
        // The segments are emptied so the next run opens on the listening screen. Resetting the
        // tab deletes the view, so a LiveView pointer from startLive is invalid afterwards.
        controller->setSegments({});
        tab.reset();
    }
    // Whether an animation of the area (a scroll to its end) is running.
    static bool scrolling(QAbstractScrollArea* area) {
        // Any running animation that is a child of the area counts as scrolling, whatever it
        // animates.
        const auto animations = area->findChildren<QAbstractAnimation*>();
        return std::any_of(animations.begin(), animations.end(), [](QAbstractAnimation* a) {
            return a->state() == QAbstractAnimation::Running;
        });
    }
    // At the end and done scrolling there: the last steps of the scroll may
    // already show the end.
    bool waitForScrolledToEnd(QAbstractScrollArea* area) {
        return waitUntil(
            [&] {
                QScrollBar* bar = area->verticalScrollBar();
                // maximum() > 0 needs content taller than the viewport, so a short transcript
                // never satisfies this and the wait fails after ten seconds. The animation check
                // stops a scroll whose last frames already show the end from counting as finished.
                return bar->maximum() > 0 && bar->value() == bar->maximum() && !scrolling(area);
            },
            std::chrono::seconds(10));
    }
};

TEST_F(LiveViewTest, HeaderShowsStatusTimeAndCountInBothModes) {
    struct Case {
        MeetingMode mode;
        QString status;
        QString stop;
        QString hint;
    };
    // Each case gives the status, stop label and hint expected in one mode. The loop ends with
    // endLive, so the second case starts a fresh run.
    for (const Case& c : {Case{MeetingMode::meeting, "Recording", "Stop Meeting",
                               "Segments appear after pauses in speech"},
                          Case{MeetingMode::transcription, "Transcribing", "Stop Transcription",
                               "Text appears in near real-time"}}) {
        LiveView* live = startLive(c.mode);
        ASSERT_TRUE(live);
        EXPECT_EQ(live->statusLabel()->text(), c.status);
        EXPECT_EQ(live->stopButton()->text(), c.stop);
        EXPECT_EQ(live->listeningHint()->text(), c.hint);
        EXPECT_EQ(live->content(), LiveView::Content::listening);
        EXPECT_TRUE(live->pulse()->isRunning()) << "the dot pulses while shown";
        EXPECT_FALSE(live->copyAllButton()->isEnabled()) << "nothing to copy yet";
        // Speech rising and falling, then the bars at rest for the picture.
        for (float level : {0.01f, 0.04f, 0.09f, 0.03f, 0.12f, 0.06f, 0.02f}) feed(0.04, level);
        // The seven levels are fed first. This waits until each bar's drawn value equals its
        // history entry, so the screenshot shows no bar in the middle of an animation.
        ASSERT_TRUE(waitUntil([&] {
            LiveWaveformView* bars = live->waveform();
            for (int i = 0; i < bars->barCount(); ++i) {
                if (bars->shownValue(i) != double(bars->history()[i])) return false;
            }
            return true;
        }));
        screenshot(tab.get(), c.mode == MeetingMode::meeting ? "live_meeting_listening"
                                                             : "live_transcription_listening");
        // The levels above fed 7 × 0.04 = 0.28 s. Adding 8.8 gives 9.08 s, which shows as 0:09 in
        // whole seconds.
        feed(8.8, 0.0f);
        EXPECT_EQ(live->elapsedLabel()->text(), "0:09");
        // The time in words, read when asked.
        QAccessibleInterface* time = QAccessible::queryAccessibleInterface(live->elapsedLabel());
        EXPECT_EQ(time->text(QAccessible::Name), QStringLiteral("Elapsed time"));
        EXPECT_EQ(time->text(QAccessible::Description), QStringLiteral("9 seconds"));

        // The three counts cover the plural at zero, the singular at exactly one, and the plural
        // again at two.
        for (const auto& [n, text] :
             {std::pair{0, "0 segments"}, std::pair{1, "1 segment"}, std::pair{2, "2 segments"}}) {
            QList<TranscriptSegment> segments;
            for (int i = 0; i < n; ++i) segments << segment(i, 0, QStringLiteral("Part %1").arg(i));
            setSegments(segments);
            EXPECT_EQ(live->countLabel()->text(), text);
        }
        ASSERT_NO_FATAL_FAILURE(endLive());
    }
}

// The running time as a screen reader says it: whole units, each named.
TEST(SpokenElapsedTime, NamesEachWholeUnit) {
    // Fractions are dropped (0.9 and 59.99 fall to the whole second below). A unit of zero is left
    // out, so 60 s is "1 minute" alone. A count of one takes the singular, and a negative time
    // reads as "0 seconds".
    const struct {
        double seconds;
        const char* spoken;
    } cases[] = {
        {0, "0 seconds"},
        {0.9, "0 seconds"},
        {1, "1 second"},
        {59.99, "59 seconds"},
        {60, "1 minute"},
        {125, "2 minutes 5 seconds"},
        {3600, "1 hour"},
        {3661, "1 hour 1 minute 1 second"},
        {7322, "2 hours 2 minutes 2 seconds"},
        {-3, "0 seconds"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(spokenElapsedTime(c.seconds), QString::fromUtf8(c.spoken)) << c.seconds;
    }
}

TEST_F(LiveViewTest, TheWaveformFollowsTheMicrophoneLevelUntilTheFirstSegment) {
    LiveView* live = startLive(MeetingMode::meeting);
    LiveWaveformView* waveform = live->waveform();
    ASSERT_TRUE(waveform);
    // There are seven bars and all start at zero, before any level is fed.
    EXPECT_EQ(waveform->barCount(), 7);
    EXPECT_EQ(waveform->history(), QList<float>(7, 0.0f));
    feed(0.2, 0.05f);
    // The newest level goes into the last history entry, equal to the controller's current level.
    EXPECT_EQ(waveform->history().last(), controller->audioLevel());
    EXPECT_GT(waveform->history().last(), 0.0f);
    EXPECT_FALSE(live->notesEditor()) << "no notes panel before the first segment";

    setSegments({segment(0, 0, "First words")});
    // The first segment switches the view to its split. The waveform is removed and the transcript
    // list and notes appear.
    EXPECT_EQ(live->content(), LiveView::Content::split);
    EXPECT_FALSE(live->waveform());
    ASSERT_TRUE(live->notesEditor());
    ASSERT_TRUE(live->transcriptList());
    // The split: transcript over notes, 60 / 40.
    const int list = live->transcriptList()->height();
    const int notes = live->notesEditor()->parentWidget()->height();
    // The transcript's share of the two heights should be 0.6. For example, 300 and 200 pixels
    // give 300 / 500 = 0.6. The 0.03 allowance covers rounding and the space between them.
    EXPECT_NEAR(double(list) / (list + notes), 0.6, 0.03);
    feed(0.2, 0.02f);  // ticks after the switch touch nothing that is gone
}

TEST_F(LiveViewTest, SpeakerChipsShowFromTwoSpeakersAndRenameTrimsOrRemoves) {
    LiveView* live = startLive(MeetingMode::meeting);
    // Both segments have speaker 0, so one speaker hides the chips even though there are two
    // segments.
    setSegments({segment(0, 0, "Hello there", 1), segment(1, 0, "Again", 4)});
    EXPECT_TRUE(live->chipsRow()->isHidden()) << "one speaker: no chips";
    setSegments({segment(0, 0, "Hello there", 1), segment(1, 0, "Again", 4),
                 segment(2, 1, "Hi, I'm the second voice", 65)});
    EXPECT_FALSE(live->chipsRow()->isHidden());
    ASSERT_TRUE(live->chipName(0));
    ASSERT_TRUE(live->chipName(1));
    // Chip 1 is speaker id 1 and reads "Speaker 2", since the default labels count from one.
    EXPECT_EQ(live->chipName(1)->text(), "Speaker 2");

    struct Case {
        QString typed;
        std::optional<QString> stored;
        QString shown;
    };
    // Spaces around a name are trimmed before storing. A name of spaces alone removes the stored
    // name, so the default label comes back.
    const Case cases[] = {
        {"  Ann Lee  ", QString("Ann Lee"), "Ann Lee"},
        {"Bob", QString("Bob"), "Bob"},
        {"   ", std::nullopt, "Speaker 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        live->chipName(1)->click();
        QCoreApplication::processEvents();
        QLineEdit* field = live->renameField();
        ASSERT_TRUE(field);
        EXPECT_EQ(field->placeholderText(), "Name");
        // The field opens with the stored custom name. When none is stored, value() gives an empty
        // string rather than the "Speaker 2" label.
        EXPECT_EQ(field->text(), controller->speakerNames().value(1))
            << "the custom name, never the label";
        // The field still holds the name from the previous case, so it is emptied before typing.
        field->clear();
        QTest::keyClicks(field, c.typed);
        QTest::keyClick(field, Qt::Key_Return);
        QCoreApplication::processEvents();
        // Return ends the rename, so the state no longer names a speaker being edited.
        EXPECT_FALSE(tab->state().editingSpeakerId().has_value());
        EXPECT_EQ(controller->speakerNames().contains(1), c.stored.has_value());
        if (c.stored) {
            EXPECT_EQ(controller->speakerNames().value(1), *c.stored);
        }
        ASSERT_TRUE(live->chipName(1));
        EXPECT_EQ(live->chipName(1)->text(), c.shown);
        // Row 2 is the speaker-1 segment, so its name role must match the chip after every rename.
        const QModelIndex row = live->transcriptModel()->index(2);
        EXPECT_EQ(row.data(TranscriptModel::SpeakerNameRole).toString(), c.shown)
            << "the rows follow the chip";
    }

    // Switching to another speaker drops what was typed for the first.
    live->chipName(0)->click();
    QCoreApplication::processEvents();
    QTest::keyClicks(live->renameField(), "Dropped");
    live->chipName(1)->click();
    QCoreApplication::processEvents();
    // The second chip click moves editing to speaker 1. The text typed for speaker 0 is dropped,
    // not stored.
    EXPECT_EQ(tab->state().editingSpeakerId(), std::optional<int>(1));
    EXPECT_FALSE(controller->speakerNames().contains(0));
    screenshot(tab.get(), "live_meeting_renaming");
}

TEST_F(LiveViewTest, ARenameIsStoredAsOneLine) {
    LiveView* live = startLive(MeetingMode::meeting);
    setSegments({segment(0, 0, "Hello there", 1), segment(1, 1, "Hi, I'm the second voice", 5)});
    struct Case {
        QString typed;  // as pasted or set by an assistive technology
        std::optional<QString> stored;
    };
    // Line breaks and tabs, alone or in runs with spaces around them, become one space, and U+2029
    // counts as a break. A double space typed between words is kept. Whitespace alone removes the
    // name.
    const Case cases[] = {
        {"Ann\nLee", QString("Ann Lee")},     {"Ann\r\n\r\nLee", QString("Ann Lee")},
        {"Ann \n Lee", QString("Ann Lee")},   {"Ann\tLee", QString("Ann Lee")},
        {"Ann  Lee", QString("Ann  Lee")},    {"\n\tAnn Lee\n", QString("Ann Lee")},
        {"Ann\u2029Lee", QString("Ann Lee")}, {"\n \t\n", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        live->chipName(1)->click();
        QCoreApplication::processEvents();
        ASSERT_TRUE(live->renameField());
        // The text is set on the state directly because keys typed into a line edit cannot carry
        // line breaks. The rename then sees them just as the comment on the cases says.
        tab->state().setEditingSpeakerName(c.typed);
        QTest::keyClick(live->renameField(), Qt::Key_Return);
        QCoreApplication::processEvents();
        EXPECT_EQ(controller->speakerNames().contains(1), c.stored.has_value());
        if (c.stored) {
            EXPECT_EQ(controller->speakerNames().value(1), *c.stored);
            ASSERT_TRUE(live->chipName(1));
            EXPECT_EQ(live->chipName(1)->text(), *c.stored);
        }
    }
}

TEST_F(LiveViewTest, RowsShowNameTimeAndTextAndTheStarTogglesTheBookmarkByIndex) {
    LiveView* live = startLive(MeetingMode::meeting);
    // Arrived out of order: shown by index.
    setSegments({segment(3, 1, "Later part", 70.9), segment(1, 0, "Earlier part", 9.4)});
    TranscriptModel* model = live->transcriptModel();
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->index(0).data().toString(), "Earlier part");
    // Times show whole seconds as minutes:seconds: 9.4 s is 0:09, and 70.9 s is 1 minute 10 s, so
    // 1:10.
    EXPECT_EQ(model->index(0).data(TranscriptModel::TimeRole).toString(), "0:09");
    EXPECT_EQ(model->index(1).data(TranscriptModel::TimeRole).toString(), "1:10");

    QListView* list = live->transcriptList();
    const QRect rowRect = list->visualRect(model->index(1));
    auto* delegate = qobject_cast<TranscriptDelegate*>(list->itemDelegate());
    ASSERT_TRUE(delegate);
    // The star's position comes from the delegate, so the click follows wherever the delegate
    // draws the star.
    const QPoint star = delegate->starRect(rowRect).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, star);
    // Row 1 holds segment index 3, so the bookmark is 3, not 1.
    EXPECT_EQ(controller->bookmarks(), Bookmarks{3}) << "the segment's index, not its row";
    EXPECT_TRUE(model->index(1).data(TranscriptModel::BookmarkedRole).toBool());
    screenshot(tab.get(), "live_meeting_segments");
    // A second click at the same point takes the bookmark off again.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, star);
    EXPECT_TRUE(controller->bookmarks().isEmpty());
    // A click on the text is no bookmark: it lets the text be selected.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, delegate->textRect(rowRect).center());
    EXPECT_TRUE(controller->bookmarks().isEmpty());
    auto* text = list->viewport()->findChild<QLabel*>("segmentText");
    ASSERT_TRUE(text) << "the row's text is selectable";
    EXPECT_EQ(text->text(), "Later part");
    EXPECT_TRUE(text->textInteractionFlags() & Qt::TextSelectableByMouse);
    text->setSelection(0, 5);
    EXPECT_EQ(text->selectedText(), "Later");
    screenshot(tab.get(), "live_meeting_selecting");
}

TEST_F(LiveViewTest, ARowsTextTakesClicksAndCopyKeysWithoutACaret) {
    LiveView* live = startLive(MeetingMode::meeting);
    tab->activateWindow();
    // The window must be active before focus can move into the label. Without that, hasFocus below
    // fails.
    ASSERT_TRUE(QTest::qWaitForWindowActive(tab.get()));
    setSegments({segment(0, 0, "First point of the day", 2)});
    QListView* list = live->transcriptList();
    auto* delegate = qobject_cast<TranscriptDelegate*>(list->itemDelegate());
    ASSERT_TRUE(delegate);
    const QRect rowRect = list->visualRect(live->transcriptModel()->index(0));
    // The row is grabbed before any click, as the reference the opened text must match.
    const QImage painted = list->viewport()->grab(rowRect).toImage();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, delegate->textRect(rowRect).center());
    auto* text = list->viewport()->findChild<QLabel*>("segmentText");
    ASSERT_TRUE(text);

    // A click in the text gives it the keys, but read-only text shows no caret:
    // the row looks as it was painted.
    QTest::mouseClick(text, Qt::LeftButton, {}, QPoint(text->width() / 3, 4));
    ASSERT_TRUE(text->hasFocus());
    EXPECT_TRUE(text->selectedText().isEmpty());
    // An identical grab shows that focus drew no caret and the opened label looks like the painted
    // row.
    EXPECT_EQ(list->viewport()->grab(rowRect).toImage(), painted) << "a caret was drawn";
    text->setSelection(0, 5);
    // With five characters selected, Ctrl+C copies exactly them.
    QTest::keyClick(text, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "First");
}

TEST_F(LiveViewTest, RowsAndTheirStarsAreThereForAssistiveTechnologies) {
    LiveView* live = startLive(MeetingMode::meeting);
    setSegments({segment(0, 0, "Opening words", 1), segment(4, 1, "A point worth keeping", 3)});
    QListView* list = live->transcriptList();
    QAccessibleInterface* transcript = QAccessible::queryAccessibleInterface(list);
    ASSERT_TRUE(transcript);
    EXPECT_EQ(transcript->role(), QAccessible::List);
    ASSERT_EQ(transcript->childCount(), 2);
    QAccessibleInterface* row = transcript->child(1);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->role(), QAccessible::ListItem);
    // A row's accessible name is the speaker's name, a colon and a space, then the segment text.
    EXPECT_EQ(row->text(QAccessible::Name),
              controller->speakerName(Speaker::numbered(1)) + ": A point worth keeping");
    // indexOfChild must give back the index child() was asked for, or tools cannot walk the list.
    EXPECT_EQ(transcript->indexOfChild(row), 1);

    ASSERT_EQ(row->childCount(), 1);
    QAccessibleInterface* star = row->child(0);
    EXPECT_EQ(star->role(), QAccessible::Button);
    EXPECT_EQ(star->text(QAccessible::Name), "Bookmark");
    EXPECT_TRUE(star->state().checkable);
    EXPECT_FALSE(star->state().checked);
    // Where the star is drawn, for tools that point at it.
    auto* delegate = qobject_cast<TranscriptDelegate*>(list->itemDelegate());
    const QRect drawn = delegate->starRect(list->visualRect(live->transcriptModel()->index(1)));
    // The star's accessible rect is in screen coordinates, so the drawn centre is mapped from the
    // viewport to global before the check.
    EXPECT_TRUE(star->rect().contains(list->viewport()->mapToGlobal(drawn.center())));
    QAccessibleActionInterface* actions = star->actionInterface();
    ASSERT_TRUE(actions);
    ASSERT_EQ(actions->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
    // The press action toggles the bookmark by segment index. Row 1 holds index 4.
    actions->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(controller->bookmarks(), Bookmarks{4}) << "the segment's index";
    EXPECT_TRUE(star->state().checked);
    actions->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(controller->bookmarks().isEmpty());

    // A new segment: the list is asked afresh and holds it.
    setSegments({segment(0, 0, "Opening words", 1), segment(4, 1, "A point worth keeping", 3),
                 segment(5, 0, "Closing words", 9)});
    // After a third segment arrives, the same interface reports three children.
    EXPECT_EQ(transcript->childCount(), 3);
    EXPECT_EQ(transcript->child(2)->text(QAccessible::Name),
              controller->speakerName(Speaker::numbered(0)) + ": Closing words");
}

TEST_F(LiveViewTest, ALateSegmentKeepsTheReadersPlace) {
    for (MeetingMode mode : {MeetingMode::meeting, MeetingMode::transcription}) {
        SCOPED_TRACE(mode == MeetingMode::meeting ? "meeting" : "transcription");
        LiveView* live = startLive(mode);
        QList<TranscriptSegment> segments;
        // This gives 40 segments with even indexes 2 to 80, alternating speakers and times 5 to
        // 200, which is enough to scroll.
        for (int i = 1; i <= 40; ++i) {
            segments << segment(i * 2, i % 2,
                                QStringLiteral("Part %1 of a long talk about the plans.").arg(i),
                                i * 5);
        }
        setSegments(segments);
        QAbstractScrollArea* area = live->transcriptList();
        // In transcription mode the scrolling area is the running text, not the list.
        if (mode == MeetingMode::transcription) area = live->transcriptionText();
        ASSERT_TRUE(area);
        ASSERT_TRUE(waitForScrolledToEnd(area));
        QScrollBar* bar = area->verticalScrollBar();

        // Every position the text passes through while late segments land
        // (several chunks are transcribed at once) and the list scrolls on.
        int lowest = bar->value();
        const int before = lowest;
        const QMetaObject::Connection watch = QObject::connect(
            bar, &QScrollBar::valueChanged, [&](int value) { lowest = std::min(lowest, value); });
        // The controller keeps them in the order they arrived.
        segments << segment(19, 0, "A late chunk from the middle.", 48);
        setSegments(segments);

        // Index 1 is below every other index, so it becomes the first row or the first words.
        segments << segment(1, 1, "The very first chunk, later still.", 1);
        setSegments(segments);

        EXPECT_TRUE(waitForScrolledToEnd(area));
        QObject::disconnect(watch);
        EXPECT_GE(lowest, before) << "the text jumped back towards the top";

        // A text changed in place is shown anew where the reader was.
        const int reading = bar->value() / 2;
        bar->setValue(reading);
        // Element 5 is index 12. Its text is changed in place, so no segment is added and no
        // scroll should start.
        segments[5].text = QStringLiteral("Part five, corrected.");
        setSegments(segments);
        EXPECT_EQ(bar->value(), reading);

        // A new segment starts the scroll to the end, and the reader scrolls
        // back up before it is done: their place stands.
        segments << segment(100, 0, "One more part.", 300);
        // This calls the controller directly, without the helper's event pass, so the test sees
        // the scroll just started and can cut in before it finishes.
        controller->setSegments(segments);
        ASSERT_TRUE(scrolling(area)) << "a new segment scrolls to the end";
        const int back = bar->maximum() / 3;
        bar->setValue(back);
        // The reader moved the bar during the animation. After the animation ends, the bar must
        // still be where the reader put it.
        ASSERT_TRUE(waitUntil([&] { return !scrolling(area); }, 10s));
        EXPECT_EQ(bar->value(), back);

        // In order, as the controller orders them.
        QList<TranscriptSegment> ordered = segments;
        // The copy is sorted by index, the order both views must show.
        sortSegmentsByIndex(ordered);
        if (mode == MeetingMode::transcription) {
            // In transcription mode the texts are joined with single spaces into one run.
            EXPECT_EQ(live->transcriptionText()->toPlainText(),
                      transcriptSegmentTexts(ordered).join(' '));
        } else {
            ASSERT_EQ(live->transcriptModel()->rowCount(), ordered.size());
            for (int row = 0; row < ordered.size(); ++row) {
                EXPECT_EQ(live->transcriptModel()->index(row).data().toString(), ordered[row].text);
            }
        }
        ASSERT_NO_FATAL_FAILURE(endLive());
    }
}

TEST_F(LiveViewTest, NotesAndCopyAllGoThroughTheController) {
    LiveView* live = startLive(MeetingMode::meeting);
    controller->setSubject(QStringLiteral("Roadmap"));
    setSegments({segment(0, 0, "We ship in May", 5)});
    QPlainTextEdit* notes = live->notesEditor();
    ASSERT_TRUE(notes);
    EXPECT_EQ(notes->placeholderText(), "Jot notes here... AI will enhance them after the meeting");
    QTest::keyClicks(notes, "Ask Dana");
    // Each keystroke reaches the controller's notes, with no separate save step.
    EXPECT_EQ(controller->userNotes(), "Ask Dana");

    ASSERT_TRUE(live->copyAllButton()->isEnabled());
    live->copyAllButton()->click();
    // Copy All puts the controller's plain transcript on the clipboard, headed by the subject set
    // above.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), controller->plainTranscript());
    EXPECT_TRUE(QGuiApplication::clipboard()->text().startsWith("Subject: Roadmap"));
}

// The notes' text, empty (where the placeholder shows) or typed, on every
// line, starts where the Notes heading's icon starts, at the window's width
// and wider.
TEST_F(LiveViewTest, TheNotesTextLinesUpWithItsHeading) {
    LiveView* live = startLive(MeetingMode::meeting);
    setSegments({segment(0, 0, "We ship in May", 5)});
    QPlainTextEdit* notes = live->notesEditor();
    ASSERT_TRUE(notes);
    auto* icon = live->findChild<QLabel*>(QStringLiteral("notesIcon"));
    ASSERT_TRUE(icon);
    ASSERT_FALSE(icon->pixmap().isNull());
    struct Case {
        int width;
        QString text;
    };
    const Case cases[] = {
        {520, QString()},
        {520, QStringLiteral("Ask Dana about the launch")},
        {760, QStringLiteral("Ask Dana about the launch\nand the budget")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 wide, %2").arg(c.width).arg(c.text).toStdString());
        tab->resize(c.width, tab->height());
        controller->setUserNotes(c.text);
        QCoreApplication::processEvents();
        // The icon's left edge in tab coordinates is the column every line of notes must start in.
        const int iconLeft = icon->mapTo(tab.get(), QPoint(0, 0)).x();
        // The second position is the start of the second line. Without a newline, indexOf gives
        // -1, so -1 + 1 = 0 and both positions test the first line, as with the empty text.
        for (int position : {0, int(c.text.indexOf('\n')) + 1}) {
            QTextCursor cursor(notes->document());
            cursor.setPosition(position);
            // cursorRect is in viewport coordinates, so it is mapped to the tab before it is
            // compared with the icon.
            const QRect caret = notes->cursorRect(cursor);
            EXPECT_EQ(notes->viewport()->mapTo(tab.get(), caret.topLeft()).x(), iconLeft)
                << "line starting at " << position;
        }
    }
    screenshot(tab.get(), "live_meeting_notes");
}

// Notes longer than their panel, at the window's width and wider: the box
// stays still (no scroll bar flipping), and what does not fit scrolls.
TEST_F(LiveViewTest, LongNotesLeaveTheNotesBoxStill) {
    QStringList lines;
    for (int i = 0; i < 14; ++i) {
        lines << QStringLiteral("Follow up with Dana about the launch checklist, item %1.").arg(i);
    }
    LiveView* live = startLive(MeetingMode::meeting);
    setSegments({segment(0, 0, "We ship in May", 5)});
    QPlainTextEdit* notes = live->notesEditor();
    ASSERT_TRUE(notes);
    auto* indicator = notes->findChild<QScrollBar*>(QStringLiteral("overlayScrollBar"));
    ASSERT_TRUE(indicator);
    for (int width : {520, 760, 1000}) {
        SCOPED_TRACE(width);
        tab->resize(width, tab->height());
        // Lines of their own, or one paragraph that wraps.
        const QString text = width == 760 ? lines.join(QStringLiteral(" ")).repeated(4)
                                          : lines.join(QStringLiteral("\n"));
        controller->setUserNotes(text);
        LayoutActivity activity;
        activity.watch(notes);
        activity.settleThenCount(15s, 500ms);
        // Both counts must be zero once settled: no show or hide of the scroll bar, and no layout
        // request, so the box does not keep resizing.
        EXPECT_EQ(activity.showsAndHides, 0);
        EXPECT_EQ(activity.layoutRequests, 0);
        // The notes scroll through their own scroll bar, which has a range, while the overlay
        // indicator is what shows.
        EXPECT_TRUE(indicator->isVisible());
        EXPECT_GT(notes->verticalScrollBar()->maximum(), 0);
    }
}

TEST_F(LiveViewTest, TheTranscriptionTextRunsOnAndScrollsToItsEnd) {
    LiveView* live = startLive(MeetingMode::transcription);
    QList<TranscriptSegment> segments;
    for (int i = 0; i < 60; ++i) {
        segments << segment(
            i, 0, QStringLiteral("Sentence number %1 keeps the running text going.").arg(i));
        // Segments are set one at a time, so the text grows step by step as it would during a run.
        setSegments(segments);
    }
    ASSERT_EQ(live->content(), LiveView::Content::transcriptionText);
    EXPECT_EQ(live->transcriptionText()->toPlainText(), transcriptSegmentTexts(segments).join(' '));
    // Transcription mode has one speaker, so no chips are shown.
    EXPECT_TRUE(live->chipsRow()->isHidden()) << "one speaker in transcription mode";
    EXPECT_TRUE(waitForScrolledToEnd(live->transcriptionText()));
    screenshot(tab.get(), "live_transcription_segments");

    // A late segment with a lower index puts the text in order again.
    segments.insert(0, segment(-1, 0, "Opening."));
    setSegments(segments);
    EXPECT_TRUE(live->transcriptionText()->toPlainText().startsWith("Opening. Sentence number 0"));
}

TEST_F(LiveViewTest, TheTranscriptListScrollsToItsNewestRow) {
    LiveView* live = startLive(MeetingMode::meeting);
    QList<TranscriptSegment> segments;
    for (int i = 0; i < 30; ++i) {
        // Thirty segments with alternating speakers, added one at a time, are enough to need
        // scrolling. The wait then shows the list ended at its newest row.
        segments << segment(i, i % 2, QStringLiteral("Point %1 of the discussion.").arg(i), i * 5);
        setSegments(segments);
    }
    EXPECT_EQ(live->transcriptModel()->rowCount(), 30);
    EXPECT_TRUE(waitForScrolledToEnd(live->transcriptList()));
}

}  // namespace
}  // namespace pralo::test
