// The display goes away under the real program (the X server or the
// Wayland compositor ends, as at a logout): the recording under way and the
// dictations on their way keep their words before the program ends, and a
// restart with the same home finds them in History, or kept with Try Again,
// which brings the text once. On a full disk, what History could not save is
// set aside as a quit sets it aside, and the audio of a text History holds
// only in memory stays until a start finds the text in History's file. The
// program runs on an X server or a KWin of the test's own, so that the
// session's stay for the other tests; the restart is on the session's. See
// failed_speech_fixture.h for what runs.
#include <linux/input-event-codes.h>
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "integration/failed_speech_fixture.h"
#include "integration/small_home.h"
#include "integration/wayland_kit.h"

using namespace pralo;
using namespace pralo::test;

namespace {

// The program's desktop goes away under it: what both desktops' tests share.
class DesktopGone : public FailedSpeech {
protected:
    // The desktop ends; the program with it, after it kept the words.
    virtual void endTheDesktop() = 0;
    // The environment of a start on the session's desktop.
    virtual void onTheSessionsDesktop() = 0;
    // What the program needs before a dictation on the test's desktop.
    virtual void readyToDictate() {}

    // A full disk across the desktop's end: the dictation History could not
    // save is set aside in the runtime folder before the program ends, as a
    // quit sets it aside, and its audio stays; a start with room puts it into
    // History's file once, and its audio goes then, not kept a second time.
    void aFullDiskAcrossTheEnd() {
        ASSERT_NO_FATAL_FAILURE(small.mountIn(home.path(), environment));
        if (IsSkipped()) return;
        // The user's folders all on the disk that fills.
        environment.insert(QStringLiteral("XDG_STATE_HOME"), small.path() + "/.local/state");
        environment.insert(QStringLiteral("XDG_DATA_HOME"), small.path() + "/.local/share");
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), small.path() + "/.config");
        QFile config(small.path() + QStringLiteral("/.pralo/config.json"));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write(R"({"smart_rewrite": false})");
        config.close();
        serviceBack("said on a full disk");
        ASSERT_TRUE(startApp()) << appLog.toStdString();
        ASSERT_NO_FATAL_FAILURE(readyToDictate());

        ASSERT_NO_FATAL_FAILURE(small.fill());
        const qsizetype before = appLog.size();
        ASSERT_NO_FATAL_FAILURE(pressTrigger());
        ASSERT_TRUE(
            waitUntil([&] { return appLog.indexOf("[Pralo] Recording at", before) >= 0; }, 5000))
            << appLog.toStdString();
        ASSERT_EQ(run("paplay", {"-d", "mic", speech(QStringLiteral("said on a full disk"))}), 0);
        ASSERT_NO_FATAL_FAILURE(releaseTrigger());
        ASSERT_TRUE(waitForLog("[Pralo] ERROR: Statistics could not be saved to ", 20000))
            << appLog.toStdString();
        ASSERT_TRUE(waitForRunsEnded(1, 30000)) << appLog.toStdString();

        ASSERT_NO_FATAL_FAILURE(endTheDesktop());
        const QString waiting = home.filePath(QStringLiteral("runtime/tandril-history/"));
        EXPECT_TRUE(appLog.contains("[Pralo] History could not save 1 entry; kept in " + waiting))
            << appLog.toStdString();
        EXPECT_TRUE(small.history().isEmpty());

        // A start with room, on the session's desktop.
        ASSERT_NO_FATAL_FAILURE(small.makeRoom());
        onTheSessionsDesktop();
        appLog.clear();
        ASSERT_TRUE(startApp()) << appLog.toStdString();
        EXPECT_TRUE(
            waitForLog("[Pralo] History took 1 entry that the last run could not save", 10000))
            << appLog.toStdString();
        EXPECT_TRUE(
            waitForLog("[Pralo] A recording the last run left is in History already; its "
                       "audio is removed",
                       20000))
            << appLog.toStdString();
        EXPECT_EQ(small.history(), QStringList{"Said on a full disk"});
        EXPECT_TRUE(QDir(small.path() + "/.pralo/untranscribed")
                        .entryList({"*.json"}, QDir::Files)
                        .isEmpty())
            << "nothing kept as not transcribed";
    }

    SmallHome small;
};

// An X server of a test's own (Xvfb, which takes a free display number
// itself), to end under the program as a logout ends the session's.
class PrivateXServer {
public:
    ~PrivateXServer() { end(); }

