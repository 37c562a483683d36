#pragma once

// Dictation on the headless GNOME 43 session of scripts/services --gnome,
// with the real `tandril` (tandril_process.h): the trigger is the toggle
// command on a custom shortcut of the desktop's own (set through GSettings,
// run by gsd-media-keys), the paste keys go through the RemoteDesktop portal
// once the person has shared the keyboard, and a native Wayland editor is
// dictated into.
#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include <QProcess>
#include <QTemporaryDir>

#include "integration/gnome_kit.h"
#include "integration/secret_service.h"
#include "integration/tandril_process.h"
#include "integration/wayland_kit.h"
#include "support/editor_process.h"
#include "support/fake_http_server.h"

namespace pralo::test {

inline const QString kMediaKeys = QStringLiteral("org.gnome.settings-daemon.plugins.media-keys");
inline const QString kShortcutPath =
    QStringLiteral("/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/tandril0/");
inline const QString kEditorTitle = QStringLiteral("gnome dictation editor");

class GnomeDictation : public ::testing::Test {
protected:
    void SetUp() override {
        PRALO_REQUIRE_GNOME();
        ASSERT_TRUE(clearGnomeCustomShortcuts());
        groq.on("POST", "/openai/v1/audio/transcriptions",
                [this](const RecordedRequest&) { return FakeReply::json(200, transcriptAnswer); });
        QProcessEnvironment& environment = app.environment();
        environment = gnomeSessionEnvironment(environment);
        environment.insert(QStringLiteral("PRALO_GROQ_URL"), groq.baseUrl());
        environment.insert(QStringLiteral("GROQ_API_KEY"), QStringLiteral("gnome-key"));
        ASSERT_TRUE(storeSignIn());
    }

    void TearDown() override {
        spin(300);  // a paste chord still in flight ends first
        keyboard.releaseAll();
        app.stop();
        clearGnomeCustomShortcuts();
        forgetSignIn();
    }

    // The sign-in the program looks for, in the GNOME session's keyring.
    bool storeSignIn() { return test::storeSignIn(gnomeSessionEnvironment(), "gnome-refresh"); }
    void forgetSignIn() { test::storeSignIn(gnomeSessionEnvironment(), {}); }

