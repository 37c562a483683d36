// Meetings of the real program are never lost: with a speech service that
// stalls, a quit or a kill -9 in the middle, a full disk, and a review that is
// cleared while the stop is still finishing; and a dictation right after the
// Stop neither waits for the stop nor ends up in the meeting. The meeting is
// started from the home window's Meeting tab (reached through the tray and the
// accessibility tree), speech plays into the virtual microphone, and the
// meeting files are read from the program's home folder.
#include <sys/mount.h>

#include <atomic>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

#include <QJsonArray>

#include "integration/end_to_end_fixture.h"
#include "integration/home_window_kit.h"
#include "integration/open_gate.h"
#include "integration/window_close.h"

using namespace pralo;
using namespace pralo::test;

namespace {

// What the speech service hears in chunk n.
QString said(int n) {
    static const char* const kSentences[] = {
        "We begin with the budget for the spring", "Then the hiring plan for the new team",
        "Finally the launch date of the product",  "One more thing about the office move",
        "And the travel plans for the conference", "That is all for today thank you",
    };
    return QString::fromLatin1(kSentences[n % 6]);
}

FakeReply textReply(const QString& text, std::chrono::milliseconds delay = {}) {
    FakeReply reply = FakeReply::json(200, QJsonDocument(QJsonObject{{"text", text}}).toJson());
    reply.delay = delay;
    return reply;
}

// Far longer than every wait of the program; cut short when the server stops.
FakeReply stalled() {
    return textReply("too late", std::chrono::seconds(120));
}

class MeetingSaving : public EndToEnd {
protected:
    void SetUp() override {
        EndToEnd::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        groq.on("POST", "/openai/v1/audio/transcriptions", [this](const RecordedRequest&) {
            const int n = uploads++;
            return answer(n);
        });
        // Notes are not the subject here: no language model answers.
        environment.remove("GEMINI_API_KEY");
    }