    // The display's name (":N") once it takes connections; empty when it did not start.
    QString start() {
        const QString numberFile = folder_.filePath(QStringLiteral("display"));
        QFile::remove(numberFile);  // an earlier server's
        server_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // -displayfd writes the number once the server listens.
        server_.start(QStringLiteral("sh"),
                      {QStringLiteral("-c"),
                       QStringLiteral("exec Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp "
                                      "3>'%1'")
                           .arg(numberFile)});
        if (!server_.waitForStarted(5000)) return {};
        QByteArray number;
        const bool up = spinUntil(
            [&] {
                QFile file(numberFile);
                if (file.open(QIODevice::ReadOnly)) number = file.readAll();
                return number.endsWith('\n') || server_.state() == QProcess::NotRunning;
            },
            15000);
        if (!up || !number.endsWith('\n')) return {};
        name_ = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
        return name_;
    }
    const QString& name() const { return name_; }

    // Ends the server as a logout does (SIGTERM), and waits until it is gone.
    bool end() {
        if (server_.state() == QProcess::NotRunning) return true;
        server_.terminate();
        return server_.waitForFinished(10000);
    }

private:
    QTemporaryDir folder_;
    QProcess server_;
    QString name_;
};

class DisplayGone : public DesktopGone {
protected:
    void SetUp() override {
        DesktopGone::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        sessionDisplay = environment.value(QStringLiteral("DISPLAY"));
        // On the session's display, for the restart.
        ASSERT_TRUE(editor.start(QStringLiteral(PRALO_TEST_EDITOR), editorArguments, environment));
        ASSERT_FALSE(xServer.start().isEmpty()) << "Xvfb did not start";
        // The program shows itself there, and hears the trigger key there.
        environment.insert(QStringLiteral("DISPLAY"), xServer.name());
    }

    void pressTrigger() override { ASSERT_EQ(onOwnDisplay({"keydown", dictationKey}), 0); }
    void releaseTrigger() override { ASSERT_EQ(onOwnDisplay({"keyup", dictationKey}), 0); }

    // xdotool on the test's own X server, while it runs.
    int onOwnDisplay(const QStringList& arguments) {
        if (ended) return 0;
        QProcess tool;
        QProcessEnvironment toolEnvironment = QProcessEnvironment::systemEnvironment();
        toolEnvironment.insert(QStringLiteral("DISPLAY"), xServer.name());
        tool.setProcessEnvironment(toolEnvironment);
        tool.start(QStringLiteral("xdotool"), arguments);
        if (!tool.waitForFinished(10000)) return -1;
        return tool.exitCode();
    }

    // Holds the trigger while `words` play into the microphone.
    void sayWithTheKeyHeld(const QString& words) {
        const qsizetype before = appLog.size();
        ASSERT_NO_FATAL_FAILURE(pressTrigger());
        ASSERT_TRUE(
            waitUntil([&] { return appLog.indexOf("[Pralo] Recording at", before) >= 0; }, 5000))
            << appLog.toStdString();
        ASSERT_EQ(run("paplay", {"-d", "mic", speech(words)}), 0);
    }

    // The X server ends; the program with it, after it kept the words.
    void endTheDisplay() {
        ASSERT_TRUE(xServer.end());
        ended = true;
        ASSERT_TRUE(app.waitForFinished(10000)) << appLog.toStdString();
        // What it said last reaches the log before the process is gone.
        appLog += QString::fromUtf8(app.readAllStandardError());
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << appLog.toStdString();
        EXPECT_EQ(app.exitCode(), 1) << "the end of a program whose display went away";
        EXPECT_TRUE(appLog.contains("[Pralo] The display is gone (")) << appLog.toStdString();
        EXPECT_TRUE(appLog.contains("[Pralo] Tandril ends with its display\n"))
            << appLog.toStdString();
        EXPECT_FALSE(appLog.contains("could not keep the words in time"));
    }

    void endTheDesktop() override { endTheDisplay(); }
    void onTheSessionsDesktop() override {
        environment.insert(QStringLiteral("DISPLAY"), sessionDisplay);
    }

    // The program again, with the same home, on the session's X server. The
    // ended run's words were kept before it ended: none of its recordings is
    // left for the start to keep a second time (a copy made for sending,
    // which the request still had open, the start removes).
    void restartOnTheSessionsDisplay() {
        const QStringList left = leftoverRecordings();
        EXPECT_TRUE(left.isEmpty()) << left.join(", ").toStdString();
        onTheSessionsDesktop();
        ASSERT_NO_FATAL_FAILURE(restartApp());
    }

    QStringList leftoverRecordings() {
        QStringList left = leftoverAudio();
        left.removeIf(
            [](const QString& file) { return file.contains(QLatin1String("/pralo_pre_")); });
        return left;
    }