    // Ctrl+Alt+Space runs `tandril --toggle-dictation`, as the desktop's
    // keyboard settings would, for this program's home; true once
    // gsd-media-keys has had the shell grab the chord (from then on each
    // press runs the command once, however long it takes to start).
    bool bindToggleCommand() {
        BusMonitor grabs;
        if (!grabs.start(qEnvironmentVariable("PRALO_GNOME_BUS"),
                         {QStringLiteral("type='method_call',interface='org.gnome.Shell',"
                                         "member='GrabAccelerators'")})) {
            return false;
        }
        QStringList command = {QStringLiteral("env")};
        for (const char* name :
             {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
            command << QString::fromLatin1(name) + u'=' +
                           app.environment().value(QString::fromLatin1(name));
        }
        command << QStringLiteral(PRALO_TANDRIL) << QStringLiteral("--toggle-dictation");
        const QString schema =
            QStringLiteral("org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:") +
            kShortcutPath;
        if (!setGnomeSetting(schema, QStringLiteral("name"), QStringLiteral("Tandril")) ||
            !setGnomeSetting(schema, QStringLiteral("command"), command.join(u' ')) ||
            !setGnomeSetting(schema, QStringLiteral("binding"),
                             QStringLiteral("<Control><Alt>space")) ||
            !setGnomeSetting(kMediaKeys, QStringLiteral("custom-keybindings"),
                             QStringLiteral("['") + kShortcutPath + QStringLiteral("']"))) {
            return false;
        }
        QByteArray asked;
        return spinUntil(
            [&] {
                asked += grabs.read();
                return asked.contains("string \"<Control><Alt>space\"");
            },
            30000);
    }

    // The program, the person sharing the keyboard when the desktop asks,
    // and the command on its chord.
    void startAppWithKeys() {
        ASSERT_TRUE(app.start()) << app.log().toStdString();
        ASSERT_TRUE(waitForRemoteDesktopQuestion()) << app.log().toStdString();
        ASSERT_TRUE(answerRemoteDesktopQuestion(true));
        ASSERT_TRUE(app.waitForLog(
            QStringLiteral("[Pralo] Keys are pressed through the desktop (RemoteDesktop portal)\n"),
            10000))
            << app.log().toStdString();
        ASSERT_TRUE(bindToggleCommand());
    }

    // The editor, the program with its keys, and the editor in front with
    // "user clipboard" on the clipboard.
    void startEditorAndApp() {
        ASSERT_NO_FATAL_FAILURE(startEditorAndAppWithoutCopy());
        ASSERT_TRUE(editor.copy(QStringLiteral("user clipboard")));
    }
    // The same, with the clipboard left as it is.
    void startEditorAndAppWithoutCopy() {
        editor.setPlatform(QStringLiteral("wayland"));
        ASSERT_TRUE(editor.start(QStringLiteral(PRALO_TEST_EDITOR),
                                 {QStringLiteral("--title"), kEditorTitle},
                                 gnomeSessionEnvironment()));
        ASSERT_NO_FATAL_FAILURE(startAppWithKeys());
        ASSERT_TRUE(activateGnomeWindow(kEditorTitle));
    }

    // Starts a recording with one press of the dictation chord (grabbed by
    // the desktop since bindToggleCommand): the command it runs may take a
    // while to start on a busy machine, and a second press would stop the
    // recording again.
    void startRecording() {
        const qsizetype recordings = app.log().count(QStringLiteral("[Pralo] Recording at"));
        ASSERT_TRUE(keyboard.chord({KEY_LEFTCTRL, KEY_LEFTALT, KEY_SPACE}));
        ASSERT_TRUE(spinUntil(
            [&] { return app.log().count(QStringLiteral("[Pralo] Recording at")) > recordings; },
            30000))
            << app.log().toStdString();
    }

    // Speech of `words` in a WAV file of its own, made by espeak-ng.
    QString speech(const QString& words) {
        const QString wav = home.filePath(QStringLiteral("speech-%1.wav").arg(++speeches));
        EXPECT_EQ(
            QProcess::execute(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), wav, words}), 0);
        return wav;
    }

    // Plays `words` into the microphone between two presses of the chord;
    // the second is held `holdMs` after its Space went up.
    void dictate(const QString& words, int holdMs = 0) {
        ASSERT_NO_FATAL_FAILURE(dictateSpeech(speech(words), holdMs));
    }
    // The same with speech made before (`wav`).
    void dictateSpeech(const QString& wav, int holdMs = 0) {
        const int toggles =
            app.log().count(QStringLiteral("[Pralo] Dictation toggled by command\n"));
        ASSERT_NO_FATAL_FAILURE(startRecording());
        spin(400);
        const auto stopped = [&] {
            return app.log().count(QStringLiteral("[Pralo] Dictation toggled by command\n")) ==
                   toggles + 2;
        };
        // The stop's command may take a while to start: the speech goes on.
        ASSERT_TRUE(playThenStop(
            wav,
            [&] {
                spin(300);
                ASSERT_TRUE(keyboard.press(KEY_LEFTCTRL) && keyboard.press(KEY_LEFTALT) &&
                            keyboard.tap(KEY_SPACE));
            },
            stopped));
        ASSERT_TRUE(spinUntil(stopped, 30000)) << app.log().toStdString();
        spin(holdMs);
        ASSERT_TRUE(keyboard.release(KEY_LEFTALT) && keyboard.release(KEY_LEFTCTRL));
    }

    QTemporaryDir home;
    FakeHttpServer groq;
    QByteArray transcriptAnswer = R"({"text":"hello from gnome"})";
    TandrilProcess app;
    EditorProcess editor;
    GnomeKeyboard keyboard;
    int speeches = 0;
};

}  // namespace pralo::test
