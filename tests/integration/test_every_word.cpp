// Every word from the press, with the real `tandril` (end_to_end_fixture.h):
// an application that holds the clipboard and does not answer (a frozen or
// stopped program) holds nothing up. The recorder starts at the trigger, the
// pill shows at once, every word the microphone heard is in the upload, the
// text reaches the focused window, and the clipboard that could not be read
// is not put back over it; on X11 (a client of the test's own that never
// answers) and on the KDE Wayland session (wl-copy, stopped). A dictation
// whose paste nothing took is kept in History and stays on the clipboard,
// and a clipboard manager's late read does not pass for the paste.
#include <signal.h>

#include <linux/input-event-codes.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QRegularExpression>

#include "integration/accessible_tree.h"
#include "integration/end_to_end_fixture.h"
#include "integration/selection_holder.h"
#include "integration/spoken_audio.h"
#include "integration/wayland_end_to_end_fixture.h"

namespace pralo::test {
namespace {

const QString kSentence = QStringLiteral("Every word from the press is kept");
const QByteArray kAnswer = R"({"text":"every word from the press is kept"})";

// What the tests of both desktops share: a dictation held or toggled while
// the clipboard's owner does not answer, and what it must leave.
template <typename Fixture>
class EveryWord : public Fixture {
protected:
    // The sentence, with a breath of silence before it (spoken_audio.h).
    void makeSpeech() {
        spokenFile = this->home.filePath(QStringLiteral("sentence.wav"));
        ASSERT_TRUE(withLeadIn(this->speech(kSentence), spokenFile));
    }

    // Holds the trigger while the speech plays; the pill must show at once.
    void holdAndSpeak() {
        ASSERT_NO_FATAL_FAILURE(makeSpeech());
        ASSERT_NO_FATAL_FAILURE(this->pressTrigger());
        held.start();
        // Far below the freeze a clipboard read used to cause (5 s a format).
        EXPECT_TRUE(spinUntil([&] { return pillShows(); }, 2500)) << "the pill at once\n"
                                                                  << this->appLog.toStdString();
        ASSERT_EQ(run("paplay", {"-d", "mic", spokenFile}), 0);
        spin(300);
        ASSERT_NO_FATAL_FAILURE(this->releaseTrigger());
        heldSeconds = held.elapsed() / 1000.0;
    }

    // `tandril --toggle-dictation`, as a desktop shortcut runs it: its exit
    // code, and what it said in `said`.
    int toggle(QString* said) {
        QProcess command;
        command.setProcessEnvironment(this->environment);
        command.start(QStringLiteral(PRALO_TANDRIL), {QStringLiteral("--toggle-dictation")});
        if (!command.waitForStarted(5000)) return -1;
        // The running copy answers at once, clipboard or not.
        if (!spinUntil([&] { return command.state() == QProcess::NotRunning; }, 5000)) {
            command.kill();
            command.waitForFinished();
            return -1;
        }
        *said = QString::fromUtf8(command.readAllStandardError());
        return command.exitCode();
    }

    // Starts by the command, the speech plays, stops by the command.
    void toggleAndSpeak() {
        ASSERT_NO_FATAL_FAILURE(makeSpeech());
        QString said;
        ASSERT_EQ(toggle(&said), 0) << said.toStdString();
        EXPECT_EQ(said, QStringLiteral("[Pralo] Dictation started\n"));
        held.start();
        EXPECT_TRUE(spinUntil([&] { return pillShows(); }, 2500)) << "the pill at once\n"
                                                                  << this->appLog.toStdString();
        ASSERT_EQ(run("paplay", {"-d", "mic", spokenFile}), 0);
        spin(300);
        // At least this long: the stop comes once the command has reached it.
        heldSeconds = held.elapsed() / 1000.0;
        ASSERT_EQ(toggle(&said), 0) << said.toStdString();
        EXPECT_EQ(said, QStringLiteral("[Pralo] Dictation stopped\n"));
    }

