// The small pieces of the Meeting tab: the waveform, the pulse, the export
// file name and write, the opening and closing panels, and the e-mail status
// of the tab state.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QPropertyAnimation>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWidget>

#include "support/manual_time_service.h"
#include "support/run_task.h"
#include "support/temp_home.h"
#include "surfaces/keyboard_focus.h"
#include "ui/meeting_tab/live_waveform.h"
#include "ui/meeting_tab/meeting_review_controls.h"
#include "ui/meeting_tab/meeting_tab_state.h"
#include "ui/meeting_tab/meeting_tab_style.h"
#include "ui/meeting_tab/review_support.h"

namespace pralo::test {
namespace {

TEST(LiveWaveform, BarsFollowTheSlidingHistory) {
    QWidget host;
    // The history holds one entry per bar, all zero, so every bar starts at its floor height and
    // lowest opacity.
    LiveWaveformView view(QList<float>(7, 0.0f), 7, Qt::blue, &host);
    view.setFixedSize(120, 40);
    host.show();
    // The width is 7 × 4 + 6 × 3 = 46, since the last bar has no gap after it.
    EXPECT_EQ(view.barsWidth(), 46) << "seven bars 4 wide, 3 apart";
    for (int i = 0; i < 7; ++i) {
        EXPECT_DOUBLE_EQ(view.barRect(i).height(), 4);
        EXPECT_DOUBLE_EQ(view.barOpacity(i), 0.3);
    }
    // The distance between left edges is one bar plus one gap: 4 + 3 = 7.
    EXPECT_DOUBLE_EQ(view.barRect(1).left() - view.barRect(0).left(), 7);
    EXPECT_DOUBLE_EQ(view.barRect(0).center().y(), 20) << "about the centre line";

    // Each new level enters at the right end, bar 6, and pushes older values left. Its height is 4
    // + 0.5 × (40 − 4) = 22.
    view.setLevel(0.5f);
    EXPECT_DOUBLE_EQ(view.barRect(6).height(), 22);
    // Opacity rises from 0.3 at level 0 to 1.0 at level 1, so 0.5 gives 0.3 + 0.5 × 0.7 = 0.65.
    EXPECT_NEAR(view.barOpacity(6), 0.65, 1e-6);
    view.setLevel(1.0f);
    EXPECT_DOUBLE_EQ(view.barRect(6).height(), 40);
    EXPECT_DOUBLE_EQ(view.barOpacity(6), 1.0);
    // The earlier 0.5 has slid one place left to bar 5 and keeps its height of 22.
    EXPECT_DOUBLE_EQ(view.barRect(5).height(), 22);

    // The same level again does not move the window.
    const QList<float> before = view.history();
    view.setLevel(1.0f);
    EXPECT_EQ(view.history(), before);
    // Levels outside 0...1 are not clamped (the minimum height stays).
    view.setLevel(2.0f);
    // 4 + 2 × 36 = 76, taller than the 40-pixel view itself.
    EXPECT_DOUBLE_EQ(view.barRect(6).height(), 76);
    view.setLevel(-1.0f);
    // 4 − 36 would be −32, so the 4-pixel floor applies instead.
    EXPECT_DOUBLE_EQ(view.barRect(6).height(), 4);
}

TEST(LiveWaveform, ALongerHistoryShowsItsOldestEntriesAndNoBarsStillSlide) {
    // No size is set here; the expected heights below use the same 36-pixel span above the 4-pixel
    // floor as a 40-high view.
    LiveWaveformView longer(QList<float>{0.1f, 0.2f, 0.3f, 0.4f}, 2, Qt::blue);
    longer.setLevel(0.9f);
    // The history keeps its length of four: the oldest value drops off and 0.9 joins at the end.
    EXPECT_EQ(longer.history(), (QList<float>{0.2f, 0.3f, 0.4f, 0.9f}));
    // With only two bars, bars 0 and 1 show the first two entries: 0.2 × 36 + 4 = 11.2 and 0.3 ×
    // 36 + 4 = 14.8.
    EXPECT_NEAR(longer.barRect(0).height(), 0.2 * 36 + 4, 1e-4);
    EXPECT_NEAR(longer.barRect(1).height(), 0.3 * 36 + 4, 1e-4);

    // With zero bars nothing is drawn, yet setLevel still slides the two-entry history.
    LiveWaveformView none(QList<float>{0.0f, 0.0f}, 0, Qt::blue);
    EXPECT_EQ(none.barsWidth(), 0);
    none.setLevel(0.4f);
    EXPECT_EQ(none.history(), (QList<float>{0.0f, 0.4f}));
}

TEST(LiveWaveform, BarsEaseToTheirNewValue) {
    QWidget host;
    LiveWaveformView view(QList<float>(3, 0.0f), 3, Qt::blue, &host);
    host.show();
    view.setLevel(1.0f);
    // shownValue is the value the bar currently draws; right after setLevel it still holds the old
    // 0.
    EXPECT_DOUBLE_EQ(view.shownValue(2), 0.0) << "the animation starts from the old value";
    QVariantAnimation* animation = view.findChild<QVariantAnimation*>();
    ASSERT_TRUE(animation);
    EXPECT_EQ(animation->duration(), 80);
    // Jumping the 80 ms animation to its end lands the shown value on the new level.
    animation->setCurrentTime(80);
    EXPECT_DOUBLE_EQ(view.shownValue(2), 1.0);
}

// Opacity goes 1.0 → 0.4 → 1.0 over a 2000 ms loop, evenly by the probes: 500 ms is halfway down
// at 0.7, and 1500 ms is halfway back.
TEST(Pulse, FadesToFortyPercentAndBackEveryTwoSecondsOnlyWhileShown) {
    QWidget host;
    auto* dot = new QWidget(&host);
    PulseEffect pulse(dot);
    EXPECT_DOUBLE_EQ(pulse.opacity(), 1.0);
    EXPECT_FALSE(pulse.isRunning()) << "still until it comes on screen";
    host.show();
    EXPECT_TRUE(pulse.isRunning());
    QPropertyAnimation* animation = pulse.animation();
    // A loop count of −1 makes the QPropertyAnimation repeat forever.
    EXPECT_EQ(animation->loopCount(), -1);
    struct Probe {
        int ms;
        double opacity;
    };
    // Each probe sets the animation to a fixed time rather than waiting for frames, so a slow
    // machine cannot shift the readings.
    for (const Probe p :
         {Probe{0, 1.0}, Probe{500, 0.7}, Probe{1000, 0.4}, Probe{1500, 0.7}, Probe{1999, 1.0}}) {
        animation->setCurrentTime(p.ms);
        EXPECT_NEAR(pulse.opacity(), p.opacity, 0.01) << p.ms << " ms";
    }
    // Hiding the host stops the loop, and showing it again restarts it.
    host.hide();
    EXPECT_FALSE(pulse.isRunning()) << "no animation off screen";
    host.show();
    EXPECT_TRUE(pulse.isRunning());
}

// A host with a 150 ms box over content of fixed-height rows, and a filler
// below so the box never stretches.
struct RevealHost {
    // Two rows of 30 give a content height of 60; each addRow adds 30 more.
    explicit RevealHost(int rows = 2) {
        host.resize(240, 400);
        auto* layout = new QVBoxLayout(&host);
        layout->setContentsMargins(0, 0, 0, 0);
        content = new QWidget;
        rows_ = new QVBoxLayout(content);
        rows_->setContentsMargins(0, 0, 0, 0);
        rows_->setSpacing(0);
        for (int i = 0; i < rows; ++i) addRow();
        // 150 is the open and close duration in milliseconds, checked against
        // animation()->duration() in the tests.
        box = new RevealBox(content, 150, &host);
        layout->addWidget(box);
        // The stretch takes the spare height of the 400-pixel host, so the box is only as tall as
        // it asks to be.
        layout->addStretch();
    }
    void addRow() {
        auto* row = new QWidget(content);
        row->setFixedHeight(30);
        rows_->addWidget(row);
    }
    // Whether the laid-out box comes to `expected` (0: hidden) once the
    // layouts have caught up (a row shows, then its column asks for room).
    bool restsAt(int expected) {
        // waitUntil polls until the box reaches the height. The EXPECT then reports the actual
        // height if it never does.
        const bool reached = waitUntil([&] { return boxHeight() == expected; });
        EXPECT_EQ(boxHeight(), expected);
        return reached;
    }
    // A hidden box counts as height 0, which is what restsAt(0) means by closed.
    int boxHeight() const { return box->isVisible() ? box->height() : 0; }
    bool waitSettled() {
        // When no change is running, this returns at once instead of waiting for a settled signal.
        if (!box->isAnimating()) return true;
        QSignalSpy settled(box, &RevealBox::settled);
        return settled.wait();
    }
    // Moves the running change to its middle, neither where it started nor
    // where it goes. (Waiting for a frame there can miss it: on a loaded
    // machine one frame may come late enough to skip the middle.)
    bool moveMidway() {
        if (!box->isAnimating()) return false;
        // Half of 150 is 75 ms. The eased value read there must lie strictly between 0.05 and 0.7,
        // and the box must still be animating.
        box->animation()->setCurrentTime(box->animation()->duration() / 2);
        const double progress = box->animation()->currentValue().toDouble();
        return box->isAnimating() && progress > 0.05 && progress < 0.7;
    }