    PrivateXServer xServer;
    QString sessionDisplay;
    bool ended = false;
};

TEST_F(DisplayGone, TheXServerEndingDuringAHeldRecordingKeepsIt) {
    ASSERT_NO_FATAL_FAILURE(writeSettings(R"({"smart_rewrite": false})"));
    serviceBack("said before the screen went dark");
    ASSERT_TRUE(startApp()) << appLog.toStdString();
    ASSERT_NO_FATAL_FAILURE(sayWithTheKeyHeld(QStringLiteral("said before the screen went dark")));

    ASSERT_NO_FATAL_FAILURE(endTheDisplay());
    EXPECT_TRUE(
        appLog.contains("[Pralo] Tandril quits during a recording; it is kept for another try\n"))
        << appLog.toStdString();
    EXPECT_EQ(keptReasons(), QStringList{"quitBeforeTranscribed"});
    EXPECT_TRUE(transcriptionRequests().empty()) << "nothing was sent";
    EXPECT_TRUE(historyTexts().isEmpty());

    ASSERT_NO_FATAL_FAILURE(restartOnTheSessionsDisplay());
    ASSERT_NO_FATAL_FAILURE(
        tryAgainInHistory(QStringLiteral("Tandril quit before it was transcribed"),
                          QStringLiteral("history_kept_after_the_x_server_ended")));
    ASSERT_TRUE(waitForRunsEnded(1, 20000)) << appLog.toStdString();
    EXPECT_EQ(historyTexts(), QStringList{"Said before the screen went dark"});
    EXPECT_EQ(transcriptionRequests().size(), 1u);
    EXPECT_TRUE(keptRecordings().isEmpty());
}

TEST_F(DisplayGone, AFullDiskAcrossTheXServersEndKeepsTheEntryHistoryCouldNotSave) {
    aFullDiskAcrossTheEnd();
}

// A dictation on its way when the X server ends: one still waiting for the
// speech service is kept with Try Again; one whose transcript came (its
// rewrite still under way) is in History; each once.
TEST_F(DisplayGone, ADictationOnItsWayIsKeptOrInHistoryAfterTheXServerEnds) {
    enum class At { Transcription, Rewrite };
    struct Case {
        const char* what;
        At at;
    };
    for (const Case c : {Case{"waiting for the speech service", At::Transcription},
                         Case{"during the rewrite", At::Rewrite}}) {
        SCOPED_TRACE(c.what);
        if (c.at == At::Transcription) {
            ASSERT_NO_FATAL_FAILURE(writeSettings(R"({"smart_rewrite": false})"));
            serviceDown(silent());
        } else {
            ASSERT_NO_FATAL_FAILURE(writeSettings(R"({"smart_rewrite": true})"));
            serviceBack("on its way when the screen went dark");
            groq.on("POST", "/openai/v1/chat/completions", [](const RecordedRequest&) {
                FakeReply reply =
                    FakeReply::json(200, R"({"choices":[{"message":{"content":"Too late."}}]})");
                reply.delay = std::chrono::minutes(10);  // cut short when the server stops
                return reply;
            });
        }
        ASSERT_TRUE(startApp()) << appLog.toStdString();
        ASSERT_NO_FATAL_FAILURE(
            sayWithTheKeyHeld(QStringLiteral("on its way when the screen went dark")));
        ASSERT_NO_FATAL_FAILURE(releaseTrigger());
        const QString underWay = c.at == At::Transcription
                                     ? QStringLiteral("[Pralo] Transcribing chunk 1/1")
                                     : QStringLiteral("[Pralo] Result: '");
        ASSERT_TRUE(waitForLog(underWay, 15000)) << appLog.toStdString();
        if (c.at == At::Rewrite) {
            ASSERT_TRUE(waitUntil(
                [&] {
                    for (const RecordedRequest& r : groq.requests())
                        if (r.path == "/openai/v1/chat/completions") return true;
                    return false;
                },
                10000))
                << "the rewrite was asked for";
        }

        ASSERT_NO_FATAL_FAILURE(endTheDisplay());
        if (c.at == At::Transcription) {
            EXPECT_EQ(keptReasons(), QStringList{"quitBeforeTranscribed"});
            EXPECT_TRUE(historyTexts().isEmpty());
        } else {
            EXPECT_TRUE(keptRecordings().isEmpty());
            EXPECT_EQ(historyTexts(), QStringList{"On its way when the screen went dark"});
        }

        serviceBack("on its way when the screen went dark");
        ASSERT_NO_FATAL_FAILURE(writeSettings(R"({"smart_rewrite": false})"));
        ASSERT_NO_FATAL_FAILURE(restartOnTheSessionsDisplay());
        if (c.at == At::Transcription) {
            ASSERT_NO_FATAL_FAILURE(
                tryAgainInHistory(QStringLiteral("Tandril quit before it was transcribed")));
            ASSERT_TRUE(waitForRunsEnded(1, 20000)) << appLog.toStdString();
        }
        EXPECT_EQ(historyTexts(), QStringList{"On its way when the screen went dark"})
            << "exactly once";
        EXPECT_TRUE(keptRecordings().isEmpty());

        // The next case on a fresh X server and data folder.
        stopApp();
        QDir(home.filePath(".pralo/untranscribed")).removeRecursively();
        QFile::remove(home.filePath(".pralo/stats.json"));
        groq.clearJournal();
        ended = false;
        ASSERT_FALSE(xServer.start().isEmpty());
        environment.insert(QStringLiteral("DISPLAY"), xServer.name());
        appLog.clear();
    }
}

}  // namespace