    // The text arrived, the upload held every word, the clipboard that could
    // not be read was not put back (the dictation stays there), History has it.
    void expectEveryWordPasted() {
        EXPECT_TRUE(this->editor.waitForText(kSentence, 15000))
            << this->editor.text().toStdString() << "\n"
            << this->appLog.toStdString();
        // The microphone's audio from the press to the release, as the
        // recorder counted it (the upload leaves the silence at its ends out).
        const QRegularExpressionMatch saved =
            QRegularExpression(QStringLiteral("\\[Pralo\\] Saved ([0-9.]+)s audio"))
                .match(this->appLog);
        ASSERT_TRUE(saved.hasMatch()) << this->appLog.toStdString();
        const double recordedSeconds = saved.captured(1).toDouble();
        EXPECT_GE(recordedSeconds, heldSeconds - 0.6)
            << recordedSeconds << " s recorded of " << heldSeconds << " s held\n"
            << this->appLog.toStdString();
        // Every word of the speech is in what went to the speech service.
        const std::vector<RecordedRequest> uploads = this->transcriptionRequests();
        ASSERT_EQ(uploads.size(), 1u) << this->appLog.toStdString();
        const auto recorded =
            spokenAudio(uploadedFile(uploads.front()), this->home.filePath("upload.wav"));
        const auto spoken = spokenAudio(spokenFile);
        ASSERT_TRUE(recorded && spoken);
        EXPECT_GE(recorded->speech(), 0.9 * spoken->speech())
            << recorded->speech() << " s of speech recorded, " << spoken->speech() << " s spoken";
        // The recorder came first; the context's read of the clipboard gave up.
        const qsizetype recording = this->appLog.indexOf(QStringLiteral("[Pralo] Recording at"));
        const qsizetype context = this->appLog.indexOf(QStringLiteral("[Pralo] Context:"));
        EXPECT_GE(recording, 0);
        EXPECT_GT(context, recording) << this->appLog.toStdString();
        EXPECT_TRUE(this->appLog.contains(QRegularExpression(
            QStringLiteral("\\[Pralo\\] Context: app=[^\\n]* clipboard=0chars\\n"))))
            << this->appLog.toStdString();
        EXPECT_EQ(this->appLog.count(QStringLiteral("did not answer in time")), 1)
            << "told once for that owner\n"
            << this->appLog.toStdString();
        spin(1500);  // past the restore a readable clipboard would have had
        EXPECT_EQ(clipboardText(), kSentence.toUtf8()) << "nothing unread is put back";
        EXPECT_TRUE(QJsonDocument(this->stats()).toJson().contains(kSentence.toUtf8()));
    }

    virtual QByteArray clipboardText() = 0;
    virtual bool pillShows() = 0;

    QString spokenFile;
    QElapsedTimer held;
    double heldSeconds = 0;
};

// --- X11 ---------------------------------------------------------------------

class EveryWordX11 : public EveryWord<EndToEnd> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(EveryWord<EndToEnd>::SetUp());
        if (IsSkipped()) return;
        transcriptAnswer = kAnswer;
    }
    QByteArray clipboardText() override {
        return editor.clipboard(QStringLiteral("text/plain")).value_or(QByteArray());
    }
    bool pillShows() override { return visibleAppWindows() > 0; }
    SelectionHolder frozen;  // another client that takes the clipboard and never answers
};

TEST_F(EveryWordX11, AHeldDictationKeepsEveryWordWhileTheClipboardsOwnerIsFrozen) {
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    frozen.holdClipboard();
    ASSERT_NO_FATAL_FAILURE(holdAndSpeak());
    ASSERT_NO_FATAL_FAILURE(expectEveryWordPasted());
}

TEST_F(EveryWordX11, AToggledDictationKeepsEveryWordWhileTheClipboardsOwnerIsFrozen) {
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    frozen.holdClipboard();
    ASSERT_NO_FATAL_FAILURE(toggleAndSpeak());
    ASSERT_NO_FATAL_FAILURE(expectEveryWordPasted());
}