    QWidget host;
    QWidget* content;
    RevealBox* box;

private:
    // The column that addRow appends its 30-pixel rows to.
    QVBoxLayout* rows_;
};

TEST(RevealBox, OpensAndClosesToTheContentHeightEasingInAndOut) {
    RevealHost h;
    h.host.show();
    EXPECT_FALSE(h.box->isVisible()) << "starts hidden";
    EXPECT_EQ(h.box->animation()->easingCurve().type(), QEasingCurve::InOutQuad);

    h.box->setShown(true, true);
    EXPECT_TRUE(h.box->isAnimating());
    EXPECT_EQ(h.box->animation()->duration(), 150);
    EXPECT_TRUE(h.box->isVisible());
    // heightForWidth gives the animated height, which is 0 at the start of opening.
    EXPECT_EQ(h.box->heightForWidth(h.box->width()), 0) << "grows from nothing";
    ASSERT_TRUE(h.waitSettled());
    EXPECT_TRUE(h.restsAt(60));
    EXPECT_EQ(h.content->height(), 60);

    // Rows added while open make the box grow with them.
    h.addRow();
    // Three rows of 30 make 90; the open box follows its content without another setShown.
    EXPECT_TRUE(h.restsAt(90));

    QSignalSpy settled(h.box, &RevealBox::settled);
    h.box->setShown(false, true);
    EXPECT_TRUE(h.box->isVisible()) << "still closing";
    ASSERT_TRUE(settled.wait());
    EXPECT_EQ(settled.count(), 1);
    // The settled signal's first argument is the state the box ended in, false after closing.
    EXPECT_FALSE(settled.first().value(0).toBool());
    EXPECT_FALSE(h.box->isVisible());
    EXPECT_FALSE(h.box->isAnimating());

    // Without `animated` the change is immediate.
    h.box->setShown(true, false);
    // A change without animation goes straight to the 90-pixel content height.
    EXPECT_FALSE(h.box->isAnimating());
    EXPECT_TRUE(h.restsAt(90));
}

TEST(RevealBox, APressMidWayTurnsBackFromWhereItIs) {
    struct Case {
        const char* name;
        std::vector<bool> presses;  // each after the previous one is part-way
        bool endsShown;
    };
    const Case cases[] = {
        {"open, then close", {true, false}, false},
        {"close, then open", {false, true}, true},
        {"open, close, open", {true, false, true}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RevealHost h;
        h.host.show();
        // Setting the opposite state without animation first puts each case at rest before its
        // first press.
        h.box->setShown(!c.presses.front(), false);
        QSignalSpy settled(h.box, &RevealBox::settled);
        h.box->setShown(c.presses.front(), true);
        for (size_t i = 1; i < c.presses.size(); ++i) {
            ASSERT_TRUE(h.moveMidway());
            // This is the height at the moment of reversal, and the next press must continue from
            // it.
            const int before = h.box->heightForWidth(h.box->width());
            h.box->setShown(c.presses[i], true);
            EXPECT_TRUE(h.box->isAnimating());
            EXPECT_EQ(h.box->heightForWidth(h.box->width()), before) << "no jump";
        }
        ASSERT_TRUE(h.waitSettled());
        // Turning back mid-way emits no settled signal, so the spy sees exactly one.
        EXPECT_EQ(settled.count(), 1) << "one rest, at the end";
        EXPECT_EQ(h.box->isShown(), c.endsShown);
        EXPECT_EQ(h.box->isVisible(), c.endsShown);
        EXPECT_TRUE(h.restsAt(c.endsShown ? 60 : 0));
    }
}

// With the host hidden there is no animation: a change applies at once, and a change cut short by
// hiding jumps to its end state.
TEST(RevealBox, NothingMovesOffScreen) {
    // Changed while the host is hidden: at once, and right when it shows.
    {
        RevealHost h;
        h.box->setShown(true, true);
        EXPECT_FALSE(h.box->isAnimating());
        EXPECT_TRUE(h.box->isVisibleTo(&h.host));
        h.host.show();
        EXPECT_TRUE(h.restsAt(60));
        EXPECT_FALSE(h.box->isAnimating());
    }
    // Hidden part-way: the change ends where it was going.
    for (const bool shown : {true, false}) {
        SCOPED_TRACE(shown ? "opening" : "closing");
        RevealHost h;
        h.host.show();
        h.box->setShown(!shown, false);
        h.box->setShown(shown, true);
        ASSERT_TRUE(h.moveMidway());
        // Hiding mid-way ends the change at its target: the box is visible to the host if it was
        // opening and hidden if it was closing.
        h.host.hide();
        EXPECT_FALSE(h.box->isAnimating());
        EXPECT_EQ(h.box->isVisibleTo(&h.host), shown);
        h.host.show();
        EXPECT_TRUE(h.restsAt(shown ? 60 : 0));
    }
}

TEST(FlatButton, ATrailingSymbolTakesItsRoomAfterTheText) {
    FlatButton button(QStringLiteral("Email to: me@example.com"));
    button.setSymbol(QStringLiteral("envelope"), 10);
    button.setSpacing(6);
    const QSize plain = button.sizeHint();
    button.setTrailingSymbol(QStringLiteral("chevron.down"), 8);
    // The trailing symbol adds the 6-pixel spacing plus its width, 1.2 × its size rounded.
    // qRound(9.6) = 10, so the width grows by 16 while the height stays.
    EXPECT_EQ(button.sizeHint().width(), plain.width() + 6 + qRound(8 * 1.2));
    EXPECT_EQ(button.sizeHint().height(), plain.height());
    // Flipping the chevron keeps the button's size; removing it gives the room back.
    button.setTrailingSymbol(QStringLiteral("chevron.up"), 8);
    EXPECT_EQ(button.sizeHint().width(), plain.width() + 6 + qRound(8 * 1.2));
    // An empty symbol name removes it, and the hint returns exactly to the plain size.
    button.setTrailingSymbol(QString(), 8);
    EXPECT_EQ(button.sizeHint(), plain);
    // Alone, without a text or a leading symbol, it is just the symbol, with
    // room on each side for the focus ring (it has no fill to wear it on).
    FlatButton bare(QString{});
    bare.setTrailingSymbol(QStringLiteral("chevron.down"), 10);
    // Size 10 gives a 12-wide symbol, with kTextRingRoomX added on each side for the focus ring.
    EXPECT_EQ(bare.sizeHint().width(), 12 + 2 * kTextRingRoomX);
    bare.setFill(HomePalette::bgCard(), 6);
    // With a fill the ring room is dropped, leaving only the 12-pixel symbol.
    EXPECT_EQ(bare.sizeHint().width(), 12);
}

// By these cases, subjects are lowercased and spaces, slashes, newlines and tabs each become an
// underscore. An empty subject uses the fallback, and a bare ".." becomes "__".
TEST(ExportMarkdown, TheSuggestedNameIsOnePlainFileName) {
    struct Case {
        QString subject;
        QString fallback;
        QString name;
    };
    const Case cases[] = {
        {"Weekly Sync", "transcription", "weekly_sync.md"},
        {"", "transcription", "transcription.md"},
        {"", "meeting_notes", "meeting_notes.md"},
        {"  ", "transcription", "__.md"},
        {"Q3/Q4 Plan", "transcription", "q3_q4_plan.md"},
        {"../../etc/passwd", "transcription", ".._.._etc_passwd.md"},
        {"..", "transcription", "__.md"},
        {"a\nb\tc", "transcription", "a_b_c.md"},
    };
    for (const Case& c : cases) {
        const QString name = suggestedExportName(c.subject, c.fallback);
        EXPECT_EQ(name, c.name) << c.subject.toStdString();
        EXPECT_FALSE(name.contains('/'));
        // Whatever the subject, the name must hold no slash and must not be the parent folder.
        EXPECT_NE(QFileInfo(name).fileName(), QString("..")) << "never a folder";
    }
}

TEST(ExportMarkdown, WritesUtf8ReplacingAFileAndReportsAFailure) {
    TempHome home;
    const QString path = home.file("export/notes.md");
    QDir().mkpath(QFileInfo(path).path());
    // An old file longer than the new text shows that the write replaces it entirely, with no old
    // bytes left at the end.
    writeAll(path, "old content that is longer than the new one");
    const QString text = QStringLiteral("# Caf\u00e9 \u2014 notes\n");
    // An empty string means success, and the file must hold exactly the UTF-8 bytes of the text, é
    // and the em dash included.
    EXPECT_TRUE(writeExportedMarkdown(path, text).isEmpty());
    EXPECT_EQ(readAll(path), text.toUtf8());

    // A folder that does not exist makes the write fail, and the failure comes back as a non-empty
    // message.
    const QString error = writeExportedMarkdown(home.file("missing/folder/notes.md"), text);
    EXPECT_FALSE(error.isEmpty()) << "a failed write is reported";
}

// A result shows for 3000 ms on the manual clock, then the status returns to idle. A new send
// during that time leaves the status at sending.
TEST(EmailStatus, AResultShowsForThreeSecondsUnlessANewSendRuns) {
    ManualTimeService time;
    struct Case {
        bool sent;
        bool sendAgainMeanwhile;
        ReviewEmailStatus shown;
        ReviewEmailStatus after;
    };
    const Case cases[] = {
        {true, false, ReviewEmailStatus::sent, ReviewEmailStatus::idle},
        {false, false, ReviewEmailStatus::failed, ReviewEmailStatus::idle},
        {true, true, ReviewEmailStatus::sent, ReviewEmailStatus::sending},
    };
    for (const Case& c : cases) {
        MeetingTabState state;
        state.setReviewEmailStatus(ReviewEmailStatus::sending);
        state.handleEmailResult(c.sent);
        EXPECT_EQ(state.reviewEmailStatus(), c.shown);
        // One millisecond short of three seconds, the result still shows.
        time.advance(std::chrono::milliseconds(2999));
        EXPECT_EQ(state.reviewEmailStatus(), c.shown);
        // Setting sending again before the timer fires means the timer must leave the new status
        // alone.
        if (c.sendAgainMeanwhile) state.setReviewEmailStatus(ReviewEmailStatus::sending);
        time.advance(std::chrono::milliseconds(1));
        EXPECT_EQ(state.reviewEmailStatus(), c.after);
    }
    // A state that is gone before its time is not touched.
    {
        // The state's three-second timer is still pending when the state is destroyed. Advancing
        // past it must not touch the freed object.
        auto state = std::make_unique<MeetingTabState>();
        state->handleEmailResult(true);
        state.reset();
        time.advance(std::chrono::seconds(4));
    }
}

// transcriptSegmentTexts keeps the order it is given, b before a, rather than sorting by text.
TEST(MeetingTabState, SegmentTextsKeepTheirOrder) {
    EXPECT_TRUE(transcriptSegmentTexts({}).isEmpty());
    TranscriptSegment a;
    a.text = "one";
    TranscriptSegment b;
    b.text = "two";
    EXPECT_EQ(transcriptSegmentTexts({b, a}), (QStringList{"two", "one"}));
}

}  // namespace
}  // namespace pralo::test