namespace {

// A KWin of a test's own (on a session bus of its own, so that its names
// leave the session's KWin alone), with its Xwayland: the program shows
// itself there while the session's portals give it its trigger, and the
// compositor ends under it as at a logout, the session's KWin staying for
// the other tests.
class PrivateKWin {
public:
    ~PrivateKWin() { end(); }

    bool start() {
        const QDir folder(folder_.path());
        folder.mkpath(QStringLiteral("runtime"));
        QFile::setPermissions(folder.filePath(QStringLiteral("runtime")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The packaged program carries a file capability a container may
        // refuse; a plain copy runs anywhere.
        const QString program = folder.filePath(QStringLiteral("kwin_wayland"));
        if (!QFile::copy(QStandardPaths::findExecutable(QStringLiteral("kwin_wayland")), program))
            return false;
        // KWin runs this once its Xwayland is up: the display it chose.
        const QString started = folder.filePath(QStringLiteral("started"));
        const QString note = folder.filePath(QStringLiteral("note"));
        QFile script(started);
        if (!script.open(QIODevice::WriteOnly)) return false;
        script.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$DISPLAY\" > '%1.new' && mv "
                                    "'%1.new' '%1'\n")
                         .arg(note)
                         .toUtf8());
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        socket_ = folder.filePath(QStringLiteral("runtime/wayland-private"));

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name :
             {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS"}) {
            environment.remove(QString::fromLatin1(name));
        }
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder.filePath("runtime"));
        compositor_.setProcessEnvironment(environment);
        compositor_.setProcessChannelMode(QProcess::MergedChannels);
        compositor_.setStandardOutputFile(folder.filePath(QStringLiteral("kwin.log")));
        compositor_.start(
            QStringLiteral("dbus-run-session"),
            {QStringLiteral("--"), program, QStringLiteral("--virtual"),
             QStringLiteral("--no-lockscreen"), QStringLiteral("--xwayland"),
             QStringLiteral("--socket"), socket_, QStringLiteral("--width"), QStringLiteral("1280"),
             QStringLiteral("--height"), QStringLiteral("800"), started});
        if (!compositor_.waitForStarted(5000)) return false;
        spinUntil(
            [&] {
                QFile file(note);
                if (file.open(QIODevice::ReadOnly)) xDisplay_ = QString::fromLatin1(file.readAll());
                return xDisplay_.endsWith(u'\n') || compositor_.state() == QProcess::NotRunning;
            },
            30000);
        xDisplay_ = xDisplay_.trimmed();
        // KWin itself: the session runner's child of that name (it starts the
        // script above detached).
        const QString runner = QString::number(compositor_.processId());
        QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(runner));
        if (!children.open(QIODevice::ReadOnly)) return false;
        for (const QByteArray& child : children.readAll().split(' ')) {
            QFile name(QStringLiteral("/proc/%1/comm").arg(QString::fromLatin1(child.trimmed())));
            if (name.open(QIODevice::ReadOnly) && name.readAll().trimmed() == "kwin_wayland") {
                kwin_ = child.trimmed().toLongLong();
            }
        }
        return !xDisplay_.isEmpty() && kwin_ > 1;
    }

    const QString& socket() const { return socket_; }
    const QString& xDisplay() const { return xDisplay_; }

    // Ends KWin as a logout does (SIGTERM), and waits until it is gone.
    bool end() {
        if (compositor_.state() == QProcess::NotRunning) return true;
        if (kwin_ > 1) ::kill(static_cast<pid_t>(kwin_), SIGTERM);
        if (!compositor_.waitForFinished(15000)) {
            compositor_.kill();
            compositor_.waitForFinished(3000);
            return false;
        }
        return true;
    }

