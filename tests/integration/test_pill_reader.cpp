// The pill of the real `tandril` as a screen reader hears it over the AT-SPI
// bus (end_to_end_fixture.h): a named notification that never takes the
// focus, whose every state is told once as it comes (shown anew under its new
// name), its running seconds never; through a dictation, a paste nothing took
// (the text left on the clipboard) and a failed transcription.
#include <algorithm>
#include <iostream>

#include <QMap>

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
    void TearDown() override {
        if (microphoneHeld) run(QStringLiteral("pactl"), {"suspend-sink", "mic", "0"});
        EndToEnd::TearDown();
    }

    // The microphone here takes a moment to start, as a USB one may: from
    // the press it gives no sound until the reader has heard the pill say so.
    // (The virtual one answers at once, and a pill gone before a reader gets
    // to it cannot be read: its window is no more.)
    void pressTrigger() override {
        if (!heard) return EndToEnd::pressTrigger();
        ASSERT_EQ(run(QStringLiteral("pactl"), {"suspend-sink", "mic", "1"}), 0);
        microphoneHeld = true;
        ASSERT_NO_FATAL_FAILURE(EndToEnd::pressTrigger());
        EXPECT_TRUE(spinUntil([&] { return told().contains(QStringLiteral("Warming up")); }, 10000))
            << told().join(" | ").toStdString();
        ASSERT_EQ(run(QStringLiteral("pactl"), {"suspend-sink", "mic", "0"}), 0);
        microphoneHeld = false;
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
    bool microphoneHeld = false;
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
        QStringLiteral("Couldn't transcribe: the speech service had an error")))
        << said.join(" | ").toStdString();
    for (const QString& each : said.mid(2)) {
        EXPECT_FALSE(each.contains("clipboard")) << each.toStdString();
    }
    expectNoCounterTold();
    expectNoFocusTaken();
    EXPECT_TRUE(editor.text().isEmpty());
}

// Where a pill window is on the screen, from the window system; empty when
// none of the program's windows shows.
QRect pillFrame(qint64 pid) {
    const QStringList ids = visibleWindows(pid);
    if (ids.isEmpty()) return {};
    QString out;
    runTool(QStringLiteral("xdotool"),
            {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), ids.first()}, &out,
            5000);
    QMap<QString, int> values;
    for (const QString& line : out.split('\n', Qt::SkipEmptyParts)) {
        const qsizetype eq = line.indexOf('=');
        if (eq > 0) values[line.left(eq)] = line.mid(eq + 1).toInt();
    }
    return QRect(values.value("X"), values.value("Y"), values.value("WIDTH"),
                 values.value("HEIGHT"));
}

// Whether the pill in `shot` draws its last word inside it: the columns of
// its right padding are the capsule's own dark, and words stand to the left.
bool endsInItsPadding(const QImage& shot) {
    const int mid = shot.height() / 2;
    const auto inked = [&](int x) {
        for (int y = mid - 7; y <= mid + 7; ++y) {
            if (qGray(shot.pixel(x, y)) > 75) return true;
        }
        return false;
    };
    for (int x = shot.width() - 12; x < shot.width() - 2; ++x) {
        if (inked(x)) return false;
    }
    for (int x = 40; x < shot.width() - 12; ++x) {
        if (inked(x)) return true;
    }
    return false;
}

