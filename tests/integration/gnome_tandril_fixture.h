#pragma once

// The real `tandril` on the headless GNOME 43 session of scripts/services
// --gnome (gnome_kit.h): GNOME's portals without GlobalShortcuts, a
// RemoteDesktop that asks at every start, gsd-media-keys running the custom
// shortcuts; loopback fakes of the speech service, the language model and the
// backend; the virtual microphone; a native Wayland editor to dictate into.
// The program starts as a login on that session starts it, with its sign-in
// in the session's keyring.
#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include <functional>
#include <optional>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "integration/gnome_kit.h"
#include "integration/secret_service.h"
#include "integration/tandril_process.h"
#include "support/editor_process.h"
#include "support/fake_backend.h"
#include "support/fake_http_server.h"

namespace pralo::test {

class GnomeTandril : public ::testing::Test {
protected:
    void SetUp() override {
        PRALO_REQUIRE_GNOME();
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(clearGnomeCustomShortcuts());
        groq.on("POST", "/openai/v1/audio/transcriptions",
                [this](const RecordedRequest&) { return FakeReply::json(200, transcriptAnswer); });
        environment = gnomeSessionEnvironment(privateHomeEnvironment(home.path()));
        environment.insert("PRALO_GROQ_URL", groq.baseUrl());
        environment.insert("PRALO_BACKEND_URL", backend.baseUrl());
        environment.insert("GROQ_API_KEY", "groq-gnome-key");
        environment.remove("PRALO_GEMINI_URL");
        ASSERT_TRUE(storeSignIn(QStringLiteral("gnome-refresh")));
    }

    void TearDown() override {
        if (!gnomeSessionUp()) return;
        keyboard.releaseAll();
        stopApp();
        // Nothing of the libraries' own complaints reaches standard error.
        EXPECT_FALSE(appLog.contains(QStringLiteral("-CRITICAL **"))) << appLog.toStdString();
        // Whatever a test left open of the desktop's question goes with it.
        if (gnomeWindow(QStringLiteral("Remote desktop"))) answerRemoteDesktopQuestion(false);
        storeSignIn(QString());
        EXPECT_TRUE(clearGnomeCustomShortcuts());
    }

    // The sign-in the program looks for, in the session's keyring (empty: none).
    bool storeSignIn(const QString& token) {
        return test::storeSignIn(gnomeSessionEnvironment(), token.toUtf8());
    }

    void markOnboarded() {
        QDir().mkpath(home.filePath(".pralo"));
        QFile marker(home.filePath(".pralo/.onboarded"));
        ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    }

    // Starts `tandril` in the session as a login does (the autostart
    // entry's option; `arguments` replace it); waits for `line` in its log.
    bool startApp(const QString& line = QStringLiteral("[Pralo] Ready.\n"),
                  const QStringList& arguments = {QStringLiteral("--at-login")}) {
        return launchApp(arguments) && waitForLog(line, 20000);
    }
    // Starts it without waiting for its log (its process id is known).
    bool launchApp(const QStringList& arguments = {QStringLiteral("--at-login")}) {
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::SeparateChannels);
        QObject::connect(&app, &QProcess::readyReadStandardError,
                         [this] { appLog += QString::fromUtf8(app.readAllStandardError()); });
        app.start(QStringLiteral(PRALO_TANDRIL), arguments);
        return app.waitForStarted(10000);
    }

    void stopApp() {
        if (app.state() == QProcess::NotRunning) return;
        app.terminate();
        if (!app.waitForFinished(5000)) {
            app.kill();
            app.waitForFinished(3000);
        }
    }

    bool waitForLog(const QString& text, int timeoutMs) {
        return spinUntil(
                   [&] { return appLog.contains(text) || app.state() == QProcess::NotRunning; },
                   timeoutMs) &&
               appLog.contains(text);
    }

    // A native Wayland editor in the session, with text on the clipboard.
    void startEditor() {
        editor.setPlatform(QStringLiteral("wayland"));
        ASSERT_TRUE(editor.launch(QStringLiteral(PRALO_TEST_EDITOR),
                                  {QStringLiteral("--title"), kEditorTitle},
                                  gnomeSessionEnvironment()));
        ASSERT_EQ(editor.runningOn(), QStringLiteral("wayland"));
        // mutter keeps a new window from taking the focus from one in use:
        // the person clicks it.
        ASSERT_TRUE(waitForGnomeWindow(kEditorTitle));
        ASSERT_TRUE(activateGnomeWindow(kEditorTitle));
        ASSERT_TRUE(editor.waitUntilFocused()) << describeWindows().toStdString();
        ASSERT_TRUE(editor.copy(QStringLiteral("user clipboard")));
    }