// The paste keys reach a window that takes no text: the dictation is kept
// in History like any other, stays on the clipboard, and the pill says which
// keys paste it; a clipboard manager that reads the text meanwhile (another
// client than the focused window's) is no paste.
TEST_F(EveryWordX11, ADictationNothingTookIsInHistoryAndOnTheClipboardWhateverReadsItLate) {
    editorArguments = {QStringLiteral("--read-only"), QStringLiteral("--text"),
                       QStringLiteral("A page to read")};
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    SelectionHolder manager;
    ASSERT_NO_FATAL_FAILURE(holdAndSpeak());
    // Copies every change as it comes, and again a while after.
    ASSERT_TRUE(waitForLog(QStringLiteral("[Pralo] Clipboard set to: "), 15000))
        << appLog.toStdString();
    QElapsedTimer reading;
    reading.start();
    while (reading.elapsed() < 900) {
        manager.requestClipboard();
        spin(100);
    }
    ASSERT_TRUE(waitForLog(QStringLiteral("[Pralo] ERROR: No application took the pasted text; "
                                          "it stays on the clipboard (Ctrl+V pastes it)\n"),
                           5000))
        << appLog.toStdString();
    EXPECT_FALSE(appLog.contains("paste OK")) << appLog.toStdString();
    ASSERT_TRUE(startAccessibilityClient());
    EXPECT_TRUE(spinUntil(
        [&] {
            return findAccessible(app.processId(),
                                  QStringLiteral("On the clipboard \u2014 press Ctrl+V"))
                .has_value();
        },
        3000))
        << "the pill says it";
    spin(1500);  // past the restore a taken paste would have had
    // As it was to land at the cursor, after the page's last word: Ctrl+V
    // there pastes it spaced as the dictation would have been.
    EXPECT_EQ(clipboardText(), (QStringLiteral(" ") + kSentence).toUtf8());
    EXPECT_TRUE(editor.text().isEmpty())
        << "the page never changed: " << editor.text().toStdString();
    const QJsonArray history = stats().value(QStringLiteral("history")).toArray();
    ASSERT_EQ(history.size(), 1);
    EXPECT_EQ(history.first().toObject().value(QStringLiteral("full_text")).toString(), kSentence);
}

// --- KDE Plasma (Wayland) ------------------------------------------------------

class EveryWordKde : public EveryWord<WaylandEndToEnd> {
protected:
    EveryWordKde() {
        triggerChord = {KEY_LEFTCTRL, KEY_LEFTALT, KEY_SPACE};
        shortcutToken = QStringLiteral("tandril");
    }
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(EveryWord<WaylandEndToEnd>::SetUp());
        if (IsSkipped()) return;
        transcriptAnswer = kAnswer;
    }
    void TearDown() override {
        stopped.clear();  // a stopped owner goes on and ends
        EveryWord<WaylandEndToEnd>::TearDown();
    }
    QByteArray clipboardText() override { return waylandClipboard().value_or(QByteArray()); }
    // The pill is an Xwayland window KWin does not manage.
    bool pillShows() override { return !xwaylandWindowsOf(app.processId()).isEmpty(); }

    // A Wayland application that holds the clipboard, then stops.
    void stopAClipboardOwner() {
        ASSERT_TRUE(stopped.set("held by a stopped program"));
        ASSERT_EQ(::kill(pid_t(stopped.pid()), SIGSTOP), 0);
    }

    WaylandClipboardOwner stopped;
};

TEST_F(EveryWordKde, AHeldChordKeepsEveryWordWhileTheClipboardsOwnerIsStopped) {
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    ASSERT_NO_FATAL_FAILURE(stopAClipboardOwner());
    ASSERT_NO_FATAL_FAILURE(holdAndSpeak());
    ASSERT_NO_FATAL_FAILURE(expectEveryWordPasted());
}

TEST_F(EveryWordKde, AToggledDictationKeepsEveryWordWhileTheClipboardsOwnerIsStopped) {
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    ASSERT_NO_FATAL_FAILURE(stopAClipboardOwner());
    ASSERT_NO_FATAL_FAILURE(toggleAndSpeak());
    ASSERT_NO_FATAL_FAILURE(expectEveryWordPasted());
}

}  // namespace
}  // namespace pralo::test