private:
    QTemporaryDir folder_;
    QProcess compositor_;
    QString socket_;
    QString xDisplay_;
    qint64 kwin_ = 0;
};

class CompositorGone : public DesktopGone {
protected:
    void SetUp() override {
        DesktopGone::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        PRALO_REQUIRE_WAYLAND();
        ASSERT_TRUE(kwin.start()) << "the test's own KWin did not start";
        environment = waylandSessionEnvironment(environment);
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), kwin.socket());
        environment.insert(QStringLiteral("DISPLAY"), kwin.xDisplay());
        ASSERT_TRUE(keyboard.open()) << keyboard.error().toStdString();
        ASSERT_TRUE(forgetPortalShortcuts(kShortcutToken));
    }

    void TearDown() override {
        keyboard.releaseAll();
        stopApp();
        EXPECT_TRUE(forgetPortalShortcuts(kShortcutToken));
        DesktopGone::TearDown();
    }

    void readyToDictate() override {
        ASSERT_TRUE(waitForLog("[Pralo] Desktop shortcuts bound: dictate=Ctrl+Alt+Space", 10000))
            << appLog.toStdString();
    }
    // KWin ends as at a logout; the program with it, after it kept the words.
    void endTheDesktop() override {
        ASSERT_TRUE(kwin.end());
        ASSERT_TRUE(app.waitForFinished(10000)) << appLog.toStdString();
        appLog += QString::fromUtf8(app.readAllStandardError());
        ASSERT_NO_FATAL_FAILURE(releaseTrigger());
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << appLog.toStdString();
        EXPECT_EQ(app.exitCode(), 1);
        EXPECT_TRUE(appLog.contains("[Pralo] The display is gone (")) << appLog.toStdString();
        EXPECT_FALSE(appLog.contains("could not keep the words in time"));
    }
    void onTheSessionsDesktop() override { environment = waylandSessionEnvironment(environment); }

    // The program's chord on this desktop, through the session's portals.
    void pressTrigger() override {
        for (int key : kTriggerChord)
            ASSERT_TRUE(keyboard.press(key)) << keyboard.error().toStdString();
    }
    void releaseTrigger() override { ASSERT_TRUE(keyboard.releaseAll()); }

    static constexpr const char* kShortcutToken = "tandril";
    const QList<int> kTriggerChord = {KEY_LEFTCTRL, KEY_LEFTALT, KEY_SPACE};
    PrivateKWin kwin;
    RemoteKeyboard keyboard;
};

TEST_F(CompositorGone, KWinEndingDuringAHeldRecordingKeepsIt) {
    ASSERT_NO_FATAL_FAILURE(writeSettings(R"({"smart_rewrite": false})"));
    serviceBack("said before the desktop went away");
    ASSERT_TRUE(startApp()) << appLog.toStdString();
    ASSERT_NO_FATAL_FAILURE(readyToDictate());
    const qsizetype before = appLog.size();
    ASSERT_NO_FATAL_FAILURE(pressTrigger());
    ASSERT_TRUE(
        waitUntil([&] { return appLog.indexOf("[Pralo] Recording at", before) >= 0; }, 5000))
        << appLog.toStdString();
    ASSERT_EQ(
        run("paplay", {"-d", "mic", speech(QStringLiteral("said before the desktop went away"))}),
        0);

    ASSERT_NO_FATAL_FAILURE(endTheDesktop());
    EXPECT_TRUE(
        appLog.contains("[Pralo] Tandril quits during a recording; it is kept for another try\n"))
        << appLog.toStdString();
    EXPECT_EQ(keptReasons(), QStringList{"quitBeforeTranscribed"});
    EXPECT_TRUE(historyTexts().isEmpty());

    EXPECT_TRUE(leftoverAudio().isEmpty()) << leftoverAudio().join(", ").toStdString();

    // Again on the session's desktop, with the same home.
    onTheSessionsDesktop();
    appLog.clear();
    ASSERT_TRUE(startApp()) << appLog.toStdString();
    ASSERT_NO_FATAL_FAILURE(
        tryAgainInHistory(QStringLiteral("Tandril quit before it was transcribed")));
    ASSERT_TRUE(waitForRunsEnded(1, 20000)) << appLog.toStdString();
    EXPECT_EQ(historyTexts(), QStringList{"Said before the desktop went away"});
    EXPECT_EQ(transcriptionRequests().size(), 1u);
    EXPECT_TRUE(keptRecordings().isEmpty());
}

TEST_F(CompositorGone, AFullDiskAcrossKWinsEndKeepsTheEntryHistoryCouldNotSave) {
    aFullDiskAcrossTheEnd();
}

}  // namespace
