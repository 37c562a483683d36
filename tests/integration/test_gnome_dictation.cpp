// Dictation on the headless GNOME 43 session of scripts/services --gnome,
// with the real `tandril`: GNOME offers no shortcut portal, so the trigger is
// the toggle command on a custom shortcut of the desktop's own (set through
// GSettings, run by gsd-media-keys); the paste keys go through the
// RemoteDesktop portal once the person has shared the keyboard; the text goes
// through Xwayland's clipboard (mutter has no data control), which a Wayland
// window reads by asking the program's X11 selection owner through mutter.
#include <signal.h>

#include <linux/input-event-codes.h>

#include <functional>
#include <optional>
#include <utility>

#include <QDBusConnectionInterface>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include "integration/end_to_end_fixture.h"
#include "integration/gnome_dictation_fixture.h"
#include "integration/spoken_audio.h"
#include "integration/wayland_kit.h"
#include "speech/wav_file.h"

namespace pralo::test {
namespace {

// A short press stops the dictation; the editor, a Wayland window, reads the
// text from the program's X11 clipboard through mutter, which counts as the
// paste taken: the text arrives once, "paste OK" is written, and the user's
// clipboard comes back. Then two dictations back to back (the second
// pressed while the first is on its way) land once each, in order, one
// space after the text before.
TEST_F(GnomeDictation, AWaylandWindowThatReadsTheXwaylandClipboardHasThePaste) {
    transcriptAnswer = R"({"text":"Rendez-vous au café à midi"})";
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    ASSERT_NO_FATAL_FAILURE(dictate(QStringLiteral("Rendez-vous au café à midi")));
    EXPECT_TRUE(editor.waitForText(QStringLiteral("Rendez-vous au café à midi"), 15000))
        << editor.text().toStdString() << "\n"
        << editor.keys().join(u',').toStdString() << "\n"
        << app.log().toStdString();
    EXPECT_TRUE(app.waitForLog(QStringLiteral("[Pralo] CGEvent paste OK\n"), 3000))
        << app.log().toStdString();
    EXPECT_TRUE(spinUntil(
        [&] { return editor.clipboard("text/plain") == QByteArray("user clipboard"); }, 5000))
        << "the clipboard comes back";
    EXPECT_FALSE(app.log().contains(QStringLiteral("No application took")));

    answerInPairs(groq, R"({"text":"hello comma this is a test period"})",
                  R"({"text":"second try"})");
    const QString first = speech(QStringLiteral("Hello, this is a test."));
    const QString second = speech(QStringLiteral("Second try."));
    const auto taken = [&] {
        return app.log().count(QStringLiteral("[Pralo] CGEvent paste OK\n"));
    };
    const qsizetype takenBefore = taken();
    ASSERT_NO_FATAL_FAILURE(dictateSpeech(first));
    spin(200);
    ASSERT_NO_FATAL_FAILURE(dictateSpeech(second));
    const QString both =
        QStringLiteral("Rendez-vous au café à midi Hello, this is a test. Second try");
    EXPECT_TRUE(
        editor.waitFor([&] { return taken() == takenBefore + 2 && editor.text() == both; }, 20000))
        << editor.text().toStdString() << "\n"
        << app.log().toStdString();
    EXPECT_TRUE(spinUntil(
        [&] { return editor.clipboard("text/plain") == QByteArray("user clipboard"); }, 5000))
        << "the clipboard comes back";
    EXPECT_TRUE(editor.waitForText(both, 0))
        << editor.text().toStdString() << ": each once, in order";
    EXPECT_EQ(taken(), takenBefore + 2) << app.log().toStdString();
    EXPECT_FALSE(app.log().contains(QStringLiteral("No application took")));
}

// The stop's chord is still held when the paste keys go: GNOME keeps the
// person's Ctrl+Alt down whatever the program's keyboard lets go of (here
// the editor gets no key at all), so nothing pastes. Nobody read the text:
// it stays on the clipboard (the user's old content is not put back over
// it), the pill says which keys paste it, and they do once the chord is let
// go.
TEST_F(GnomeDictation, KeysStillHeldAtTheStopLeaveTheDictationOnTheClipboardForCtrlV) {
    transcriptAnswer = R"({"text":"Held a while too long"})";
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    ASSERT_NO_FATAL_FAILURE(dictate(QStringLiteral("Held a while too long"), 2500));
    ASSERT_TRUE(app.waitForLog(QStringLiteral("[Pralo] ERROR: No application took the pasted "
                                              "text; it stays on the clipboard (Ctrl+V pastes "
                                              "it)\n"),
                               15000))
        << app.log().toStdString() << "\n"
        << editor.keys().join(u',').toStdString();
    EXPECT_FALSE(editor.keys().contains(QStringLiteral("Ctrl+V")))
        << "no paste reached it: " << editor.keys().join(u',').toStdString();
    EXPECT_FALSE(app.log().contains(QStringLiteral("paste OK")));
    EXPECT_EQ(gnomeAccessibility(
                  {QStringLiteral("--pid"), QString::number(app.pid())},
                  {QStringLiteral("find"), QStringLiteral("On the clipboard \u2014 press Ctrl+V")},
                  nullptr, 3000),
              0)
        << "the pill says so";
    const QImage screen = gnomeScreenshot();
    ASSERT_FALSE(screen.isNull());
    saveShot(screen, QStringLiteral("gnome"), QStringLiteral("pill_paste_not_taken"));
    spin(1500);  // past the restore a taken paste would have had
    EXPECT_TRUE(editor.text().isEmpty()) << editor.text().toStdString();

    // The person presses what the pill says.
    ASSERT_TRUE(activateGnomeWindow(kEditorTitle));
    ASSERT_TRUE(keyboard.chord({KEY_LEFTCTRL, KEY_V}));
    EXPECT_TRUE(editor.waitForText(QStringLiteral("Held a while too long"), 10000))
        << editor.text().toStdString();
}

// xterm, an X11 terminal on Xwayland, of which GNOME's compositor tells
// nothing: the active X window's class names it (XTerm, Debian's
// debian-xterm entry), so it takes the terminal's road: the text goes onto
// the primary selection and Shift+Insert pastes it, as a terminal's text, not
// capitalised. It lands once, and no ^V reaches the shell.
TEST_F(GnomeDictation, XtermOnXwaylandIsKnownAndGetsTheDictationOnceWithoutControlCharacters) {
    const QString xterm = QStandardPaths::findExecutable(QStringLiteral("xterm"));
    ASSERT_FALSE(xterm.isEmpty()) << "xterm is missing (scripts/install-deps)";
    const QString title = QStringLiteral("gnome xterm");
    const QString received = home.filePath(QStringLiteral("received"));
    const auto arrived = [&received] {
        QFile file(received);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    QProcess terminal;
    terminal.setProcessEnvironment(gnomeSessionEnvironment());
    terminal.start(xterm, {QStringLiteral("-T"), title, QStringLiteral("-e"), QStringLiteral("sh"),
                           QStringLiteral("-c"),
                           QStringLiteral("stty raw -echo; exec cat > '%1'").arg(received)});
    ASSERT_TRUE(terminal.waitForStarted(10000));
    const auto window = waitForGnomeWindow(title, 15000);
    ASSERT_TRUE(window && window->x11) << "xterm shows an X window";
    transcriptAnswer = R"({"text":"hello comma this is a test period"})";
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    ASSERT_TRUE(activateGnomeWindow(title));
    ASSERT_NO_FATAL_FAILURE(dictate(QStringLiteral("Hello, this is a test.")));
    const QByteArray expected = "hello, this is a test.";
    EXPECT_TRUE(spinUntil([&] { return arrived().contains(expected); }, 15000))
        << "received: " << arrived().toPercentEncoding(" ,.").toStdString() << "\n"
        << app.log().toStdString();
    // Once the dictation is over, no second paste can follow.
    ASSERT_TRUE(app.waitForLog(QStringLiteral("[Pralo] Dictation ended\n"), 15000))
        << app.log().toStdString();
    EXPECT_EQ(arrived(), expected) << "once, and nothing else";
    EXPECT_FALSE(arrived().contains('\x16')) << "no ^V";
    EXPECT_TRUE(
        app.log().contains(QStringLiteral("[Pralo] Context: app=XTerm bundle=debian-xterm ")))
        << app.log().toStdString();
    EXPECT_TRUE(app.log().contains(QStringLiteral("[Pralo] CGEvent paste OK\n")))
        << app.log().toStdString();
    EXPECT_FALSE(app.log().contains(QStringLiteral("No application took")));
    terminal.kill();
    terminal.waitForFinished(3000);
}

// A Wayland application holds the clipboard and stops (another editor that
// copied, then froze): mutter asks it in vain for what the program reads
// through Xwayland. The dictation toggled from the desktop's chord starts at
// once all the same, keeps every word, reaches the editor in front, and the
// clipboard that could not be read is not put back over it.
TEST_F(GnomeDictation, AStoppedWaylandClipboardOwnerHoldsNothingUp) {
    const QString sentence = QStringLiteral("Every word from the press is kept");
    transcriptAnswer = R"({"text":"every word from the press is kept"})";
    // Another Wayland application copies, then stops; the program starts
    // after it (and the dictation follows at once, before the window that
    // opens where there is no tray).
    const QString ownerTitle = QStringLiteral("gnome clipboard owner");
    EditorProcess owner;
    owner.setPlatform(QStringLiteral("wayland"));
    ASSERT_TRUE(owner.start(QStringLiteral(PRALO_TEST_EDITOR),
                            {QStringLiteral("--title"), ownerTitle}, gnomeSessionEnvironment()));
    ASSERT_TRUE(activateGnomeWindow(ownerTitle));
    // A Wayland window sets the clipboard on the strength of the person's
    // last input to it: a click first, as a person's copy follows one.
    const auto ownerWindow = gnomeWindow(ownerTitle);
    ASSERT_TRUE(ownerWindow);
    ASSERT_TRUE(gnomeClick(ownerWindow->frame.center()));
    spin(200);
    ASSERT_TRUE(owner.copy(QStringLiteral("held by a stopped program")));
    ASSERT_TRUE(spinUntil(
        [&] {
            return owner.clipboard(QStringLiteral("text/plain"), 1000) ==
                   QByteArray("held by a stopped program");
        },
        5000))
        << "the other application holds the clipboard";
    ASSERT_EQ(::kill(pid_t(owner.pid()), SIGSTOP), 0);

    ASSERT_NO_FATAL_FAILURE(startEditorAndAppWithoutCopy());
    // The program's visible windows, on the session's Xwayland.
    const auto programWindows = [&] {
        QString out;
        runInGnome(QStringLiteral("xdotool"),
                   {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                    QStringLiteral("--pid"), QString::number(app.pid())},
                   &out);
        return out.split(u'\n', Qt::SkipEmptyParts).size();
    };
    const int before = programWindows();

    const QString wav = speech(sentence);
    ASSERT_NO_FATAL_FAILURE(startRecording());
    // Far below the freeze a clipboard read used to cause (5 s a format).
    EXPECT_TRUE(spinUntil([&] { return programWindows() > before; }, 2500)) << "the pill at once";
    spin(400);
    ASSERT_EQ(QProcess::execute(QStringLiteral("paplay"),
                                {QStringLiteral("-d"), QStringLiteral("mic"), wav}),
              0);
    spin(300);
    ASSERT_TRUE(keyboard.chord({KEY_LEFTCTRL, KEY_LEFTALT, KEY_SPACE}));

    EXPECT_TRUE(editor.waitForText(sentence, 15000)) << editor.text().toStdString() << "\n"
                                                     << app.log().toStdString();
    const QString log = app.log();
    EXPECT_GT(log.indexOf(QStringLiteral("[Pralo] Context:")),
              log.indexOf(QStringLiteral("[Pralo] Recording at")))
        << "the recorder first";
    EXPECT_TRUE(log.contains(
        QRegularExpression(QStringLiteral("\\[Pralo\\] Context: app=[^\\n]* clipboard=0chars\\n"))))
        << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("did not answer in time")), 1) << log.toStdString();
    // Every word of the speech went to the speech service.
    QByteArray upload;
    for (const RecordedRequest& request : groq.requests()) {
        if (request.path == "/openai/v1/audio/transcriptions") {
            upload = request.body.mid(request.body.indexOf("RIFF"));
        }
    }
    const auto recorded = spokenAudio(upload, home.filePath(QStringLiteral("upload.wav")));
    const auto spoken = spokenAudio(wav);
    ASSERT_TRUE(recorded && spoken);
    EXPECT_GE(recorded->speech(), 0.8 * spoken->speech())
        << recorded->speech() << " s of speech recorded, " << spoken->speech() << " s spoken";
    spin(1500);  // past the restore a readable clipboard would have had
    // As a Wayland window reads what an Xwayland client holds (mutter offers
    // it as it learns its formats).
    EXPECT_TRUE(spinUntil(
        [&] {
            for (const QString& type :
                 {QStringLiteral("text/plain;charset=utf-8"), QStringLiteral("text/plain")}) {
                if (editor.clipboard(type, 1000) == sentence.toUtf8()) return true;
            }
            return false;
        },
        10000))
        << "nothing unread is put back";
    ::kill(pid_t(owner.pid()), SIGCONT);
}

// A letter typed 2 ms after the paste's Control reached mutter (the bus
// shows it), over 20 pastes: the program has let go of Control by then,
// so the letter arrives as the letter. The chord's keys go to GNOME's portal
// back end together, which passes them on to mutter's session in the order
// they came, so Control is down there for as long as the back end takes to
// pass on three keys, rather than for a round trip to the portal a key.
// On a loaded machine the back end itself can take longer than 2 ms for
// them; a letter that meets Control then is the desktop's delay, told apart
// by the bus: the program had sent Control's release before the letter was
// typed. Every paste lands.
TEST_F(GnomeDictation, ALetterTypedTwoMillisecondsAfterThePasteKeysFindsTheProgramsControlLetGo) {
    PortalKeyWatch watch;
    ASSERT_TRUE(watch.start(qEnvironmentVariable("PRALO_GNOME_BUS")))
        << "dbus-monitor watches the session's keys";
    transcriptAnswer = R"({"text":"Hello"})";
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    // The paste's Control as mutter's session gets it (the user's modifiers
    // are let go before the chord: a release comes first).
    const auto pastesControl = [](const PortalKeyWatch::Key& key) {
        return key.toMutter && key.code == KEY_LEFTCTRL && key.pressed;
    };
    const auto sentByTheProgram = [](const PortalKeyWatch::Key& key) {
        return key.session.contains(QStringLiteral("/tandril_keys"));
    };
    constexpr int kPastes = 20;
    struct Paste {
        qsizetype seen;       // the keys on the bus before it
        qint64 controlUs;     // its Control at mutter
        qint64 letterUs = 0;  // the letter typed
    };
    QList<Paste> pastes;
    for (int paste = 1; paste <= kPastes; ++paste) {
        SCOPED_TRACE(paste);
        const qsizetype seen = watch.keys().size();
        // Speech enough to be sent, whatever the service hears in it.
        ASSERT_NO_FATAL_FAILURE(dictate(QStringLiteral("Hello, this is a test of the paste")));
        const std::optional<qint64> control = watch.waitFor(seen, pastesControl);
        ASSERT_TRUE(control) << app.log().toStdString();
        while (PortalKeyWatch::nowUs() < *control + 2000) {
        }
        pastes << Paste{seen, *control, PortalKeyWatch::nowUs()};
        ASSERT_TRUE(keyboard.tap(KEY_X));
        ASSERT_TRUE(editor.waitFor(
            [&] {
                return editor.keys().filter(QRegularExpression(QStringLiteral("X$"))).size() ==
                           paste &&
                       editor.text().count(QStringLiteral("Hello")) == paste;
            },
            10000))
            << editor.keys().join(u' ').toStdString() << "\n"
            << editor.text().toStdString() << "\n"
            << app.log().toStdString();
        // The restore, before the next dictation's press.
        spin(1200);
    }
    // How long each paste's Control was down, on the keys `where` takes.
    const auto controlDown = [&](const std::function<bool(const PortalKeyWatch::Key&)>& where) {
        QStringList out;
        std::optional<qint64> down;
        for (const PortalKeyWatch::Key& key : watch.keys()) {
            if (!where(key) || key.code != KEY_LEFTCTRL) continue;
            if (key.pressed) down = key.atUs;
            if (!key.pressed && down)
                out << QString::number(key.atUs - *std::exchange(down, std::nullopt));
        }
        return out.join(u' ').toStdString();
    };
    std::cout << "Control down (us) at mutter: "
              << controlDown([](const PortalKeyWatch::Key& key) { return key.toMutter; })
              << "\nas the program sent it: " << controlDown(sentByTheProgram)
              << "\nthe letter typed this long after Control reached mutter (us): " <<
        [&] {
            QStringList out;
            for (const Paste& paste : pastes) {
                out << QString::number(paste.letterUs - paste.controlUs);
            }
            return out.join(u' ').toStdString();
        }() << "\n";
    // The program's release of the chord's Control on the bus, after `seen`.
    const auto releasedAt = [&](qsizetype seen) -> std::optional<qint64> {
        const QList<PortalKeyWatch::Key> keys = watch.keys();
        bool pressed = false;
        for (qsizetype i = seen; i < keys.size(); ++i) {
            const PortalKeyWatch::Key& key = keys[i];
            if (!sentByTheProgram(key) || key.code != KEY_LEFTCTRL) continue;
            if (key.pressed) pressed = true;
            if (!key.pressed && pressed) return key.atUs;
        }
        return std::nullopt;
    };
    // Each paste's letter, in order.
    const QStringList letters = editor.keys().filter(QRegularExpression(QStringLiteral("X$")));
    ASSERT_EQ(letters.size(), kPastes) << letters.join(u' ').toStdString();
    for (int paste = 0; paste < kPastes; ++paste) {
        if (letters[paste] == QStringLiteral("X")) continue;
        SCOPED_TRACE(paste + 1);
        EXPECT_EQ(letters[paste], QStringLiteral("Ctrl+X"));
        const std::optional<qint64> released = releasedAt(pastes[paste].seen);
        ASSERT_TRUE(released) << "the program never let the paste's Control go";
        EXPECT_LT(*released, pastes[paste].letterUs)
            << "the letter met the paste's Control while the program still held it";
        std::cout << "paste " << paste + 1 << ": the letter met Control the back end still held, "
                  << pastes[paste].letterUs - *released
                  << " us after the program had sent its release\n";
    }
    // What mutter's session got from the back end, paste after paste: the
    // user's Control let go, then Control, V, V up, Control up, in that
    // order and nothing between.
    QStringList atMutter;
    for (const PortalKeyWatch::Key& key : watch.keys()) {
        if (!key.toMutter || (key.code != KEY_LEFTCTRL && key.code != KEY_V)) continue;
        atMutter << QString(QChar(key.code == KEY_V ? u'V' : u'C')) +
                        QChar(key.pressed ? u'+' : u'-');
    }
    EXPECT_EQ(atMutter.join(u' '),
              QStringList(kPastes, QStringLiteral("C- C+ V+ V- C-")).join(u' '));
    // Straight to the back end, together: none waited for the portal.
    for (const PortalKeyWatch::Key& key : watch.keys()) {
        if (!key.session.contains(QStringLiteral("/tandril_keys"))) continue;
        EXPECT_TRUE(key.toBackEnd) << "a key of the program's went through the portal";
    }
}

// GNOME's portal back end restarts between two pastes (an update, a crash):
// mutter ends the session the back end opened, and the portal says
// nothing; a key sent for the old session would end the new back end. The
// program notices, sends nothing for the old session, and asks for a new
// one as at the start (the desktop asks again); once the person shares
// again, the next paste lands and no key stays held: a letter typed after
// it arrives plain.
TEST_F(GnomeDictation, AfterThePortalBackEndRestartsTheKeysAreAskedForAgainAndThePasteLands) {
    transcriptAnswer = R"({"text":"Before the restart"})";
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    ASSERT_NO_FATAL_FAILURE(dictate(QStringLiteral("Before the restart")));
    ASSERT_TRUE(editor.waitForText(QStringLiteral("Before the restart"), 15000))
        << editor.text().toStdString() << "\n"
        << app.log().toStdString();
    spin(1200);  // the restore

    const QString backEnd = QStringLiteral("org.freedesktop.impl.portal.desktop.gnome");
    ASSERT_TRUE(restartGnomePortalBackEnd());
    ASSERT_TRUE(app.waitForLog(QStringLiteral("[Pralo] ERROR: The desktop's key service "
                                              "(org.freedesktop.impl.portal.desktop.gnome) went "
                                              "away with Tandril's key session; asking for a new "
                                              "one\n"),
                               10000))
        << app.log().toStdString();
    const QString restarted = gnomeBus().interface()->serviceOwner(backEnd).value();
    ASSERT_TRUE(waitForRemoteDesktopQuestion()) << "asked again" << app.log().toStdString();
    ASSERT_TRUE(answerRemoteDesktopQuestion(true));
    ASSERT_TRUE(spinUntil(
        [&] {
            return app.log().count(QStringLiteral(
                       "[Pralo] Keys are pressed through the desktop (RemoteDesktop portal)\n")) ==
                   2;
        },
        10000))
        << app.log().toStdString();

    transcriptAnswer = R"({"text":"After the restart"})";
    ASSERT_TRUE(activateGnomeWindow(kEditorTitle));
    ASSERT_NO_FATAL_FAILURE(dictate(QStringLiteral("After the restart")));
    EXPECT_TRUE(editor.waitFor(
        [&] {
            return editor.text().startsWith(QStringLiteral("Before the restart")) &&
                   editor.text().count(QStringLiteral("After the restart")) == 1;
        },
        15000))
        << editor.text().toStdString() << "\n"
        << app.log().toStdString();
    EXPECT_EQ(gnomeBus().interface()->serviceOwner(backEnd).value(), restarted)
        << "the back end lives on: nothing came for a session it does not hold";
    spin(1200);
    ASSERT_TRUE(keyboard.tap(KEY_X));
    EXPECT_TRUE(editor.waitFor([&] { return editor.keys().endsWith(QStringLiteral("X")); }, 5000))
        << "no key of the paste stays down: " << editor.keys().join(u' ').toStdString();
}

}  // namespace
}  // namespace pralo::test