// The editor goes by a 40-character name in its desktop entry: the pill
// names it so and is as wide as all it draws in every state a failed,
// retried dictation goes through (each looked at on the screen), and each
// state is told once: the wait once however often it is tried again, the
// offer to stop never on its own, the failure with its Try Again. The
// display is read with its seconds and has nothing to step or press.
TEST_F(PillReader, ALongNameAndARetriedFailureAreShownWholeAndToldOnce) {
    const QString name = QStringLiteral("Very Long Application Name For Dictation");
    ASSERT_EQ(name.size(), 40);
    QDir().mkpath(home.filePath(".local/share/applications"));
    QFile entry(home.filePath(".local/share/applications/tandril-test-editor.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write("[Desktop Entry]\nType=Application\nName=" + name.toUtf8() +
                "\nExec=" + QByteArray(PRALO_TEST_EDITOR) + " %U\n");
    entry.close();
    for (int i = 0; i < 3; ++i) {
        FakeReply down = FakeReply::json(500, R"({"error":"down"})");
        // The first failure comes a while after the upload: a screen reader
        // reads each notice's name when it gets to it, and "Processing" is
        // read as what it was, not as the wait that follows it.
        if (i == 0) down.delay = std::chrono::milliseconds(1500);
        groq.enqueue("POST", "/openai/v1/audio/transcriptions", std::move(down));
    }
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    ASSERT_TRUE(startAccessibilityClient());
    heard = std::make_unique<HeardEvents>(app.processId());
    spin(500);

    // Each state the pill comes to, and each width it takes, on the screen.
    QStringList shotStates;
    QRect lastFrame;
    bool sawName = false;
    std::optional<AccessibleNode> display;
    const auto look = [&] {
        const QStringList said = told();
        const QRect frame = pillFrame(app.processId());
        if (frame.isEmpty() || said.isEmpty()) return;
        const QString state = said.last() + QStringLiteral(" @%1").arg(frame.width());
        if (shotStates.contains(state)) return;
        // Once its fade-in and widening have ended, which a busy machine
        // draws late: a pill that cuts what it says never ends in its padding.
        QRect now;
        QImage shot;
        spinUntil(
            [&] {
                now = pillFrame(app.processId());
                if (now.isEmpty()) return false;
                shot = grabScreen(now);
                return endsInItsPadding(shot);
            },
            2000);
        if (now.isEmpty()) return;
        shotStates << state;
        lastFrame = now;
        EXPECT_TRUE(endsInItsPadding(shot)) << "cut: " << state.toStdString();
        saveShot(shot, QStringLiteral("x11"),
                 QStringLiteral("pill_long_name_%1").arg(shotStates.size()));
        for (const AccessibleNode& node : accessibleNodes(app.processId(), true)) {
            if (node.roleName() != QStringLiteral("status bar")) continue;
            display = node;
            sawName = sawName || node.name().startsWith(name + QStringLiteral(" \u00b7 "));
            EXPECT_TRUE(node.actions().isEmpty()) << node.actions().join(' ').toStdString();
            EXPECT_FALSE(node.value().has_value()) << "nothing to step up or down";
        }
    };

    const QString wav = speech(QStringLiteral("a dictation the service keeps failing"));
    ASSERT_NO_FATAL_FAILURE(pressTrigger());
    spin(400);
    QProcess player;
    player.start("paplay", {"-d", "mic", wav});
    while (player.state() != QProcess::NotRunning) {
        look();
        player.waitForFinished(50);
        QCoreApplication::processEvents();
    }
    spin(300);
    ASSERT_NO_FATAL_FAILURE(releaseTrigger());
    ASSERT_TRUE(spinUntil(
        [&] {
            look();
            const QStringList said = told();
            return !said.isEmpty() && said.last().startsWith(QStringLiteral("Couldn't transcribe"));
        },
        30000))
        << told().join(" | ").toStdString() << "\n"
        << appLog.toStdString();
    spin(500);
    look();
    print("a retried failure into an application with a long name");
    std::cout << "   looked at: " << shotStates.join(" | ").toStdString() << "\n";

    const QStringList said = told();
    EXPECT_EQ(said.count(QStringLiteral("Trying again\u2026")), 1)
        << said.join(" | ").toStdString();
    EXPECT_EQ(said.count(QStringLiteral("Recording")), 1);
    EXPECT_EQ(said.count(QStringLiteral("Processing")), 1) << said.join(" | ").toStdString();
    EXPECT_EQ(said.last(), QStringLiteral("Couldn't transcribe: the speech service had an "
                                          "error \u00b7 Try Again"))
        << said.join(" | ").toStdString();
    for (const QString& each : said) {
        EXPECT_FALSE(each.contains(QStringLiteral("tap to stop"))) << each.toStdString();
    }
    EXPECT_TRUE(sawName) << "the pill names the application as its entry does";
    EXPECT_TRUE(std::any_of(shotStates.begin(), shotStates.end(),
                            [](const QString& s) { return s.startsWith("Trying again"); }));
    expectNoCounterTold();
    expectNoFocusTaken();
}

}  // namespace
}  // namespace pralo::test