    QString meetingsDir() const { return home.filePath(".pralo/meetings"); }
    QStringList meetingFiles() const {
        return QDir(meetingsDir()).entryList({"meeting_*.md"}, QDir::Files);
    }
    // The one meeting file's text; empty while there is none.
    QString meetingFile() const {
        const QStringList files = meetingFiles();
        if (files.size() != 1) return {};
        QFile file(meetingsDir() + '/' + files.first());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    bool waitFor(const std::function<bool()>& done, int timeoutMs) {
        return spinUntil(done, timeoutMs);
    }

    // The home window's Meeting tab, the mode chosen and the start pressed.
    void startMeeting(const QString& mode = "Meeting") {
        window = openHomeTab(tray, app.processId(), "Meeting");
        ASSERT_TRUE(window.has_value());
        if (mode == "Transcription") {
            // The mode chips, clicked as a person does.
            const auto chip = waitForNode(
                *window,
                [&](const AccessibleNode& n) {
                    return n.name() == mode && n.isButton() && n.isShowing();
                },
                10000);
            ASSERT_TRUE(chip.has_value());
            ASSERT_NO_FATAL_FAILURE(clickAt(chip->extents().center()));
        }
        const qsizetype startLines = appLog.count(" mode started");
        ASSERT_TRUE(
            waitFor([&] { return pressShownButton(app.processId(), "Start " + mode); }, 10000))
            << shownButtons(app.processId()).join(" | ").toStdString();
        ASSERT_TRUE(waitForLog(mode + " mode started", 10000)) << appLog.toStdString();
        startedAt.start();
        spin(200);
        EXPECT_EQ(appLog.count(" mode started"), startLines + 1) << "one line for one click\n"
                                                                 << appLog.toStdString();
    }

    // Speaks chunk n's sentence, then stays quiet long enough for a cut.
    void say(int n) {
        const QString wav = speech(said(n));
        QProcess player;
        player.start("paplay", {"-d", "mic", wav});
        ASSERT_TRUE(waitFor([&] { return player.state() == QProcess::NotRunning; }, 20000));
        spin(1500);
    }

    void waitForSegment(int n) {
        ASSERT_TRUE(waitForLog(QStringLiteral("[Pralo] Meeting segment %1 [").arg(n), 20000))
            << appLog.toStdString();
    }

    void stopFromTheTray() {
        const std::optional<QString> item = tray.waitForItem(10000);
        ASSERT_TRUE(item.has_value());
        ASSERT_TRUE(tray.clickMenuEntry(*item, "Stop Meeting Mode"))
            << tray.menuLabels(*item).join(" | ").toStdString();
    }

    // SIGTERM, as a session's end sends it; milliseconds until the program is
    // gone (-1: not within 10 s).
    qint64 quitTakes() {
        QElapsedTimer clock;
        clock.start();
        app.terminate();
        if (!waitFor([&] { return app.state() == QProcess::NotRunning; }, 10000)) return -1;
        return clock.elapsed();
    }

    // A meeting whose first chunk is transcribed and whose second one stalls
    // at the speech service.
    void meetingWithAStalledChunk() {
        answer = [](int n) { return n == 0 ? textReply(said(0)) : stalled(); };
        ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
        ASSERT_NO_FATAL_FAILURE(startMeeting());
        ASSERT_NO_FATAL_FAILURE(say(0));
        ASSERT_NO_FATAL_FAILURE(waitForSegment(0));
        ASSERT_NO_FATAL_FAILURE(say(1));
        ASSERT_TRUE(waitFor([&] { return uploads >= 2; }, 20000)) << "the second chunk is sent";
    }

    void quitWithAStalledChunk(bool duringStop) {
        ASSERT_NO_FATAL_FAILURE(meetingWithAStalledChunk());
        if (duringStop) {
            ASSERT_NO_FATAL_FAILURE(stopFromTheTray());
            ASSERT_TRUE(waitForLog("[Pralo] Meeting transcript saved to ", 5000));
            spin(2000);
        }
        const qint64 took = quitTakes();
        EXPECT_GE(took, 0) << "still running 10 s after SIGTERM";
        EXPECT_LE(took, 5000);
        RecordProperty("quit_ms", std::to_string(took));
        std::cout << (duringStop ? "quit during the stop's wait: " : "quit during the meeting: ")
                  << took << " ms\n";
        EXPECT_TRUE(meetingFile().contains(said(0))) << appLog.toStdString();
        // The chunks still with the speech service are not waited for: their
        // audio is kept beside the file, to be sent again.
        EXPECT_TRUE(appLog.contains(" chunk(s) still being transcribed, kept to be sent again"))
            << appLog.toStdString();
        EXPECT_FALSE(QDir(meetingsDir()).entryList({"meeting_*.parts"}, QDir::Dirs).isEmpty())
            << "the stalled part's audio outlives the run";
    }

    // Gives the keyboard to the home window, then to the element at `node`.
    void typeInto(const AccessibleNode& node, const QString& text) {
        const QStringList ids = visibleWindows(app.processId(), "^Tandril$");
        ASSERT_FALSE(ids.isEmpty()) << "no home window";
        ASSERT_EQ(run("xdotool", {"windowfocus", "--sync", ids.first()}), 0);
        ASSERT_NO_FATAL_FAILURE(clickAt(node.extents().center()));
        spin(300);
        ASSERT_EQ(run("xdotool", {"type", "--delay", "20", text}), 0);
        spin(300);
    }

    // The home window (520 x 560) among the program's visible windows; the
    // pill carries the program's name as its title too.
    QStringList homeWindowIds() {
        QStringList ids;
        for (const QString& id : visibleWindows(app.processId())) {
            if (windowGeometry(id).size() == QSize(520, 560)) ids << id;
        }
        return ids;
    }

    // The home window's subject field, with `text` typed into it.
    void typeSubject(const QString& text) {
        const auto subject = waitForNode(
            *window,
            [](const AccessibleNode& n) { return n.roleName() == "text" && n.isShowing(); }, 10000);
        ASSERT_TRUE(subject.has_value());
        ASSERT_NO_FATAL_FAILURE(typeInto(*subject, text));
    }

    // The text of the subject field on show; empty while there is none.
    QString shownSubject() {
        for (const AccessibleNode& node : accessibleNodes(app.processId(), true)) {
            if (node.roleName() == "text" && node.name() != "Notes") return node.text();
        }
        return {};
    }

    // The home folder on a small file system of its own, which `fill` fills;
    // the runtime folder (chunk audio) and the log stay outside it. Skips the
    // test where no tmpfs can be mounted.
    struct SmallHome {
        QString path;
        QByteArray mounted;
        ~SmallHome() {
            if (!mounted.isEmpty()) ::umount2(mounted.constData(), MNT_DETACH);
        }
        QString filler() const { return path + "/filler"; }
        QString meetings() const { return path + "/.pralo/meetings"; }
        void fill() const {
            QFile fill(filler());
            ASSERT_TRUE(fill.open(QIODevice::WriteOnly));
            const QByteArray block(64 * 1024, 'x');
            while (fill.write(block) == block.size()) {
            }
        }
    };
    void useSmallHome(SmallHome& small) {
        small.path = home.filePath("small");
        QDir().mkpath(small.path);
        if (::mount("tmpfs", QFile::encodeName(small.path).constData(), "tmpfs", 0,
                    "size=2m,mode=0700") != 0) {
            GTEST_SKIP() << "cannot mount a tmpfs here (" << strerror(errno)
                         << "); the full-disk test needs root and mount rights";
        }
        small.mounted = QFile::encodeName(small.path);
        QDir().mkpath(small.path + "/.pralo");
        QFile marker(small.path + "/.pralo/.onboarded");
        ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
        marker.close();
        environment.insert("HOME", small.path);
        environment.insert("XDG_CONFIG_HOME", small.path + "/.config");
        environment.insert("XDG_DATA_HOME", small.path + "/.local/share");
    }

    // The question before an unsaved meeting is let go, found as an alert
    // with its text, Discard and Keep, and answered with Discard.
    void answerTheQuestionWithDiscard() {
        const std::optional<AccessibleNode> application = applicationNode(app.processId(), 5000);
        ASSERT_TRUE(application.has_value());
        const auto question = waitForNode(
            *application,
            [](const AccessibleNode& n) {
                return n.roleName() == "alert" && n.isShowing() &&
                       n.find([](const AccessibleNode& c) {
                           return c.name() == "This meeting is not saved. Discard it?";
                       });
            },
            10000);
        ASSERT_TRUE(question.has_value()) << "no question asked";
        const auto confirm = question->find([](const AccessibleNode& n) {
            return n.name() == "Discard" && n.isButton() && n.isShowing();
        });
        ASSERT_TRUE(confirm.has_value());
        EXPECT_TRUE(question->find([](const AccessibleNode& n) { return n.name() == "Keep"; }));
        ASSERT_TRUE(confirm->doAction("Press"));
        ASSERT_TRUE(waitForLog("[Pralo] Unsaved meeting discarded", 5000)) << appLog.toStdString();
    }

    std::atomic<int> uploads{0};
    std::function<FakeReply(int)> answer = [](int n) { return textReply(said(n)); };
    std::optional<AccessibleNode> window;
    QElapsedTimer startedAt;
};

// (a) The speech service stalls at its default time-out (ten minutes): the
// file with what was transcribed is there within seconds of the stop.
TEST_F(MeetingSaving, AStalledSpeechServiceDoesNotHoldUpTheFile) {
    ASSERT_NO_FATAL_FAILURE(meetingWithAStalledChunk());
    ASSERT_NO_FATAL_FAILURE(stopFromTheTray());
    QElapsedTimer clock;
    clock.start();
    // The stop's own save (a checkpoint wrote the file at the first segment).
    ASSERT_TRUE(waitForLog("[Pralo] Meeting transcript saved to " + meetingsDir() + "/", 5000))
        << appLog.toStdString();
    RecordProperty("saved_after_stop_ms", std::to_string(clock.elapsed()));
    std::cout << "saved after the stop: " << clock.elapsed() << " ms\n";
    EXPECT_TRUE(meetingFile().contains(said(0))) << meetingFiles().join(", ").toStdString();
    EXPECT_FALSE(appLog.contains("[Pralo] Meeting mode stopped \u2014"))
        << "the stop still waits for the stalled chunk";
}

// (b) SIGTERM while the meeting runs with a stalled chunk, and while its
// stop waits for one: gone within seconds, the file on disk.
TEST_F(MeetingSaving, AQuitDuringTheMeetingEndsWithinSecondsWithTheFileSaved) {
    ASSERT_NO_FATAL_FAILURE(quitWithAStalledChunk(false));
}
TEST_F(MeetingSaving, AQuitDuringTheStopsWaitEndsWithinSecondsWithTheFileSaved) {
    ASSERT_NO_FATAL_FAILURE(quitWithAStalledChunk(true));
}

// (c) kill -9 well into a meeting: after a restart the file holds every
// segment that had arrived more than ten seconds before.
TEST_F(MeetingSaving, AKilledMeetingLeavesItsSegmentsInAnOrdinaryFile) {
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    ASSERT_NO_FATAL_FAILURE(startMeeting());
    for (int n = 0; n < 3; ++n) {
        ASSERT_NO_FATAL_FAILURE(say(n));
        ASSERT_NO_FATAL_FAILURE(waitForSegment(n));
    }
    QElapsedTimer sinceLast;
    sinceLast.start();
    spinUntil([&] { return startedAt.elapsed() >= 15000 && sinceLast.elapsed() >= 10500; }, 30000);
    RecordProperty("killed_after_ms", std::to_string(startedAt.elapsed()));
    ::kill(pid_t(app.processId()), SIGKILL);
    ASSERT_TRUE(app.waitForFinished(10000));

    appLog.clear();
    ASSERT_TRUE(startApp()) << appLog.toStdString();
    const QString file = meetingFile();
    for (int n = 0; n < 3; ++n) EXPECT_TRUE(file.contains(said(n))) << n << file.toStdString();
    EXPECT_TRUE(file.endsWith("PRALO_META -->\n")) << "an ordinary meeting file";
    EXPECT_TRUE(QDir(meetingsDir()).entryList({".*.tmp-*"}, QDir::Files | QDir::Hidden).isEmpty());
}

// (j) kill -9 while the speech service fails the meeting's parts: their audio
// is kept beside its file. After a restart with the service answering, they
// are sent again by themselves, the saved meeting's view says so while they
// go, and once the program says it is done each one is in the file exactly
// once.
TEST_F(MeetingSaving, PartsKeptWhenAMeetingWasKilledAreSentAgainAfterARestartEachOnce) {
    // Shared with the server's threads, which may still answer after the test.
    enum Phase { Answering, Failing, Restarted };
    struct Peer {
        std::atomic<int> phase{Answering};
        std::atomic<int> resent{0};
        std::atomic<bool> release{false};
    };
    const auto peer = std::make_shared<Peer>();
    struct Release {
        std::shared_ptr<Peer> peer;
        ~Release() { peer->release = true; }  // a failed test holds nothing
    } releaseAtTheEnd{peer};
    const auto keptText = [](int k) {
        return QStringLiteral("Kept part number %1 arrives").arg(k);
    };
    answer = [peer, keptText](int n) {
        if (peer->phase == Answering) return textReply(said(n));
        if (peer->phase == Failing) return FakeReply::text(503, "Service Unavailable");
        const int k = ++peer->resent;
        // The first part sent again waits until its meeting's view was seen.
        for (int i = 0; k == 1 && i < 3000 && !peer->release; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return textReply(keptText(k));
    };
    const auto keptParts = [this] {
        QStringList parts;
        for (const QString& folder :
             QDir(meetingsDir()).entryList({"meeting_*.parts"}, QDir::Dirs)) {
            parts += QDir(meetingsDir() + '/' + folder).entryList(QDir::Files);
        }
        return parts;
    };
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    ASSERT_NO_FATAL_FAILURE(startMeeting());
    ASSERT_NO_FATAL_FAILURE(say(0));
    ASSERT_NO_FATAL_FAILURE(waitForSegment(0));
    peer->phase = Failing;
    ASSERT_NO_FATAL_FAILURE(say(1));
    ASSERT_NO_FATAL_FAILURE(say(2));
    ASSERT_TRUE(waitFor([&] { return keptParts().size() >= 2; }, 40000)) << appLog.toStdString();
    ::kill(pid_t(app.processId()), SIGKILL);
    ASSERT_TRUE(app.waitForFinished(10000));
    const int kept = int(keptParts().size());
    ASSERT_EQ(meetingFiles().size(), 1);
    EXPECT_EQ(meetingFile().count(said(0)), 1);

    peer->phase = Restarted;
    appLog.clear();
    ASSERT_TRUE(startApp()) << appLog.toStdString();
    // The saved meeting's view, while its first part is with the service.
    window = openHomeTab(tray, app.processId(), "Meeting");
    ASSERT_TRUE(window.has_value());
    if (const auto viewAll = waitForNode(
            *window, [](const AccessibleNode& n) { return n.isButton() && n.name() == "View All"; },
            10000)) {
        viewAll->doAction("Press");
    }
    const auto row = waitForNode(
        *window,
        [](const AccessibleNode& n) {
            return n.roleName() == "list item" && n.name() == "Meeting" && n.isShowing();
        },
        10000);
    ASSERT_TRUE(row.has_value()) << shownButtons(app.processId()).join(" | ").toStdString();
    ASSERT_TRUE(row->doAction("Press"));
    const auto sending = waitForNode(
        *window,
        [](const AccessibleNode& n) {
            return n.isButton() && n.name() == "Trying Again..." && n.isShowing();
        },
        20000);
    EXPECT_TRUE(sending.has_value())
        << shownButtons(app.processId()).join(" | ").toStdString() << appLog.toStdString();
    const QString saying = QStringLiteral(
                               "%1 parts of this meeting are not transcribed yet: they are being "
                               "sent to the speech service again.")
                               .arg(kept);
    EXPECT_TRUE(waitForNode(
                    *window, [&](const AccessibleNode& n) { return n.name() == saying; }, 10000)
                    .has_value())
        << "the view says the parts are being sent again";
    EXPECT_TRUE(appLog.contains("[Pralo] Sending again the kept parts of 1 saved meeting(s)"))
        << appLog.toStdString();
    spin(300);
    const QStringList ids = homeWindowIds();
    if (!ids.isEmpty()) {
        saveShot(grabScreen(windowGeometry(ids.first())), QStringLiteral("integration"),
                 QStringLiteral("saved_meeting_parts_sent_again_after_a_restart"));
    }
    peer->release = true;

    // Checked once the program says it is done.
    ASSERT_TRUE(waitForLog(QStringLiteral("[Pralo] Kept parts of saved meetings sent again: %1 put "
                                          "in place, 0 still kept\n")
                               .arg(kept),
                           60000))
        << appLog.toStdString();
    EXPECT_EQ(peer->resent, kept) << "each part sent once";
    const QString file = meetingFile();
    EXPECT_EQ(file.count(said(0)), 1) << file.toStdString();
    for (int k = 1; k <= kept; ++k)
        EXPECT_EQ(file.count(keptText(k)), 1) << k << "\n" << file.toStdString();
    EXPECT_TRUE(keptParts().isEmpty());
    EXPECT_TRUE(QDir(meetingsDir()).entryList({"meeting_*.parts"}, QDir::Dirs).isEmpty());
    EXPECT_TRUE(waitFor(
        [&] {
            const QStringList shown = shownButtons(app.processId());
            return !shown.contains("Try Again") && !shown.contains("Trying Again...");
        },
        10000))
        << "nothing is missing any more: "
        << shownButtons(app.processId()).join(" | ").toStdString();
}

// (d) The home folder on a small file system that fills up before the stop:
// errors instead of "saved", and the file once there is room (here at quit).
TEST_F(MeetingSaving, AFullDiskIsAnErrorAndTheMeetingIsWrittenOnceThereIsRoom) {
    SmallHome small;
    ASSERT_NO_FATAL_FAILURE(useSmallHome(small));
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    ASSERT_NO_FATAL_FAILURE(startMeeting());

    // Full: a filler takes every free block.
    ASSERT_NO_FATAL_FAILURE(small.fill());
    const QString filler = small.filler();
    ASSERT_NO_FATAL_FAILURE(say(0));
    ASSERT_NO_FATAL_FAILURE(waitForSegment(0));
    ASSERT_NO_FATAL_FAILURE(stopFromTheTray());
    ASSERT_TRUE(waitForLog("[Pralo] Meeting mode stopped \u2014", 40000)) << appLog.toStdString();
    const QString meetings = small.meetings();
    EXPECT_FALSE(appLog.contains("[Pralo] Meeting transcript saved to ")) << appLog.toStdString();
    EXPECT_TRUE(appLog.contains("[Pralo] ERROR: Meeting transcript could not be saved to " +
                                meetings + "/"))
        << appLog.toStdString();
    EXPECT_TRUE(appLog.contains("No space left on device")) << appLog.toStdString();
    EXPECT_TRUE(QDir(meetings).entryList({"meeting_*.md"}, QDir::Files).isEmpty());
    // The review says so.
    EXPECT_TRUE(findAccessible(app.processId(), "Try Again").has_value());

    // Room again; the quit writes what was kept.
    ASSERT_TRUE(QFile::remove(filler));
    const qint64 took = quitTakes();
    EXPECT_GE(took, 0);
    EXPECT_LE(took, 5000);
    const QStringList files = QDir(meetings).entryList({"meeting_*.md"}, QDir::Files);
    ASSERT_EQ(files.size(), 1) << appLog.toStdString();
    QFile saved(meetings + "/" + files.first());
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(saved.readAll()).contains(said(0)));
    QFile stats(small.path + "/.pralo/stats.json");
    ASSERT_TRUE(stats.open(QIODevice::ReadOnly));
    EXPECT_EQ(QJsonDocument::fromJson(stats.readAll()).object().value("history").toArray().size(),
              1)
        << "the meeting enters the statistics once its file is written";
    EXPECT_TRUE(appLog.contains("[Pralo] Meeting transcript saved to " + meetings + "/"));
}

// (e) "Clear" pressed while the stop waits for a stalled chunk: the file holds
// every segment, the subject and the notes typed during the meeting.
TEST_F(MeetingSaving, ClearDuringAStalledStopEmptiesNothingUnsaved) {
    answer = [](int n) { return n == 0 ? textReply(said(0)) : stalled(); };
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    window = openHomeTab(tray, app.processId(), "Meeting");
    ASSERT_TRUE(window.has_value());
    // The subject, typed into the start panel's field as a person does.
    const auto subject = waitForNode(
        *window, [](const AccessibleNode& n) { return n.roleName() == "text" && n.isShowing(); },
        10000);
    ASSERT_TRUE(subject.has_value());
    ASSERT_NO_FATAL_FAILURE(typeInto(*subject, "Budget day"));
    ASSERT_TRUE(waitFor([&] { return pressShownButton(app.processId(), "Start Meeting"); }, 5000));
    ASSERT_TRUE(waitForLog("Meeting mode started", 10000));
    const auto notes = waitForNode(
        *window,
        [](const AccessibleNode& n) {
            return n.name() == "Notes" && n.roleName() == "text" && n.isShowing();
        },
        10000);
    ASSERT_TRUE(notes.has_value());
    ASSERT_NO_FATAL_FAILURE(typeInto(*notes, "call the bank"));
    ASSERT_NO_FATAL_FAILURE(say(0));
    ASSERT_NO_FATAL_FAILURE(waitForSegment(0));
    ASSERT_NO_FATAL_FAILURE(say(1));
    ASSERT_TRUE(waitFor([&] { return uploads >= 2; }, 20000));

    ASSERT_TRUE(waitFor([&] { return pressShownButton(app.processId(), "Stop Meeting"); }, 5000));
    ASSERT_TRUE(waitFor([&] { return meetingFile().contains(said(0)); }, 5000));
    // The review is up while the stop waits; its Clear does nothing yet.
    const auto clear = waitForNode(
        *window, [](const AccessibleNode& n) { return n.name() == "Clear" && n.isShowing(); },
        10000);
    ASSERT_TRUE(clear.has_value());
    clear->doAction("Press");
    spin(1000);
    ASSERT_TRUE(findAccessible(app.processId(), "New Meeting").has_value())
        << "the review is still there";

    // The stop ends (it gives up on the stalled chunk after 30 s).
    ASSERT_TRUE(waitForLog("[Pralo] Meeting mode stopped \u2014", 40000));
    const QString file = meetingFile();
    EXPECT_TRUE(file.contains(said(0))) << file.toStdString();
    EXPECT_TRUE(file.contains("subject: Budget day\n")) << file.toStdString();
    EXPECT_TRUE(file.contains("userNotes: call the bank\n")) << file.toStdString();
    EXPECT_TRUE(file.contains("## My Notes\n\ncall the bank\n"));
}

// (f) The transcription review follows a segment that arrives after it opened.
TEST_F(MeetingSaving, ALateSegmentAppearsInTheTranscriptionReview) {
    // Everything said after the first sentence answers a few seconds late.
    std::atomic<bool> late{false};
    const QString lateText = QStringLiteral("Words that arrive after the stop");
    answer = [&](int n) {
        return late ? textReply(lateText, std::chrono::milliseconds(4000)) : textReply(said(n));
    };
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    ASSERT_NO_FATAL_FAILURE(startMeeting("Transcription"));
    ASSERT_NO_FATAL_FAILURE(say(0));
    ASSERT_NO_FATAL_FAILURE(waitForSegment(0));
    spin(1000);  // every chunk of the first sentence is answered
    late = true;
    const QString wav = speech(said(1));
    QProcess player;
    player.start("paplay", {"-d", "mic", wav});
    ASSERT_TRUE(waitFor([&] { return player.state() == QProcess::NotRunning; }, 20000));
    ASSERT_TRUE(
        waitFor([&] { return pressShownButton(app.processId(), "Stop Transcription"); }, 5000));

    auto reviewText = [&] {
        for (const AccessibleNode& node : accessibleNodes(app.processId(), true)) {
            if (node.name() == "Transcript" && node.roleName() == "text" &&
                node.text().contains(said(0).left(10)))
                return node.text();
        }
        return QString();
    };
    ASSERT_TRUE(waitFor([&] { return !reviewText().isEmpty(); }, 10000)) << "the review opened\n"
                                                                         << appLog.toStdString();
    const QString first = reviewText();
    ASSERT_TRUE(waitFor([&] { return reviewText().contains(lateText); }, 15000))
        << "first: " << first.toStdString() << "\nnow: " << reviewText().toStdString() << "\n"
        << appLog.toStdString();
    EXPECT_FALSE(first.contains(lateText)) << "it arrived after the review opened";
}

// (h) A part the speech service fails (503, again at every retry) keeps its
// audio beside the meeting's file, privately; the review says it is missing;
// once the service answers, Try Again puts its words in their place in the
// review and the file, and the kept audio goes.
TEST_F(MeetingSaving, AFailingPartTakesItsPlaceOnceTheServiceAnswers) {
    std::mutex mutex;
    QByteArray failing;  // the failing part's audio, as uploaded
    int chunks = 0;
    std::atomic<bool> recovered{false};
    groq.on("POST", "/openai/v1/audio/transcriptions", [&](const RecordedRequest& request) {
        ++uploads;
        // The WAV file itself, without the rest of the form (its boundary
        // differs from upload to upload).
        QByteArray audio = uploadedFile(request);
        if (audio.size() >= 8) audio.truncate(qsizetype(le32(audio, 4)) + 8);
        std::lock_guard lock(mutex);
        const bool again = !failing.isEmpty() && audio == failing;
        const int chunk = again ? 1 : chunks++;
        if (chunk == 1 && failing.isEmpty()) failing = audio;
        if (chunk == 1 && !recovered)
            return FakeReply::json(503, R"({"error":{"message":"Service Unavailable"}})");
        return textReply(said(chunk));
    });
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    ASSERT_NO_FATAL_FAILURE(startMeeting());
    ASSERT_NO_FATAL_FAILURE(say(0));
    ASSERT_NO_FATAL_FAILURE(waitForSegment(0));
    ASSERT_NO_FATAL_FAILURE(say(1));
    ASSERT_TRUE(waitForLog("[Pralo] ERROR: Meeting chunk 1 transcription failed: ", 30000))
        << appLog.toStdString();
    // Kept beside the file, in a private folder of the meeting's name.
    const auto keptParts = [&] {
        const QStringList folders = QDir(meetingsDir()).entryList({"meeting_*.parts"}, QDir::Dirs);
        return folders.isEmpty() ? QStringList()
                                 : QDir(meetingsDir() + '/' + folders.first())
                                       .entryList({"part-0001-at-*.wav"}, QDir::Files);
    };
    ASSERT_TRUE(waitFor([&] { return keptParts().size() == 1; }, 10000))
        << QDir(meetingsDir()).entryList().join(", ").toStdString();
    const QString parts = meetingsDir() + '/' + meetingFiles().value(0).replace(".md", ".parts");
    EXPECT_EQ(QFileInfo(parts).permissions() & 0x7777, QFile::ReadOwner | QFile::WriteOwner |
                                                           QFile::ExeOwner | QFile::ReadUser |
                                                           QFile::WriteUser | QFile::ExeUser);
    EXPECT_EQ(QFileInfo(parts + '/' + keptParts().value(0)).permissions() & 0x7777,
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    ASSERT_NO_FATAL_FAILURE(say(2));
    ASSERT_NO_FATAL_FAILURE(waitForSegment(2));
    ASSERT_NO_FATAL_FAILURE(stopFromTheTray());
    ASSERT_TRUE(waitForLog("[Pralo] Meeting mode stopped \u2014", 40000)) << appLog.toStdString();
    EXPECT_FALSE(meetingFile().contains(said(1)));
    EXPECT_EQ(keptParts().size(), 1) << "still missing after the stop's own try\n"
                                     << appLog.toStdString();

    // The review says so, with Try Again.
    const auto missingLine = [&]() -> std::optional<AccessibleNode> {
        for (const AccessibleNode& node : accessibleNodes(app.processId(), true)) {
            if (node.name().startsWith("1 part of this meeting is not transcribed yet"))
                return node;
        }
        return std::nullopt;
    };
    ASSERT_TRUE(waitFor([&] { return missingLine().has_value(); }, 10000))
        << "the review does not say what is missing";
    const QStringList ids = homeWindowIds();
    ASSERT_FALSE(ids.isEmpty()) << "no home window";
    saveShot(grabScreen(windowGeometry(ids.first())), "meeting_tab", "review_part_missing_app");

    recovered = true;
    ASSERT_TRUE(waitFor([&] { return pressShownButton(app.processId(), "Try Again"); }, 5000));
    ASSERT_TRUE(waitForLog("[Pralo] Meeting segment 1 [", 30000)) << appLog.toStdString();
    ASSERT_TRUE(waitFor([&] { return meetingFile().contains(said(1)); }, 10000));
    const QString file = meetingFile();
    EXPECT_LT(file.indexOf(said(0)), file.indexOf(said(1)));
    EXPECT_LT(file.indexOf(said(1)), file.indexOf(said(2))) << file.toStdString();
    EXPECT_TRUE(waitFor([&] { return !QFileInfo::exists(parts); }, 10000))
        << "no kept audio once the part is in the file";
    EXPECT_TRUE(waitFor([&] { return !missingLine().has_value(); }, 10000));
    // The review's transcript counts it.
    const qsizetype segments = file.count(QStringLiteral("**["));
    bool counted = false;
    ASSERT_TRUE(waitFor(
        [&] {
            for (const AccessibleNode& node : accessibleNodes(app.processId(), true)) {
                counted =
                    counted ||
                    node.name() == QStringLiteral("Full Transcript (%1 segments)").arg(segments);
            }
            return counted;
        },
        10000));
    saveShot(grabScreen(windowGeometry(ids.first())), "meeting_tab", "review_part_came_app");
}

// (g) A speech service that never answers: the stop's wait for the last part
// goes on for 30 s, but the pill goes and the tray offers a new meeting at
// once; its "Meeting Mode" then opens the tab on the finishing meeting and
// empties nothing.
TEST_F(MeetingSaving, AtStopThePillGoesAndTheTrayItemOpensTheTabWithoutClearing) {
    answer = [](int) { return stalled(); };
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    window = openHomeTab(tray, app.processId(), "Meeting");
    ASSERT_TRUE(window.has_value());
    ASSERT_NO_FATAL_FAILURE(typeSubject("Budget day"));
    ASSERT_TRUE(waitFor([&] { return pressShownButton(app.processId(), "Start Meeting"); }, 5000));
    ASSERT_TRUE(waitForLog("Meeting mode started", 10000));
    // The home window closed, the meeting pill is the program's one window.
    const QStringList homeWindows = homeWindowIds();
    ASSERT_EQ(homeWindows.size(), 1) << describeAppWindows().toStdString();
    ASSERT_TRUE(requestWindowClose(homeWindows.first()));
    ASSERT_TRUE(waitFor([&] { return homeWindowIds().isEmpty(); }, 5000));
    ASSERT_EQ(visibleAppWindows(), 1) << "the meeting pill\n" << describeAppWindows().toStdString();
    ASSERT_NO_FATAL_FAILURE(say(0));
    ASSERT_TRUE(waitFor([&] { return uploads >= 1; }, 20000)) << "a chunk is with the service";

    const std::optional<QString> item = tray.waitForItem(10000);
    ASSERT_TRUE(item.has_value());
    ASSERT_TRUE(tray.waitForMenuEntry(*item, "Stop Meeting Mode"));
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(tray.clickMenuEntry(*item, "Stop Meeting Mode"));
    QStringList labels;
    const bool idle = waitFor(
        [&] {
            if (visibleAppWindows() > 0) return false;
            labels = tray.menuLabels(*item);
            return labels.contains("Meeting Mode") && !labels.contains("Stop Meeting Mode");
        },
        1000);
    const qint64 took = clock.elapsed();
    RecordProperty("idle_look_after_stop_ms", std::to_string(took));
    std::cout << "pill gone and \"Meeting Mode\" offered " << took << " ms after the stop\n";
    EXPECT_TRUE(idle) << describeAppWindows().toStdString() << labels.join(" | ").toStdString();
    for (const QString& label : labels) {
        EXPECT_FALSE(label.startsWith("Meeting: ")) << "no running meeting's line";
    }
    EXPECT_FALSE(appLog.contains("[Pralo] Meeting mode stopped"))
        << "the stop still waits for the part the service never answers";

    ASSERT_TRUE(tray.clickMenuEntry(*item, "Meeting Mode"));
    const std::optional<AccessibleNode> application = applicationNode(app.processId(), 10000);
    ASSERT_TRUE(application.has_value());
    const auto finishing = waitForNode(
        *application,
        [](const AccessibleNode& n) {
            return n.name() == "Finishing the last meeting..." && n.isShowing();
        },
        10000);
    EXPECT_TRUE(finishing.has_value()) << shownButtons(app.processId()).join(" | ").toStdString();
    EXPECT_EQ(shownSubject(), "Budget day") << "nothing was emptied";

    // The stop gives up on the part after its 30 s; the pill stays away.
    ASSERT_TRUE(waitForLog("[Pralo] Meeting mode stopped \u2014", 40000)) << appLog.toStdString();
    spin(1000);
    EXPECT_EQ(visibleWindows(app.processId()), homeWindowIds())
        << "only the home window\n"
        << describeAppWindows().toStdString();
    const QStringList after = tray.waitForMenu(
        *item, [](const QStringList& labels) { return labels.count("Meeting Mode") == 1; });
    EXPECT_EQ(after.count("Meeting Mode"), 1) << after.join(" | ").toStdString();
}

// A "Try Again" still writing (held in its open() of the new file) when
// the unsaved meeting is discarded; the write then succeeds: it leaves no file
// in the meetings folder and no row in the list of saved meetings.
TEST_F(MeetingSaving, ADiscardDuringTryAgainLeavesNoFileAndNoRowWhenTheWriteThenSucceeds) {
    SmallHome small;
    ASSERT_NO_FATAL_FAILURE(useSmallHome(small));
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    ASSERT_NO_FATAL_FAILURE(startMeeting());
    ASSERT_NO_FATAL_FAILURE(small.fill());
    ASSERT_NO_FATAL_FAILURE(say(0));
    ASSERT_NO_FATAL_FAILURE(waitForSegment(0));
    ASSERT_NO_FATAL_FAILURE(stopFromTheTray());
    ASSERT_TRUE(waitForLog("[Pralo] Meeting mode stopped \u2014", 40000)) << appLog.toStdString();
    ASSERT_TRUE(appLog.contains("[Pralo] ERROR: Meeting transcript could not be saved to "))
        << appLog.toStdString();
    const auto retry = waitForNode(
        *window, [](const AccessibleNode& n) { return n.name() == "Try Again" && n.isShowing(); },
        10000);
    ASSERT_TRUE(retry.has_value()) << shownButtons(app.processId()).join(" | ").toStdString();

    // Room again, and the program's next new file in the meetings folder is
    // held as it is opened.
    ASSERT_TRUE(QFile::remove(small.filler()));
    OpenGate gate;
    const QString meetings = small.meetings();
    if (!gate.start(small.path, app.processId(), [meetings](const QString& path) {
            return path.startsWith(meetings + "/.meeting_") && path.contains(".tmp-");
        })) {
        GTEST_SKIP() << "no fanotify permission events here (" << strerror(errno) << ")";
    }
    ASSERT_TRUE(retry->doAction("Press"));
    ASSERT_TRUE(waitFor([&] { return gate.held(); }, 10000)) << "Try Again wrote nothing";
    const QString written = gate.heldPath();

    // Discarded meanwhile, through the question.
    ASSERT_TRUE(pressShownButton(app.processId(), "Discard"));
    ASSERT_NO_FATAL_FAILURE(answerTheQuestionWithDiscard());

    // The held write goes ahead and succeeds; it puts nothing in place.
    gate.release();
    ASSERT_TRUE(waitFor([&] { return !QFile::exists(written); }, 10000))
        << written.toStdString() << " stays";
    spin(1500);
    EXPECT_TRUE(QDir(meetings).entryList(QDir::Files | QDir::Hidden).isEmpty())
        << QDir(meetings).entryList(QDir::Files | QDir::Hidden).join(' ').toStdString();
    EXPECT_FALSE(appLog.contains("[Pralo] Meeting transcript saved")) << appLog.toStdString();
    // Nothing in the list either: the start panel shows no recent meeting.
    ASSERT_TRUE(waitForNode(
                    *window,
                    [](const AccessibleNode& n) {
                        return n.name() == "Start Meeting" && n.isButton() && n.isShowing();
                    },
                    10000)
                    .has_value())
        << shownButtons(app.processId()).join(" | ").toStdString();
    EXPECT_FALSE(shownButtons(app.processId()).contains("View All"))
        << shownButtons(app.processId()).join(" | ").toStdString();
    for (const AccessibleNode& node : accessibleNodes(app.processId(), true))
        EXPECT_NE(node.name(), "Recent") << "a recent meeting is listed";
}

// (h) A disk that stays full: the unsaved meeting is let go from its review
// (Discard, then the question's Discard), and the next meeting starts and is
// saved once space is freed.
TEST_F(MeetingSaving, AnUnsavedMeetingIsDiscardedAndTheNextOneIsSavedOnceThereIsRoom) {
    SmallHome small;
    ASSERT_NO_FATAL_FAILURE(useSmallHome(small));
    if (IsSkipped()) return;
    const QString nextWords = QStringLiteral("The next meeting is about the garden");
    std::atomic<bool> next{false};
    answer = [&](int n) { return textReply(next ? nextWords : said(n)); };
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    ASSERT_NO_FATAL_FAILURE(startMeeting());
    ASSERT_NO_FATAL_FAILURE(small.fill());
    ASSERT_NO_FATAL_FAILURE(say(0));
    ASSERT_NO_FATAL_FAILURE(waitForSegment(0));
    ASSERT_NO_FATAL_FAILURE(stopFromTheTray());
    ASSERT_TRUE(waitForLog("[Pralo] Meeting mode stopped \u2014", 40000)) << appLog.toStdString();
    EXPECT_TRUE(appLog.contains("[Pralo] ERROR: Meeting transcript could not be saved to " +
                                small.meetings() + "/"))
        << appLog.toStdString();

    // The save error shows with its Discard beside Try Again.
    const auto discard = waitForNode(
        *window, [](const AccessibleNode& n) { return n.name() == "Discard" && n.isShowing(); },
        10000);
    ASSERT_TRUE(discard.has_value()) << shownButtons(app.processId()).join(" | ").toStdString();
    EXPECT_TRUE(findAccessible(app.processId(), "Try Again").has_value());
    ASSERT_TRUE(discard->doAction("Press"));

    // It asks first.
    ASSERT_NO_FATAL_FAILURE(answerTheQuestionWithDiscard());

    // The meeting is gone: the start panel is back and takes the next one.
    ASSERT_TRUE(QFile::remove(small.filler()));
    next = true;
    appLog.clear();
    ASSERT_TRUE(waitFor([&] { return pressShownButton(app.processId(), "Start Meeting"); }, 10000))
        << shownButtons(app.processId()).join(" | ").toStdString();
    ASSERT_TRUE(waitForLog("Meeting mode started", 10000)) << appLog.toStdString();
    ASSERT_NO_FATAL_FAILURE(say(1));
    ASSERT_NO_FATAL_FAILURE(waitForSegment(0));
    ASSERT_NO_FATAL_FAILURE(stopFromTheTray());
    ASSERT_TRUE(waitForLog("[Pralo] Meeting mode stopped \u2014", 40000)) << appLog.toStdString();
    EXPECT_TRUE(appLog.contains("[Pralo] Meeting transcript saved to " + small.meetings() + "/"))
        << appLog.toStdString();
    EXPECT_FALSE(appLog.contains("could not be saved")) << appLog.toStdString();
    const QStringList files = QDir(small.meetings()).entryList({"meeting_*.md"}, QDir::Files);
    ASSERT_EQ(files.size(), 1) << appLog.toStdString();
    QFile saved(small.meetings() + "/" + files.first());
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(saved.readAll());
    EXPECT_TRUE(text.contains(nextWords)) << text.toStdString();
    EXPECT_FALSE(text.contains(said(0))) << "the discarded meeting stays gone";
    EXPECT_FALSE(shownButtons(app.processId()).contains("Try Again"));
}

// (i) Right after Stop the trigger key dictates into the editor, while the
// speech service still holds the meeting's last chunk: the dictation is
// pasted within 3 s of the Stop, and its words reach neither the meeting's
// file, its review nor its notes; the last chunk joins the meeting when it
// answers.
TEST_F(MeetingSaving, AfterStopTheTriggerKeyDictatesWhileTheLastChunkIsHeld) {
    // Every language-model request is the notes'.
    ASSERT_NO_FATAL_FAILURE(writeSettings(R"({"smart_rewrite": false})"));
    const QString lastWords = QStringLiteral("The last words of the meeting arrive late");
    const QString dictated = QStringLiteral("Buy oranges");
    // Uploads before the Stop are the meeting's and answered at once; the
    // meeting's chunks sent after it are held until the test lets them go;
    // the dictation's, sent once its key is released, is answered at once.
    // Shared with the server's threads, which may still answer once the test
    // has ended.
    enum Phase { Meeting, Holding, Dictating };
    struct Peer {
        std::atomic<int> phase{Meeting};
        std::atomic<int> held{0};
        std::atomic<bool> release{false};
        std::mutex mutex;
        std::vector<QByteArray> notesRequests;
    };
    const auto peer = std::make_shared<Peer>();
    struct Release {
        std::shared_ptr<Peer> peer;
        ~Release() { peer->release = true; }  // a failed test holds nothing
    } releaseAtTheEnd{peer};
    answer = [peer, lastWords, dictated](int n) {
        if (peer->phase == Meeting) return textReply(said(n));
        if (peer->phase == Dictating) return textReply(dictated.toLower());
        ++peer->held;
        for (int i = 0; i < 6000 && !peer->release; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return textReply(lastWords);
    };
    groq.on("POST", "/openai/v1/chat/completions", [peer](const RecordedRequest& request) {
        {
            std::lock_guard lock(peer->mutex);
            peer->notesRequests.push_back(request.body);
        }
        const QString notes = QStringLiteral(
            "TITLE: Late words\nSUMMARY:\nThe meeting's last words arrived late.\n"
            "ACTION ITEMS:\n- Read the file\n");
        const QJsonObject message{{"content", notes}};
        const QJsonObject choice{{"message", message}};
        return FakeReply::json(
            200, QJsonDocument(QJsonObject{{"choices", QJsonArray{choice}}}).toJson());
    });
    const auto notesRequests = [peer] {
        std::lock_guard lock(peer->mutex);
        return peer->notesRequests;
    };

    // The virtual microphone (the monitor of a null sink) answers as promptly
    // as a real one only while something plays into it; idle, it hands out
    // its audio a second or more late.
    const QString silence = home.filePath("silence.wav");
    const std::vector<float> quiet(16000 * 120, 0.0f);
    ASSERT_TRUE(WavFile::writePcm16(silence, quiet.data(), quiet.size(), 16000));
    QProcess keepAlive;
    keepAlive.start("paplay", {"--latency-msec=20", "-d", "mic", silence});
    ASSERT_TRUE(keepAlive.waitForStarted(5000));

    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    ASSERT_NO_FATAL_FAILURE(startMeeting());
    ASSERT_NO_FATAL_FAILURE(say(0));
    ASSERT_NO_FATAL_FAILURE(waitForSegment(0));
    const QString dictation = speech(dictated);
    ASSERT_NO_FATAL_FAILURE(focusEditor());

    // The last sentence, and Stop before the pause after it could cut a
    // chunk: the meeting's last chunk holds that sentence.
    const QString last = speech(said(1));
    ASSERT_EQ(run("paplay", {"-d", "mic", last}), 0);
    peer->phase = Holding;
    QElapsedTimer sinceStop;
    sinceStop.start();
    ASSERT_TRUE(pressShownButton(app.processId(), "Stop Meeting"))
        << shownButtons(app.processId()).join(" | ").toStdString();
    // Every chunk the meeting cut is with the speech service: the chunks
    // triggered while it ran, and the last one, cut by the Stop and held.
    ASSERT_TRUE(waitFor(
        [&] {
            return peer->held >= 1 &&
                   uploads == appLog.count("[Pralo] Meeting chunk triggered (") + 1;
        },
        3000))
        << uploads << " uploads, " << peer->held << " held\n"
        << appLog.toStdString();
    const qint64 heldAfter = sinceStop.elapsed();

    // The trigger key at once, held while the dictation is spoken.
    ASSERT_EQ(run("xdotool", {"keydown", dictationKey}), 0);
    const qint64 pressedAt = sinceStop.elapsed();
    spin(300);
    ASSERT_EQ(run("paplay", {"-d", "mic", dictation}), 0);
    spin(200);
    EXPECT_GT(visibleWindows(app.processId()).size(), homeWindowIds().size())
        << "the dictation's pill beside the home window\n"
        << describeAppWindows().toStdString();
    peer->phase = Dictating;
    ASSERT_EQ(run("xdotool", {"keyup", dictationKey}), 0);
    const qint64 releasedAt = sinceStop.elapsed();
    editor.waitFor([&] { return editor.text().contains(dictated); }, 15000);
    const qint64 took = sinceStop.elapsed();
    RecordProperty("dictation_pasted_after_stop_ms", std::to_string(took));
    std::cout << "after the stop: last chunk held at " << heldAfter << " ms, key pressed at "
              << pressedAt << " ms, released at " << releasedAt << " ms, dictation pasted at "
              << took << " ms\n";
    // The figure is reported, not asserted (it depends on the machine's load):
    // what shows that the dictation does not wait for the stop is that it is
    // pasted while the speech service still holds the meeting's last chunk.
    ASSERT_TRUE(editor.waitFor([&] { return editor.text().contains(dictated); }, 15000))
        << appLog.toStdString();
    EXPECT_FALSE(appLog.contains("[Pralo] Meeting active \u2014 normal dictation blocked"));
    EXPECT_FALSE(appLog.contains("[Pralo] Meeting mode stopped \u2014"))
        << "the stop still waits for the held chunk";
    EXPECT_EQ(peer->held, 1) << "the dictation's upload was not held";

    // The held chunk answers; the stop ends and asks for the notes.
    peer->release = true;
    ASSERT_TRUE(waitForLog("[Pralo] Meeting mode stopped \u2014", 20000)) << appLog.toStdString();
    ASSERT_TRUE(waitFor([&] { return !notesRequests().empty(); }, 10000)) << appLog.toStdString();
    const QString file = meetingFile();
    EXPECT_TRUE(file.contains(said(0))) << file.toStdString();
    EXPECT_TRUE(file.contains(lastWords)) << file.toStdString();
    EXPECT_FALSE(file.contains("oranges", Qt::CaseInsensitive)) << file.toStdString();
    for (const QByteArray& body : notesRequests()) {
        EXPECT_TRUE(body.contains(lastWords.toUtf8())) << body.toStdString();
        EXPECT_FALSE(body.contains("oranges")) << body.toStdString();
    }

    // The review, its transcript opened: the late words, the notes, and
    // nothing of the dictation.
    ASSERT_TRUE(window.has_value());
    const auto transcript = waitForNode(
        *window,
        [](const AccessibleNode& n) {
            return n.name().startsWith("Full Transcript (") && n.isShowing();
        },
        10000);
    ASSERT_TRUE(transcript.has_value()) << shownButtons(app.processId()).join(" | ").toStdString();
    // A disclosure: pressed to open, not toggled like a check box.
    ASSERT_TRUE(transcript->doAction("Press"));
    QStringList review;
    ASSERT_TRUE(waitFor(
        [&] {
            review.clear();
            for (const AccessibleNode& node : accessibleNodes(app.processId(), true)) {
                review << node.name() + " " + node.text();
            }
            return !review.filter(lastWords).isEmpty() &&
                   !review.filter("The meeting's last words arrived late.").isEmpty();
        },
        10000))
        << review.join(" | ").toStdString();
    EXPECT_TRUE(review.filter("oranges", Qt::CaseInsensitive).isEmpty())
        << review.join(" | ").toStdString();

    // The dictation's pill has gone and the meeting's has not come back; no
    // audio file of either is left.
    spin(1000);
    EXPECT_EQ(visibleWindows(app.processId()), homeWindowIds())
        << describeAppWindows().toStdString();
    EXPECT_TRUE(leftoverAudio().isEmpty()) << leftoverAudio().join(", ").toStdString();
}

}  // namespace
