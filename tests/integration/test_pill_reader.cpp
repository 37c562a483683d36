// The pill of the real `tandril` as a screen reader hears it over the AT-SPI
// bus (end_to_end_fixture.h): a named notification that never takes the
// focus, whose every state is told once as it comes (shown anew under its new
// name), its running seconds never; through a dictation, a paste nothing took
// (the text left on the clipboard) and a failed transcription.
#include <iostream>

#include "integration/accessible_tree.h"
#include "integration/end_to_end_fixture.h"

namespace pralo::test {
namespace {

const QString kShowing = QStringLiteral("object:state-changed:showing");
const QString kFocused = QStringLiteral("object:state-changed:focused");

class PillReader : public EndToEnd {
protected:
    void SetUp() override {
        EndToEnd::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        ASSERT_TRUE(startAccessibilityClient());
    }

    // What the pill said, in order: the names its window showed with.
    QStringList told() const {
        QStringList said;
        for (const auto& event : heard->of(kShowing, QStringLiteral("notification"))) {
            if (event.detail == 1) said << event.name;
        }
        return said;
    }
    void print(const char* what) const {
        std::cout << "-- " << what << ": what a screen reader heard of the program\n";
        for (const auto& event : heard->events()) {
            std::cout << "   " << event.describe().toStdString() << "\n";
        }
    }
    // Nothing of the program took the focus while it spoke.
    void expectNoFocusTaken() const {
        for (const auto& event : heard->events()) {
            EXPECT_FALSE(event.kind == kFocused && event.detail == 1)
                << "took the focus: " << event.describe().toStdString();
        }
    }
    // No name the pill had was a running counter.
    void expectNoCounterTold() const {
        static const QRegularExpression counter(QStringLiteral("\\d+\\.\\d\\ds|\\d+:\\d\\d"));
        for (const auto& event : heard->events()) {
            EXPECT_FALSE(event.role == "notification" && counter.match(event.name).hasMatch())
                << event.describe().toStdString();
        }
    }

    std::unique_ptr<HeardEvents> heard;
};

// Warming up (the microphone here is an external one, which takes a moment),
// Recording, then Processing, each told once as it comes, and the pill gone
// when the text is in: nothing per second, nothing focused.
TEST_F(PillReader, ADictationIsToldStateByStateAndNotSecondBySecond) {
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    heard = std::make_unique<HeardEvents>(app.processId());
    spin(500);
    dictate(QStringLiteral("Hello, this is a test."));
    EXPECT_TRUE(
        editor.waitFor([&] { return editor.text().contains("Hello, this is a test."); }, 15000))
        << appLog.toStdString();
    EXPECT_TRUE(waitForNoAppWindow(3000));
    spin(500);
    print("dictation");
    EXPECT_EQ(told(), QStringList({"Warming up", "Recording", "Processing"}));
    // The pill went as a notification that was showing.
    const auto shown = heard->of(kShowing, QStringLiteral("notification"));
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().detail, 0) << shown.back().describe().toStdString();
    expectNoCounterTold();
    expectNoFocusTaken();
}

// A paste nothing took: the pill tells what to do, once.
TEST_F(PillReader, APasteNothingTookIsToldWithItsKeys) {
    transcriptAnswer = R"({"text":"left on the clipboard"})";
    editorArguments = {QStringLiteral("--read-only"), QStringLiteral("--text"),
                       QStringLiteral("A page to read")};
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    heard = std::make_unique<HeardEvents>(app.processId());
    spin(500);
    dictate(QStringLiteral("Left on the clipboard"));
    ASSERT_TRUE(
        waitForLog(QStringLiteral("[Pralo] ERROR: No application took the pasted text"), 15000))
        << appLog.toStdString();
    spinUntil([&] { return told().size() >= 4; }, 3000);
    spin(500);
    print("refusal");
    EXPECT_EQ(told(), QStringList({"Warming up", "Recording", "Processing",
                                   "On the clipboard \u2014 press Ctrl+V"}));
    expectNoCounterTold();
    expectNoFocusTaken();
    // The window a reader finds says it too, as a notification.
    const auto pill = findAccessible(app.processId(), "On the clipboard \u2014 press Ctrl+V");
    ASSERT_TRUE(pill.has_value());
    EXPECT_EQ(pill->roleName(), "notification");
}

// A failed transcription: the states up to Processing are told, and then
// the pill goes without claiming anything was typed.
TEST_F(PillReader, AFailedTranscriptionTellsNoSuccess) {
    groq.enqueue("POST", "/openai/v1/audio/transcriptions",
                 FakeReply::json(500, R"({"error":"down"})"));
    groq.enqueue("POST", "/openai/v1/audio/transcriptions",
                 FakeReply::json(500, R"({"error":"down"})"));
    groq.enqueue("POST", "/openai/v1/audio/transcriptions",
                 FakeReply::json(500, R"({"error":"down"})"));
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    heard = std::make_unique<HeardEvents>(app.processId());
    spin(500);
    dictate(QStringLiteral("first try"));
    EXPECT_TRUE(waitForLog("[Pralo] ERROR: Transcription error: ", 20000)) << appLog.toStdString();
    spin(1500);
    print("error");
    const QStringList said = told();
    ASSERT_GE(said.size(), 3) << said.join(" | ").toStdString();
    EXPECT_EQ(said.mid(0, 2), QStringList({"Warming up", "Recording"}));
    // A service that fails at once turns "Processing" into the wait before
    // it is shown; either way the wait and then the failure are told.
    const qsizetype waiting = said.indexOf(QStringLiteral("Trying again\u2026"));
    EXPECT_GE(waiting, 2) << said.join(" | ").toStdString();
    EXPECT_TRUE(said.mid(2, waiting - 2).isEmpty() ||
                said.mid(2, waiting - 2) == QStringList({"Processing"}))
        << said.join(" | ").toStdString();
    EXPECT_TRUE(said.last().startsWith(
        QStringLiteral("Couldn't transcribe: the speech service did not answer")))
        << said.join(" | ").toStdString();
    for (const QString& each : said.mid(2)) {
        EXPECT_FALSE(each.contains("clipboard")) << each.toStdString();
    }
    expectNoCounterTold();
    expectNoFocusTaken();
    EXPECT_TRUE(editor.text().isEmpty());
}

}  // namespace
}  // namespace pralo::test