    // Speech in a WAV file made by espeak-ng, played into the microphone.
    QString speech(const QString& words) {
        const QString path = home.filePath(QStringLiteral("speech-%1.wav").arg(speechCount++));
        QProcess::execute(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), path, words});
        return path;
    }
    void say(const QString& words) {
        QProcess::execute(QStringLiteral("paplay"),
                          {QStringLiteral("-d"), QStringLiteral("mic"), speech(words)});
    }
    // `words` into the microphone, and `stop()` while they are said again
    // (see playThenStop).
    void sayThenStop(const QString& words, const std::function<void()>& stop,
                     const std::function<bool()>& stopped = {}) {
        EXPECT_TRUE(playThenStop(speech(words), stop, stopped));
    }

    // Launches Tandril again, as a person does from the desktop's
    // applications: the running copy shows its home window.
    bool launchAgain() { return runInGnome(QStringLiteral(PRALO_TANDRIL), {}) == 0; }

    // Past the ready notice, without a tray: the home window opened by
    // launching Tandril again, at its Settings, Tab on until `control`.
    void openSettingsAt(const QString& control) {
        ASSERT_TRUE(click(QStringLiteral("Got it"), QStringLiteral("push button")));
        ASSERT_TRUE(launchAgain());
        ASSERT_TRUE(spinUntil([this] { return homeWindow().has_value(); }, 15000))
            << describeWindows().toStdString();
        spin(500);
        ASSERT_TRUE(click(QStringLiteral("Settings"), QStringLiteral("page tab")))
            << accessibleDump().toStdString();
        ASSERT_TRUE(tabTo(control)) << accessibleDump().toStdString();
    }

    // Whether the topmost window with this title has the keyboard.
    bool focused(const QString& title) {
        const auto window = gnomeWindow(title);
        return window && window->focused;
    }

    // Types lower-case letters and spaces on the seat's keyboard, into the
    // window with the focus.
    bool type(const QString& text) {
        for (const QChar c : text) {
            if (!keyboard.tap(evdevKeyFor(c))) return false;
        }
        return true;
    }

    // The program's windows as mutter has them, bottom to top.
    std::vector<GnomeWindow> appWindows() {
        std::vector<GnomeWindow> mine;
        for (const GnomeWindow& window : gnomeWindows().value_or(std::vector<GnomeWindow>{})) {
            if (window.wmClass.contains(QStringLiteral("tandril"), Qt::CaseInsensitive) &&
                !window.hidden) {
                mine.push_back(window);
            }
        }
        return mine;
    }

    // Every window of the program lies below the desktop's question.
    bool questionAboveTheProgram() {
        const auto windows = gnomeWindows();
        if (!windows) return false;
        int question = -1;
        int topmostOfOurs = -1;
        for (int i = 0; i < int(windows->size()); ++i) {
            const GnomeWindow& window = windows->at(i);
            if (window.title == QStringLiteral("Remote desktop")) question = i;
            if (window.wmClass.contains(QStringLiteral("tandril"), Qt::CaseInsensitive) &&
                !window.hidden) {
                topmostOfOurs = i;
            }
        }
        return question >= 0 && question > topmostOfOurs;
    }

    QString describeWindows() {
        QString out;
        for (const GnomeWindow& w : gnomeWindows().value_or(std::vector<GnomeWindow>{})) {
            out += QStringLiteral("%1 [%2]%3%4%5 at %6,%7 %8x%9\n")
                       .arg(w.title, w.wmClass, w.x11 ? QStringLiteral(" x11") : QString(),
                            w.focused ? QStringLiteral(" focused") : QString(),
                            w.hidden ? QStringLiteral(" hidden") : QString())
                       .arg(w.frame.x())
                       .arg(w.frame.y())
                       .arg(w.frame.width())
                       .arg(w.frame.height());
        }
        return out;
    }

    // A control of the program, found by its accessible name and clicked
    // with the seat's pointer, as a person clicks it; counted.
    bool click(const QString& name, const QString& role = QString()) {
        QString out;
        QStringList command = {QStringLiteral("find"), name};
        if (!role.isEmpty()) command << role;
        if (gnomeAccessibility({QStringLiteral("--pid"), QString::number(app.processId())}, command,
                               &out, 10000) != 0) {
            return false;
        }
        const QStringList box = out.split(u' ', Qt::SkipEmptyParts);
        if (box.size() < 4) return false;
        // An Xwayland client knows where its windows are: the box is on the screen.
        const QPoint centre(box[0].toInt() + box[2].toInt() / 2,
                            box[1].toInt() + box[3].toInt() / 2);
        ++clicks;
        return gnomeClick(centre);
    }

    // What a screen reader sees of the program (for a failure's message).
    QString accessibleDump() {
        QString out;
        gnomeAccessibility({QStringLiteral("--pid"), QString::number(app.processId())},
                           {QStringLiteral("dump")}, &out);
        return out;
    }

    // The home window (the large one), as mutter has it.
    std::optional<GnomeWindow> homeWindow() {
        for (const GnomeWindow& window : appWindows()) {
            if (window.frame.height() > 500 && window.frame.width() < 900) return window;
        }
        return std::nullopt;
    }

    // Moves the keyboard focus on with Tab until the control has it (the
    // page scrolls to the control that takes the focus).
    bool tabTo(const QString& name) {
        for (int stop = 0; stop < 80; ++stop) {
            QString out;
            gnomeAccessibility({QStringLiteral("--pid"), QString::number(app.processId())},
                               {QStringLiteral("dump")}, &out);
            for (const QString& line : out.split(u'\n')) {
                const QStringList columns = line.trimmed().split(u'\t');
                if (columns.value(1) == name &&
                    columns.value(2).contains(QStringLiteral("focused")))
                    return true;
            }
            if (!keyboard.tap(KEY_TAB)) return false;
            spin(60);
        }
        return false;
    }

    // The session's clipboard as a Wayland window reads it.
    QByteArray waylandClipboardOf() {
        return editor.clipboard(QStringLiteral("text/plain")).value_or(QByteArray());
    }

    const QString kEditorTitle = QStringLiteral("gnome editor");
    QTemporaryDir home;
    FakeHttpServer groq;
    FakeBackend backend;
    QByteArray transcriptAnswer = R"({"text":"hello from gnome"})";
    QProcessEnvironment environment;
    QProcess app;
    QString appLog;
    EditorProcess editor;
    GnomeKeyboard keyboard;
    int speechCount = 0;
    int clicks = 0;
};

}  // namespace pralo::test
