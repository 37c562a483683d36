/*
 * Checks the pure rules behind the Meeting tab's review screens, with no widgets involved. Each
 * test calls one free function with a table of inputs and compares the result. The functions
 * covered are the single-address check and de-duplication for e-mail recipients, the recipients
 * summary line, the review header title, the footer row and action states, the review texts, the
 * ordered note blocks, and the card built for one saved transcript segment.
 */
#include <gtest/gtest.h>

#include "ui/meeting_tab/meeting_notes_sections.h"
#include "ui/meeting_tab/meeting_recipients.h"
#include "ui/meeting_tab/meeting_review_logic.h"
#include "ui/meeting_tab/meeting_tab_state.h"
#include "ui/meeting_tab/past_meeting_transcript.h"

namespace pralo {
namespace {

// Adding a typed entry succeeds only for one bare address: text before a single "@", and a domain
// with an inner dot. Separators, display names, inner spaces and control characters are all
// refused. Only leading and trailing spaces and tabs are stripped before the check.
TEST(RecipientRules, SingleAddressesOnly) {
    struct Case {
        const char* text;
        bool accepted;
    };
    const Case cases[] = {
        {"ann@example.com", true},
        {"Ann.Lee@mail.example.org", true},
        {"ann@example", false},        // no dot in the domain
        {"ann.lee@example", false},    // the dot is before the "@"
        {"@example.com", false},       // nothing before the "@"
        {"ann@.com", false},           // the dot starts the domain
        {"ann@example.", false},       // the dot ends the domain
        {"ann@b@example.com", false},  // two "@"
        {"ann@example.com,bob@x.org", false},
        {"ann@example.com;bob@x.org", false},
        {"Ann <ann@example.com>", false},
        {"ann @example.com", false},
        {"ann@example.com\nBcc: x@y.z", false},
        {"ann@exa\tmple.com", false},
        {"", false},
        {"  ann@example.com\t", true},  // spaces and tabs around it are trimmed
    };
    for (const Case& c : cases) {
        // An empty starting list and no signed-in address isolate the address check from the
        // duplicate and own-address rules.
        EXPECT_EQ(recipientsAfterAdd({}, QString::fromUtf8(c.text), std::nullopt).has_value(),
                  c.accepted)
            << c.text;
    }
}

// The typed text is trimmed before it is compared, and it is appended after the existing entries.
// Both the duplicate check and the own-address check are case-sensitive, so "Bob@…" is added
// beside "bob@…". A trailing newline is not trimmed, so the address is refused.
TEST(RecipientRules, AddTrimsAndRefusesDuplicatesAndTheOwnAddress) {
    const QStringList list{QStringLiteral("bob@example.com")};
    const std::optional<QString> own = QStringLiteral("me@example.com");
    struct Case {
        const char* typed;
        std::optional<QStringList> expected;
    };
    const Case cases[] = {
        {" \tann@example.com\t ", QStringList{"bob@example.com", "ann@example.com"}},
        {"bob@example.com", std::nullopt},                                       // already there
        {"Bob@example.com", QStringList{"bob@example.com", "Bob@example.com"}},  // case differs
        {"me@example.com", std::nullopt},  // the signed-in user
        {"ME@example.com", QStringList{"bob@example.com", "ME@example.com"}},
        {"ann@example", std::nullopt},        // no full stop
        {"annexample.com", std::nullopt},     // no at sign
        {"ann@example.com\n", std::nullopt},  // only spaces and tabs are trimmed
    };
    for (const Case& c : cases) {
        // A refused entry gives std::nullopt rather than the unchanged list.
        EXPECT_EQ(recipientsAfterAdd(list, QString::fromUtf8(c.typed), own), c.expected) << c.typed;
    }
    // Nobody signed in: any single address is new.
    EXPECT_EQ(recipientsAfterAdd({}, QStringLiteral("me@example.com"), std::nullopt),
              QStringList{QStringLiteral("me@example.com")});
}

// The Add offer depends only on an "@" somewhere in the raw, untrimmed text; " @ " qualifies,
// while an address with no "@" and the empty string do not.
TEST(RecipientRules, AddIsOfferedForAnAtSignInTheRawText) {
    EXPECT_TRUE(canOfferAdd(QStringLiteral("ann@")));
    EXPECT_TRUE(canOfferAdd(QStringLiteral(" @ ")));
    EXPECT_FALSE(canOfferAdd(QStringLiteral("ann.example.com")));
    EXPECT_FALSE(canOfferAdd(QString()));
}

// The summary names the signed-in address, or "you" when there is none. It adds " + N more" only
// for a positive count.
TEST(RecipientRules, Summary) {
    EXPECT_EQ(recipientsSummary(QStringLiteral("me@example.com"), 0),
              QStringLiteral("Email to: me@example.com"));
    EXPECT_EQ(recipientsSummary(std::nullopt, 0), QStringLiteral("Email to: you"));
    EXPECT_EQ(recipientsSummary(std::nullopt, 1), QStringLiteral("Email to: you + 1 more"));
    // The address is shown verbatim, so a "%2b" in it is not treated as a placeholder.
    EXPECT_EQ(recipientsSummary(QStringLiteral("a%2b@x.org"), 2),
              QStringLiteral("Email to: a%2b@x.org + 2 more"));
}

// The notes' own title wins; otherwise the fallback is returned as given, even when it is only
// spaces.
TEST(MeetingReviewRules, HeaderTitle) {
    EnhancedMeetingNotes titled;
    titled.title = QStringLiteral("Roadmap");
    EnhancedMeetingNotes untitled;
    EXPECT_EQ(meetingReviewTitle(titled, QStringLiteral("Weekly")), QStringLiteral("Roadmap"));
    EXPECT_EQ(meetingReviewTitle(untitled, QStringLiteral("Weekly")), QStringLiteral("Weekly"));
    EXPECT_EQ(meetingReviewTitle(std::nullopt, QStringLiteral("Weekly")), QStringLiteral("Weekly"));
    // With no notes and an empty fallback there is no title at all, rather than an empty string.
    EXPECT_EQ(meetingReviewTitle(std::nullopt, QString()), std::nullopt);
    EXPECT_EQ(meetingReviewTitle(untitled, QStringLiteral("  ")), QStringLiteral("  "));
}

// The countdown decides first: any positive value shows the auto-send row even after completion.
// At zero, completion shows "sent" whatever the cancel flag says, and otherwise nothing is shown.
// Cancelling with time left shows nothing.
TEST(MeetingReviewRules, FooterRow) {
    struct Case {
        int countdown;
        bool cancelled;
        bool completed;
        ReviewFooterRow row;
    };
    const Case cases[] = {
        {60, false, false, ReviewFooterRow::autoSend},
        {1, false, true, ReviewFooterRow::autoSend},
        {0, false, true, ReviewFooterRow::sent},
        {0, false, false, ReviewFooterRow::none},
        {30, true, false, ReviewFooterRow::none},
        {0, true, true, ReviewFooterRow::sent},  // an earlier automatic send stays confirmed
    };
    for (const Case& c : cases) {
        EXPECT_EQ(reviewFooterRow(c.countdown, c.cancelled, c.completed), c.row)
            << c.countdown << ' ' << c.cancelled << ' ' << c.completed;
    }
    EXPECT_EQ(autoSendText(60), QStringLiteral("Auto-sending in 60s..."));
}

// While the stop is finishing, every action is disabled and no question is asked, whatever the
// unsaved flag. Once it has finished, an unsaved run keeps clearing enabled but asks first.
TEST(MeetingReviewRules, ActionsWaitForTheStopAndAnUnsavedRunIsClearedOnlyAfterAsking) {
    struct Case {
        bool finishing;
        bool unsaved;
        ReviewActions actions;
    };
    const Case cases[] = {
        {false, false, {.clearEnabled = true, .askBeforeClearing = false, .shareEnabled = true}},
        {false, true, {.clearEnabled = true, .askBeforeClearing = true, .shareEnabled = true}},
        // A failed write during the stop: the stop finishes first, whatever it is.
        {true, true, {.clearEnabled = false, .askBeforeClearing = false, .shareEnabled = false}},
        {true, false, {.clearEnabled = false, .askBeforeClearing = false, .shareEnabled = false}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(reviewActions(c.finishing, c.unsaved), c.actions)
            << "finishing " << c.finishing << " unsaved " << c.unsaved;
    }
}

TEST(MeetingReviewRules, TextsOfTheReview) {
    // Notes that are only whitespace are not shown. Otherwise surrounding blank lines are trimmed
    // away.
    EXPECT_EQ(shownUserNotes(QStringLiteral(" \n \t\n")), std::nullopt);
    EXPECT_EQ(shownUserNotes(QStringLiteral("\n\nCall Ann\n")), QStringLiteral("Call Ann"));
    EXPECT_TRUE(isBlankInstruction(QStringLiteral(" \t ")));
    EXPECT_TRUE(isBlankInstruction(QString()));
    EXPECT_FALSE(isBlankInstruction(QStringLiteral(" shorter ")));
    // The title is pluralised only for exactly one segment, so zero reads "0 segments".
    EXPECT_EQ(fullTranscriptTitle(1), QStringLiteral("Full Transcript (1 segment)"));
    EXPECT_EQ(fullTranscriptTitle(2), QStringLiteral("Full Transcript (2 segments)"));
    EXPECT_EQ(fullTranscriptTitle(0), QStringLiteral("Full Transcript (0 segments)"));
}

// Title and attendees never become blocks. Summary, Key Decisions and Follow-ups come first, in
// that order, each only when non-empty. A summary of one space still counts and keeps its text
// unchanged.
TEST(NotesSections, BlocksInOrderAndOnlyWhenFilled) {
    EnhancedMeetingNotes notes;
    notes.title = QStringLiteral("never drawn");
    notes.attendees = {QStringLiteral("Ann")};
    notes.summary = QStringLiteral(" ");
    notes.keyDecisions = {QStringLiteral("Ship")};
    notes.followUps = {QStringLiteral("Mail Bob")};
    // Two sections share a title and one has no title: all three are kept as separate blocks when
    // extra sections are drawn.
    notes.additionalSections = {{QStringLiteral("Risks"), {}},
                                {QStringLiteral("Risks"), {QStringLiteral("Late")}},
                                {QString(), {QStringLiteral("x")}}};

    // With the second argument false, additional sections are left out entirely, which gives 3
    // blocks here.
    const QList<NotesBlock> review = notesBlocks(notes, false);
    ASSERT_EQ(review.size(), 3);
    EXPECT_EQ(review[0].title, QStringLiteral("Summary"));
    EXPECT_TRUE(review[0].isSummary);
    EXPECT_EQ(review[0].text, QStringLiteral(" "));
    EXPECT_EQ(review[1].title, QStringLiteral("Key Decisions"));
    EXPECT_EQ(review[1].marker, NotesMarker::check);
    EXPECT_EQ(review[2].title, QStringLiteral("Follow-ups"));
    EXPECT_EQ(review[2].symbol, QStringLiteral("arrow.right.circle"));
    EXPECT_EQ(review[2].marker, NotesMarker::followUp);

    // With it true, the 3 fixed blocks are followed by every additional section in order, even one
    // with no items. That gives 6 blocks.
    const QList<NotesBlock> saved = notesBlocks(notes, true);
    ASSERT_EQ(saved.size(), 6);
    EXPECT_EQ(saved[3].title, QStringLiteral("Risks"));
    EXPECT_TRUE(saved[3].items.isEmpty());
    EXPECT_EQ(saved[4].items, QStringList{QStringLiteral("Late")});
    EXPECT_EQ(saved[5].title, QString());
    EXPECT_EQ(saved[5].symbol, QStringLiteral("list.bullet.rectangle"));
    EXPECT_EQ(saved[5].marker, NotesMarker::bullet);

    // Empty notes give no blocks, and a lone empty extra section shows only when extra sections
    // are requested.
    EnhancedMeetingNotes empty;
    EXPECT_TRUE(notesBlocks(empty, true).isEmpty());
    empty.additionalSections = {{QStringLiteral("Extra"), {}}};
    EXPECT_EQ(notesBlocks(empty, true).size(), 1);
    EXPECT_TRUE(notesBlocks(empty, false).isEmpty());
}

// The colour comes from the speaker index modulo 6 in these cases (7 → 1, 11 → 5). The initial is
// a letter from A for indexes 0 to 7, then the 1-based number: 8 → "9", 11 → "12". The label
// "Speaker 9" affects only the name.
TEST(PastTranscriptCards, ColourInitialNameBookmarkAndFailure) {
    PastMeeting meeting;
    meeting.speakerNames = {{QStringLiteral("Speaker 2"), QStringLiteral("Ann")}};
    meeting.bookmarkedTimestamps = {QStringLiteral("1:05")};
    struct Case {
        int index;
        int palette;
        const char* initial;
    };
    const Case cases[] = {{0, 0, "A"}, {5, 5, "F"}, {6, 0, "G"},
                          {7, 1, "H"}, {8, 2, "9"}, {11, 5, "12"}};
    for (const Case& c : cases) {
        PastMeetingSegment segment;
        segment.speakerIndex = c.index;
        segment.speakerLabel = QStringLiteral("Speaker 9");
        // With no entry for "Speaker 9" in the meeting's name map, the raw label is shown as the
        // display name.
        const PastTranscriptCard card = pastTranscriptCard(meeting, segment);
        EXPECT_EQ(card.initial, QString::fromLatin1(c.initial)) << c.index;
        EXPECT_EQ(card.speakerColor,
                  QColor::fromHsvF(float(speakerPalette()[c.palette].hue), 0.65f, 0.75f))
            << c.index;
        EXPECT_EQ(card.displayName, QStringLiteral("Speaker 9"));
    }

    PastMeetingSegment named;
    named.speakerLabel = QStringLiteral("Speaker 2");
    named.timestamp = QStringLiteral("1:05");
    named.text = QStringLiteral("[Transcription failed]");
    PastTranscriptCard card = pastTranscriptCard(meeting, named);
    EXPECT_EQ(card.displayName, QStringLiteral("Ann"));
    EXPECT_TRUE(card.bookmarked);
    EXPECT_TRUE(card.failed);

    // Failure is an exact, case-sensitive match of the whole text. The bookmark needs the exact
    // timestamp string, so "01:05" does not match the stored "1:05".
    for (const char* text : {"[transcription failed]", "[Transcription failed] again", ""}) {
        named.text = QString::fromLatin1(text);
        named.timestamp = QStringLiteral("01:05");
        card = pastTranscriptCard(meeting, named);
        EXPECT_FALSE(card.failed) << text;
        EXPECT_FALSE(card.bookmarked) << text;
    }
}

}  // namespace
}  // namespace pralo
